// Stand-in for the element type in the work-clock builds: TYPE is SmpClass,
// and std::less<SmpClass>, the explicit comparator of the three-argument
// sorts, counts every call on the work clock (the record's own operator<,
// which the two-argument sorts and ptr_less use, does not).
#ifndef SEQBENCH_TESTS_WORK_CLOCK_ELEMENT_TYPE_HPP
#define SEQBENCH_TESTS_WORK_CLOCK_ELEMENT_TYPE_HPP

#include <functional>

#include "common/perf_cnt.hpp"
#include "common/smp_class.hpp"

typedef SmpClass TYPE;

namespace std {
template <>
struct less<SmpClass> {
  bool operator()(const SmpClass& a, const SmpClass& b) const {
    work_clock_count_comparison();
    return a < b;
  }
};
}  // namespace std

#endif  // SEQBENCH_TESTS_WORK_CLOCK_ELEMENT_TYPE_HPP
