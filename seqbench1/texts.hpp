// Every text seqbench1 writes that is not plain ASCII, as Shift_JIS bytes.
//
// The bytes are spelled as escapes so that no editor or compiler re-encodes
// them; a literal is ended after an escape whenever the next character is a
// hex digit. Widths in the formats count these bytes: two per Japanese
// character.
#ifndef SEQBENCH1_TEXTS_HPP
#define SEQBENCH1_TEXTS_HPP

// "usage> seqbench1 [-na] size1 count1 [size2 count2 ...]\n"
// " -na 以降O(n^2)なアルゴリズム無視\n"
inline constexpr char usage_text[] =
    "usage> seqbench1 [-na] size1 count1 [size2 count2 ...]\n"
    " -na "
    "\x88\xC8\x8D\x7E"                          // 以降
    "O(n^2)"
    "\x82\xC8"                                  // な
    "\x83\x41\x83\x8B\x83\x53\x83\x8A\x83\x59\x83\x80"  // アルゴリズム
    "\x96\xB3\x8E\x8B"                          // 無視
    "\n";

// "個数 %9d, 処理回数 %9d\n": the line before each run entry's timings.
inline constexpr char entry_line_format[] =
    "\x8C\xC2\x90\x94"          // 個数
    " %9d, "
    "\x8F\x88\x97\x9D\x89\xF1\x90\x94"  // 処理回数
    " %9d\n";

// "個数": the table's heading label, printed right-aligned in 18 bytes.
inline constexpr char heading_label[] = "\x8C\xC2\x90\x94";  // 個数

// "%9d個,": one heading cell, an element count.
inline constexpr char heading_cell_format[] =
    "%9d"
    "\x8C\xC2"  // 個
    ",";

#endif  // SEQBENCH1_TEXTS_HPP
