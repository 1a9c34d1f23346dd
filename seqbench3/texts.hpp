// Every text seqbench3 prints. The Japanese ones are Shift_JIS bytes whatever
// the encoding of this file; the UTF-8 reading stands beside each. Widths in
// the report are counted in these bytes (two per Japanese character).
#ifndef SEQBENCH3_TEXTS_HPP
#define SEQBENCH3_TEXTS_HPP

constexpr char usage_line[] =
    "usage> seqbench3 size1 count1 [size2 count2 ...]";

constexpr char header_format[] = "\nseqbench3 : sizeof(TYPE)=%dbytes\n";

// "個数 %9d, 処理回数 %9d\n"
constexpr char entry_format[] =
    "\x8C\xC2\x90\x94 %9d, \x8F\x88\x97\x9D\x89\xF1\x90\x94 %9d\n";

// "個数", right-aligned over the labels of the table
constexpr char size_heading[] = "\x8C\xC2\x90\x94";

// "%9d個,"
constexpr char size_cell_format[] = "%9d\x8C\xC2,";

// Row labels, 34 bytes each, trailing spaces included.
// "vectorを quick sort               "
constexpr char vector_quick_sort_label[] =
    "vector\x82\xF0 quick sort               ";
// "list  を quick sort               "
constexpr char list_quick_sort_label[] =
    "list  \x82\xF0 quick sort               ";
// "std::list.sort                    "
constexpr char list_sort_label[] = "std::list.sort                    ";
// "list要素へのポインタのvectorをsort"
constexpr char list_pointer_sort_label[] =
    "list\x97\x76\x91\x66\x82\xD6\x82\xCC"      // list要素への
    "\x83\x7C\x83\x43\x83\x93\x83\x5E\x82\xCC"  // ポインタの
    "vector\x82\xF0sort";                       // vectorをsort

#endif  // SEQBENCH3_TEXTS_HPP
