// Sorting a vector without letting the sort move its elements: sort raw
// pointers to them, then build a new vector in the pointers' order and swap it
// in. Each procedure is the whole timed work of one case of seqbench4, release
// of the old contents included, so it does nothing but its eight steps.
//
// If an allocation fails, the pointer vector and the new vector are released
// as the exception passes, and v is unchanged (the swap is the last step that
// can see it).
#ifndef SEQBENCH4_REBUILD_HPP
#define SEQBENCH4_REBUILD_HPP

#include <cstddef>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "common/ptr_less.hpp"
#include "common/quick_sort.hpp"
#include "common/smp_class.hpp"
#include "seqbench4/intrusive_hooks.hpp"

// On return v holds copies of its former values in ascending order; the former
// values were destroyed inside the call.
template <class T>
void rebuild_by_pointer_sort(std::vector<T>& v) {
  const std::size_t n = v.size();
  // 1-2. One pointer per element, in the vector's order.
  std::vector<T*> p(n);
  for (std::size_t k = 0; k < n; ++k) p[k] = &v[k];
  // 3. Only pointers move; the values stay where they are.
  quick_sort(p.begin(), p.end(), ptr_less<T*>());
  // 4-5. Exactly n reserved, so the appends never reallocate.
  std::vector<T> w;
  w.reserve(n);
  for (std::size_t i = 0; i < n; ++i) w.push_back(*p[i]);
  // 6. Buffers are exchanged; no element is copied.
  v.swap(w);
  // 7-8. w, declared after p, is destroyed first with the former values; then
  // p's buffer is freed.
}

// Expects every record to be held by exactly one intrusive pointer. On return
// v holds the same records, none copied or freed, in ascending order, each
// with count 1 again.
inline void rebuild_intrusive_by_pointer_sort(
    std::vector<boost::intrusive_ptr<SmpClass> >& v) {
  const std::size_t n = v.size();
  // 1-2. Raw pointers: no count changes, neither here nor in the sort.
  std::vector<SmpClass*> p(n);
  for (std::size_t k = 0; k < n; ++k) p[k] = v[k].get();
  // 3.
  quick_sort(p.begin(), p.end(), ptr_less<SmpClass*>());
  // 4-5. A temporary from the raw pointer (count 1 -> 2), a copy of it
  // appended (2 -> 3), the temporary released (3 -> 2).
  std::vector<boost::intrusive_ptr<SmpClass> > w;
  w.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const boost::intrusive_ptr<SmpClass> held(p[i]);
    w.push_back(held);
  }
  // 6.
  v.swap(w);
  // 7-8. w now holds the old, unsorted pointers: destroying it takes every
  // count from 2 back to 1, so no record is freed; then p's buffer is freed.
}

#endif  // SEQBENCH4_REBUILD_HPP
