// Reference counting of SmpClass for boost::intrusive_ptr, which finds these
// two functions by argument-dependent lookup on the pointee's type.
//
// The count is the record's own plain ref_count: no count block, no atomic
// instruction (the program has one thread), and inline so that the sorts of
// intrusive pointers expand them at every copy and release.
#ifndef SEQBENCH4_INTRUSIVE_HOOKS_HPP
#define SEQBENCH4_INTRUSIVE_HOOKS_HPP

#include "common/smp_class.hpp"

inline void intrusive_ptr_add_ref(SmpClass* p) {
  if (p == nullptr) return;
  ++p->ref_count;
}

// A count of 0 means no intrusive pointer holds the record, so a stray release
// neither drives the count negative nor frees a record nobody counted. The
// release that takes the count from 1 to 0 frees the record.
inline void intrusive_ptr_release(SmpClass* p) {
  if (p == nullptr || p->ref_count == 0) return;
  if (--p->ref_count == 0) delete p;
}

#endif  // SEQBENCH4_INTRUSIVE_HOOKS_HPP
