// Every text seqbench2 writes, the Shift_JIS ones as byte escapes.
//
// The bytes are spelled as escapes so that no editor or compiler re-encodes
// them; a literal is ended after an escape whenever the next character is a
// hex digit. Widths count Shift_JIS bytes: two per Japanese character, and two
// for the Greek mu.
#ifndef SEQBENCH2_TEXTS_HPP
#define SEQBENCH2_TEXTS_HPP

// "usage> seqbench2 [size [count]]\n": a number outside 0 to 2147483647.
inline constexpr char usage_text[] = "usage> seqbench2 [size [count]]\n";

// "個数 %d, 処理回数 %d\n": element count and repetition count, once.
inline constexpr char header_format[] =
    "\x8C\xC2\x90\x94"                  // 個数
    " %d, "
    "\x8F\x88\x97\x9D\x89\xF1\x90\x94"  // 処理回数
    " %d\n";

// "%s:%13.3fμ秒 (%e秒)\n": label, microseconds and seconds per sort.
inline constexpr char result_format[] =
    "%s:%13.3f"
    "\x83\xCA"  // μ
    "\x95\x62"  // 秒
    " (%e"
    "\x95\x62"  // 秒
    ")\n";

// The case labels, 21 bytes each, in the order the cases run.
inline constexpr char std_sort2_label[] = "std::sort(arg2)      ";
inline constexpr char std_sort3_label[] = "std::sort(arg3)      ";
inline constexpr char quick_sort2_label[] = "quick sort(arg2)     ";
inline constexpr char quick_sort3_label[] = "quick sort(arg3)     ";
inline constexpr char bidi_quick_sort2_label[] = "quick sort:bidi(arg2)";
inline constexpr char bidi_quick_sort3_label[] = "quick sort:bidi(arg3)";

#endif  // SEQBENCH2_TEXTS_HPP
