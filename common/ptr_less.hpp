// Orders pointers by the values they point to, never by their addresses.
#ifndef SEQBENCH_COMMON_PTR_LESS_HPP
#define SEQBENCH_COMMON_PTR_LESS_HPP

// P is anything unary * turns into a value with operator<: a raw pointer, a
// shared pointer, an intrusive pointer. Both arguments are taken by value, so
// for smart pointers every comparison copies and releases two references;
// that cost is part of what the smart-pointer benchmarks measure.
template <class P>
class ptr_less {
 public:
  bool operator()(P a, P b) const { return *a < *b; }
};

#endif  // SEQBENCH_COMMON_PTR_LESS_HPP
