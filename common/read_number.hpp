// Reading the numbers of a command line.
//
// Every program reads its sizes and counts here, so that all of them accept
// the same texts and refuse the same ones.
#ifndef SEQBENCH_COMMON_READ_NUMBER_HPP
#define SEQBENCH_COMMON_READ_NUMBER_HPP

// Reads text as atoi reads it: leading white space, an optional sign, then
// decimal digits; whatever follows the digits is ignored, and a text without
// digits reads as 0. Unlike atoi it never wraps: a value outside 0 to
// 2147483647, however many digits it has, makes it return false and leave
// value alone. Otherwise it stores the value and returns true.
bool read_number(const char* text, int& value);

#endif  // SEQBENCH_COMMON_READ_NUMBER_HPP
