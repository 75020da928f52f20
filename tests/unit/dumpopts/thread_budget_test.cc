// The dump's thread budget: the CPUs of the affinity mask, capped by --cpus,
// and the receiving threads only where every --jobs connection can have one
// with a CPU to spare.
#include <sched.h>

#include <gtest/gtest.h>

#include "dump_settings.h"
#include "thread_budget.h"

namespace {

// Narrows this thread's affinity to the first `count` CPUs it may use for
// the scope (sched_getaffinity(0) asks about the calling thread).
class ScopedAffinity {
 public:
  explicit ScopedAffinity(int count) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; cpu++) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrow);
        taken++;
      }
    }
    ok_ = taken == count && sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
  }
  ~ScopedAffinity() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

TEST(ThreadBudget, FollowsTheAffinityMaskAndTheCap) {
  struct Case {
    int cpus;           // CPUs the process may use
    unsigned int cap;   // --cpus
    unsigned int jobs;  // --jobs
    unsigned int budget;
    bool receive_ahead;
    bool write_behind;
  };
  const Case kCases[] = {
      {1, 0, 1, 1, false, false}, {2, 0, 1, 2, false, false}, {3, 0, 1, 3, true, false},
      {4, 0, 1, 4, true, true},   {4, 1, 1, 1, false, false}, {4, 2, 1, 2, false, false},
      {4, 3, 1, 3, true, false},  {4, 9, 1, 4, true, true},   {4, 0, 2, 4, false, false},
      {5, 0, 2, 5, true, false},  {6, 0, 2, 6, true, true},   {8, 4, 2, 4, false, false},
      {8, 0, 4, 8, false, false}, {9, 0, 4, 9, true, false},  {10, 0, 4, 10, true, true},
  };
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
  const int available = CPU_COUNT(&mine);
  for (const Case &c : kCases) {
    if (c.cpus > available) continue;
    SCOPED_TRACE(testing::Message() << c.cpus << " CPUs, --cpus=" << c.cap << ", --jobs="
                                    << c.jobs);
    ScopedAffinity affinity(c.cpus);
    ASSERT_TRUE(affinity.ok());
    dump_settings opt;
    opt.opt_cpus = c.cap;
    opt.opt_jobs = c.jobs;
    EXPECT_EQ(usable_cpus(), static_cast<unsigned int>(c.cpus));
    EXPECT_EQ(thread_budget(opt), c.budget);
    EXPECT_EQ(receive_ahead_wanted(opt), c.receive_ahead);
    EXPECT_EQ(write_behind_wanted(opt), c.write_behind);
  }
}

}  // namespace
