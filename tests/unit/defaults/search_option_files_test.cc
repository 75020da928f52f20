// The file walk with a handler of the caller's own, and the access checks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "defaults_fixture.h"

namespace {

// Collects what the walk reports. A test hands its address over as the context pointer, and record
// writes to it; fail_on_option lets the same handler also play one that refuses an option.
struct Seen {
  std::vector<std::string> events;  // "[group]" for announcements, else "group:option"
  bool fail_on_option = false;
};

// A null option announces a group. An option is stored before the result is chosen, so the events
// include the one that was refused. A non-zero result stops the walk.
int record(void *ctx, const char *group, const char *option) {
  auto *seen = static_cast<Seen *>(ctx);
  if (!option) {
    seen->events.push_back(std::string("[") + group + "]");
    return 0;
  }
  seen->events.push_back(std::string(group) + ":" + option);
  return seen->fail_on_option ? 1 : 0;
}

TEST_F(DefaultsTest, HandlerSeesEveryGroupAndOption) {
  write("etc/vq.cnf", "[a]\nx=1\n[b]\ny\n");
  const char *dirs[] = {etc_.c_str(), nullptr};
  char prog[] = "p";
  char *args[] = {prog, nullptr};
  char **argv = args;
  int argc = 1;
  unsigned used = 0;
  Seen seen;
  EXPECT_EQ(vq_search_option_files("vq", &argc, &argv, &used, record, &seen, dirs, false, false),
            0);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"[a]", "a:--x=1", "[b]", "b:--y"}));

  // Starting afresh keeps the events of the first walk out of the second comparison. The walk now
  // ends at x=1, so [b] is never announced.
  seen = Seen{};
  seen.fail_on_option = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vq_search_option_files("vq", &argc, &argv, &used, record, &seen, dirs, false, false),
            1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "nuvradump: [ERROR] Fatal error in defaults handling. Program aborted!\n");
  EXPECT_EQ(seen.events, (std::vector<std::string>{"[a]", "a:--x=1"}));
}

// The result is 2 for a usable file, 0 for one that is ignored with a warning, and 1 for one that
// does not exist, which gives no warning of its own. A login file may have no bits beyond read and
// write for its owner, so even 0700 is refused.
TEST_F(DefaultsTest, FilePermissionChecks) {
  struct {
    mode_t mode;
    bool login;
    int want;
    const char *warning;
  } cases[] = {
      {0600, true, 2, nullptr},
      {0640, true, 0, "%s should be readable/writable only by current user."},
      {0700, true, 0, "%s should be readable/writable only by current user."},
      {0644, false, 2, nullptr},
      {0602, false, 0, "World-writable config file '%s' is ignored."},
  };
  for (const auto &c : cases) {
    std::string f = write("perm.cnf", "", c.mode);
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_file_permissions(f.c_str(), c.login), c.want) << std::oct << c.mode;
    std::string err = testing::internal::GetCapturedStderr();
    std::string want;
    if (c.warning) {
      want = std::string("nuvradump: [Warning] ") + c.warning + "\n";
      want.replace(want.find("%s"), 2, f);
    }
    EXPECT_EQ(err, want) << std::oct << c.mode;
  }
  EXPECT_EQ(check_file_permissions((root_ + "/missing").c_str(), false), 1);
  EXPECT_EQ(check_file_permissions((root_ + "/missing").c_str(), true), 1);
}

}  // namespace
