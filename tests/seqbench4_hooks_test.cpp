/*
 * Checks the two functions through which boost::intrusive_ptr counts references to a SmpClass,
 * called first by hand and then by the smart pointer itself. The count lives in the record's own
 * ref_count, so the tests set it, make the calls and read it back. Where freeing matters, an
 * AllocProbe is opened after any record is built, so that only the calls under test fall within
 * its life.
 */
#include "seqbench4/intrusive_hooks.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "tests/seqbench4_alloc_probe.hpp"

namespace {

// The constructor leaves ref_count at 0, so the wanted count is written afterwards. The caller
// owns the record and deletes it unless a release from 1 destroys it.
SmpClass* new_record(int count) {
  SmpClass* record = new SmpClass("Ab99", 1, 2, 3, -1);
  record->ref_count = count;
  return record;
}

TEST(IntrusiveHooks, NullIsIgnored) {
  SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS();
  AllocProbe probe;
  intrusive_ptr_add_ref(nullptr);
  intrusive_ptr_release(nullptr);
  EXPECT_EQ(probe.releases(), 0u);
}

TEST(IntrusiveHooks, AddRefCountsUp) {
  SmpClass* record = new_record(0);
  intrusive_ptr_add_ref(record);
  EXPECT_EQ(record->ref_count, 1);
  intrusive_ptr_add_ref(record);
  EXPECT_EQ(record->ref_count, 2);
  delete record;
}

// A release at count 0 changes nothing; from 2 it leaves the record at 1.
// Neither frees anything.
TEST(IntrusiveHooks, ReleaseThatIsNotTheLastFreesNothing) {
  SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS();
  const struct {
    int before;
    int after;
  } cases[] = {{0, 0}, {2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.before));
    SmpClass* record = new_record(c.before);
    {
      AllocProbe probe;
      intrusive_ptr_release(record);
      EXPECT_EQ(probe.releases(), 0u);
    }
    EXPECT_EQ(record->ref_count, c.after);
    delete record;
  }
}

// The record is destroyed, not merely freed: its payload goes with it.
TEST(IntrusiveHooks, ReleaseFromOneDestroysRecord) {
  SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS();
  SmpClass* record = new_record(1);
  // Noted while the record is alive; after the release both pointers are only addresses to look
  // up.
  const void* payload = record->payload.data();
  AllocProbe probe;
  intrusive_ptr_release(record);
  EXPECT_TRUE(probe.released(record));
  EXPECT_TRUE(probe.released(payload));
}

TEST(IntrusiveHooks, CopyOfCountedRecordStartsAtZero) {
  SmpClass original("Ab99", 1, 2, 3, -1);
  original.ref_count = 3;
  const SmpClass copy(original);
  EXPECT_EQ(copy.ref_count, 0);
  EXPECT_EQ(original.ref_count, 3);
}

// boost::intrusive_ptr finds the hooks: counts follow the pointers, and the
// last one frees the record.
TEST(IntrusiveHooks, IntrusivePtrCountsThroughTheHooks) {
  SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS();
  SmpClass* record = new_record(0);
  AllocProbe probe;
  // Taking a raw pointer adds a reference, so the record must start at 0; from 1 it would outlive
  // first.
  boost::intrusive_ptr<SmpClass> first(record);
  EXPECT_EQ(record->ref_count, 1);
  {
    const boost::intrusive_ptr<SmpClass> second = first;
    EXPECT_EQ(record->ref_count, 2);
  }
  EXPECT_EQ(record->ref_count, 1);
  EXPECT_FALSE(probe.released(record));
  first.reset();
  EXPECT_TRUE(probe.released(record));
}

}  // namespace
