#include "seqbench4/cases.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/element_type.hpp"
#include "common/ptr_less.hpp"
#include "common/quick_sort.hpp"
#include "common/random.hpp"
#include "seqbench4/checks.hpp"
#include "seqbench4/rebuild.hpp"

#if defined(SEQBENCH_TYPE_SMPCLASS)
#include <boost/intrusive_ptr.hpp>

#include "seqbench4/intrusive_hooks.hpp"
#endif

namespace {

typedef std::vector<TYPE> Values;

// n values with their capacity reserved first.
void fill_reserved(Values& values, std::uint32_t n) {
  values.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) values.push_back(random<TYPE>());
}

void check_values(const Values& values) {
  check_order(values.begin(), values.end(), value_itself());
}

}  // namespace

// Case 1: the pointer vector is made, filled and sorted inside the interval;
// the value vector grows while it is filled (no capacity reserved).
double run_pointer_sort(std::uint32_t n, std::uint32_t r, unsigned seed) {
  // Members die in reverse: the pointer vector is freed first, then the values.
  struct Vectors {
    Values values;
    std::vector<TYPE*> pointers;
  };
  return time_case<Vectors>(
      r, seed,
      [n](Vectors& v) {
        for (std::uint32_t k = 0; k < n; ++k) v.values.push_back(random<TYPE>());
      },
      [n](Vectors& v) {
        v.pointers.assign(n, nullptr);
        for (std::uint32_t k = 0; k < n; ++k) v.pointers[k] = &v.values[k];
        quick_sort(v.pointers.begin(), v.pointers.end(), ptr_less<TYPE*>());
      },
      [](const Vectors& v) {
        check_order(v.pointers.begin(), v.pointers.end(), pointed_to_value());
      });
}

// Case 2: the values themselves are sorted.
double run_value_sort(std::uint32_t n, std::uint32_t r, unsigned seed) {
  return time_case<Values>(
      r, seed, [n](Values& values) { fill_reserved(values, n); },
      [](Values& values) {
        quick_sort(values.begin(), values.end(), std::less<TYPE>());
      },
      check_values);
}

// Case 3: the whole rebuild is timed, including the release of the old values
// and of the pointer vector.
double run_pointer_rebuild(std::uint32_t n, std::uint32_t r, unsigned seed) {
  return time_case<Values>(
      r, seed, [n](Values& values) { fill_reserved(values, n); },
      [](Values& values) { rebuild_by_pointer_sort(values); }, check_values);
}

// Case 4: every object is its own heap allocation with a count block apart
// from it; ptr_less takes both shared pointers by value, so every comparison
// raises and lowers two atomic counts.
double run_shared_ptr_sort(std::uint32_t n, std::uint32_t r, unsigned seed) {
  typedef std::vector<std::shared_ptr<TYPE> > Pointers;
  return time_case<Pointers>(
      r, seed,
      [n](Pointers& pointers) {
        pointers.reserve(n);
        for (std::uint32_t k = 0; k < n; ++k)
          pointers.push_back(std::shared_ptr<TYPE>(new TYPE(random<TYPE>())));
      },
      [](Pointers& pointers) {
        quick_sort(pointers.begin(), pointers.end(),
                   ptr_less<std::shared_ptr<TYPE> >());
      },
      [](const Pointers& pointers) {
        check_order(pointers.begin(), pointers.end(), pointed_to_value());
      });
}

#if defined(SEQBENCH_TYPE_SMPCLASS)

namespace {

typedef std::vector<boost::intrusive_ptr<SmpClass> > IntrusivePointers;

// n records, each held by exactly one intrusive pointer: the temporary takes
// the count to 1, the appended copy to 2, the temporary's release back to 1.
void fill_intrusive(IntrusivePointers& pointers, std::uint32_t n) {
  pointers.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const boost::intrusive_ptr<SmpClass> held(new SmpClass(random<SmpClass>()));
    pointers.push_back(held);
  }
}

void check_intrusive_order(const IntrusivePointers& pointers) {
  check_order(pointers.begin(), pointers.end(), pointed_to_value());
}

}  // namespace

// Case 5: as case 4, with the count inside the record and plain increments.
double run_intrusive_ptr_sort(std::uint32_t n, std::uint32_t r, unsigned seed) {
  return time_case<IntrusivePointers>(
      r, seed, [n](IntrusivePointers& pointers) { fill_intrusive(pointers, n); },
      [](IntrusivePointers& pointers) {
        quick_sort(pointers.begin(), pointers.end(),
                   ptr_less<boost::intrusive_ptr<SmpClass> >());
      },
      check_intrusive_order);
}

// Case 6: the rebuild from a raw-pointer sort is timed whole; afterwards every
// record must again be held exactly once.
double run_intrusive_rebuild(std::uint32_t n, std::uint32_t r, unsigned seed) {
  return time_case<IntrusivePointers>(
      r, seed, [n](IntrusivePointers& pointers) { fill_intrusive(pointers, n); },
      [](IntrusivePointers& pointers) {
        rebuild_intrusive_by_pointer_sort(pointers);
      },
      [](const IntrusivePointers& pointers) {
        check_ref_count(pointers.begin(), pointers.end());
        check_intrusive_order(pointers);
      });
}

#endif  // SEQBENCH_TYPE_SMPCLASS
