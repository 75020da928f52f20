// A run context over settings of the test's own, bound to the error policy
// while it lives, for the tests of everything that takes a dump_run.

#ifndef NUVRA_TESTS_UNIT_DUMP_TEST_RUN_H
#define NUVRA_TESTS_UNIT_DUMP_TEST_RUN_H

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"

// The settings start at their defaults; a test that changes one of the
// settings a run copies (--flush-logs, --set-charset, --compatible) after
// construction sets the run's copy too.
class TestRun {
 public:
  TestRun() : run(settings) { bind_error_policy(&run); }
  explicit TestRun(const dump_settings &s) : settings(s), run(settings) {
    bind_error_policy(&run);
  }
  ~TestRun() { bind_error_policy(nullptr); }
  TestRun(const TestRun &) = delete;
  TestRun &operator=(const TestRun &) = delete;

  dump_settings settings;
  dump_run run;
};

#endif  // NUVRA_TESTS_UNIT_DUMP_TEST_RUN_H
