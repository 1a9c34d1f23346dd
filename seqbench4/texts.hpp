// Every text seqbench4 prints. The Japanese ones are Shift_JIS bytes written
// as escapes, so no editor or source encoding can change them; the readable
// UTF-8 text stands in the comment beside each. Widths in the formats count
// Shift_JIS bytes: two per Japanese character.
#ifndef SEQBENCH4_TEXTS_HPP
#define SEQBENCH4_TEXTS_HPP

constexpr char usage_line[] = "usage> seqbench4 size1 count1 [size2 count2 ...]\n";

constexpr char header_format[] = "\nseqbench4 : sizeof(TYPE)=%dbytes\n";
// "個数 %9d, 処理回数 %9d\n"
constexpr char entry_format[] =
    "\x8C\xC2\x90\x94 %9d, \x8F\x88\x97\x9D\x89\xF1\x90\x94 %9d\n";

// Order check and reference-count check: the index of the faulty element.
constexpr char order_fault_format[] = "error %d : > \n";
constexpr char count_fault_format[] = "error %d\n";

// Result table: the heading row, then one row per case.
constexpr char count_word[] = "\x8C\xC2\x90\x94";  // 個数
constexpr char heading_label_format[] = "%47s ,";
constexpr char size_cell_format[] = "%9d\x8C\xC2,";  // "%9d個,"
constexpr char row_label_format[] = "%-47s ,";
constexpr char time_cell_format[] = "%11.3f,";

// Row labels in case order, 47 Shift_JIS bytes each with their trailing blanks.
// "vector要素へのポインタのvectorのみをsort       "
constexpr char label_pointer_sort[] =
    "vector\x97\x76\x91\x66\x82\xD6\x82\xCC\x83\x7C\x83\x43\x83\x93\x83\x5E\x82\xCC"
    "vector\x82\xCC\x82\xDD\x82\xF0sort       ";
// "vectorを sort                                  "
constexpr char label_value_sort[] =
    "vector\x82\xF0 sort                                  ";
// "ポインタでソートして、その結果でvector再構築   "
constexpr char label_pointer_rebuild[] =
    "\x83\x7C\x83\x43\x83\x93\x83\x5E\x82\xC5\x83\x5C\x81\x5B\x83\x67\x82\xB5"
    "\x82\xC4\x81\x41\x82\xBB\x82\xCC\x8C\x8B\x89\xCA\x82\xC5vector"
    "\x8D\xC4\x8D\x5C\x92\x7A   ";
// "shared_ptrのvectorを sort                      "
constexpr char label_shared_ptr_sort[] =
    "shared_ptr\x82\xCCvector\x82\xF0 sort                      ";
// "intrusive_ptrのvectorを sort                   "
constexpr char label_intrusive_ptr_sort[] =
    "intrusive_ptr\x82\xCCvector\x82\xF0 sort                   ";
// "intrusive_ptrのvectorを生ポインタソートで再構築"
constexpr char label_intrusive_rebuild[] =
    "intrusive_ptr\x82\xCCvector\x82\xF0\x90\xB6\x83\x7C\x83\x43\x83\x93\x83\x5E"
    "\x83\x5C\x81\x5B\x83\x67\x82\xC5\x8D\xC4\x8D\x5C\x92\x7A";

#endif  // SEQBENCH4_TEXTS_HPP
