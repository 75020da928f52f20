// File, directory and path helpers.

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vq_sys.h"

namespace {

std::vector<std::string> messages;
void capture(const char *text, myf) { messages.emplace_back(text); }

// Redirects the library's error messages into the list above for one scope. The member initializer
// saves the previous hook before the constructor body replaces it, and the destructor puts it back
// even when a failed ASSERT leaves the test early.
struct CaptureMessages {
  vq_error_hook_t old = vq_error_handler_hook;
  CaptureMessages() {
    messages.clear();
    vq_error_handler_hook = capture;
  }
  ~CaptureMessages() { vq_error_handler_hook = old; }
};

TEST(Paths, ExtensionsAndDirectoryParts) {
  EXPECT_STREQ(fn_ext("/etc/vq.cnf"), ".cnf");
  // A dot in a directory name doesn't start an extension; only the last path component counts.
  EXPECT_STREQ(fn_ext("/etc.d/vq"), "");
  EXPECT_STREQ(fn_ext("a.b.cnf"), ".cnf");
  // The length includes the trailing slash, so "/etc/" gives 5 and a bare name gives 0.
  EXPECT_EQ(dirname_length("/etc/vq.cnf"), 5u);
  EXPECT_EQ(dirname_length("vq"), 0u);
  EXPECT_TRUE(has_path("./vq"));
  EXPECT_FALSE(has_path("vq"));
  EXPECT_STREQ(vq_basename("/usr/bin/nuvradump"), "nuvradump");
}

TEST(Dir, SortedListingAndFailureMessage) {
  // A writable array is needed because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/vqdir.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  for (const char *n : {"b.cnf", "A.cnf", "a.cnf", "\xe9.cnf", "_x"})
    std::ofstream(dir + "/" + n) << "";
  VQ_DIR *d = vq_dir(dir.c_str(), MYF(VQ_WME));
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names(d->names, d->names + d->count);
  // Names sort by unsigned byte value: A is 0x41, _ is 0x5f, a is 0x61, b is 0x62 and the last one
  // 0xe9. With signed char the 0xe9 name would come first. The entries for the directory itself
  // and its parent are not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"A.cnf", "_x", "a.cnf", "b.cnf", "\xe9.cnf"}));
  vq_dirend(d);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  CaptureMessages cap;
  EXPECT_EQ(vq_dir("/no/such/dir", MYF(VQ_WME)), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Can't read dir of '/no/such/dir' (Errcode: 2 - No such file or directory)");
}

TEST(Files, OpenFailureMessages) {
  CaptureMessages cap;
  EXPECT_EQ(vq_fopen("/no/such/dir/out.sql", "w", MYF(VQ_WME)), nullptr);
  EXPECT_EQ(vq_fopen("/no/such/in", "r", MYF(VQ_WME)), nullptr);
  // Without the message flag the call fails silently, so three failures leave two messages. The
  // open mode picks the wording: writing reports a create error, reading a missing file.
  EXPECT_EQ(vq_fopen("/no/such/in", "r", MYF(0)), nullptr);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "Can't create/write to file '/no/such/dir/out.sql' (Errcode: 2 - No such file or directory)");
  EXPECT_EQ(messages[1], "File '/no/such/in' not found (Errcode: 2 - No such file or directory)");
}

TEST(Files, WorkingDirectoryEndsWithSlash) {
  char buf[FN_REFLEN];
  ASSERT_FALSE(vq_getwd(buf, sizeof(buf), MYF(0)));
  std::string s = buf;
  EXPECT_EQ(s.back(), '/');
  EXPECT_EQ(s.front(), '/');
  char tiny[2];
  EXPECT_TRUE(vq_getwd(tiny, sizeof(tiny), MYF(0)));
}

TEST(Init, HomeDirectoryTakenAtStartUp) {
  const char *old = getenv("HOME");
  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("HOME", "/home/someone", 1);
  // The home directory is read during vq_init, so a shutdown and a new start are needed before a
  // changed HOME is seen. Without them home_dir keeps its old value, as the later check shows.
  vq_end();
  ASSERT_FALSE(vq_init());
  ASSERT_NE(home_dir, nullptr);
  EXPECT_STREQ(home_dir, "/home/someone");
  setenv("HOME", "/elsewhere", 1);
  EXPECT_STREQ(home_dir, "/home/someone");
  unsetenv("HOME");
  vq_end();
  ASSERT_FALSE(vq_init());
  EXPECT_EQ(home_dir, nullptr);
  // The variable is restored before the last restart, so that later tests see the home directory
  // they would have had without this one.
  if (old) setenv("HOME", saved.c_str(), 1);
  vq_end();
  vq_init();
}

TEST(Alloc, FailureFlags) {
  CaptureMessages cap;
  vq_set_alloc_fail_countdown(0);
  EXPECT_EQ(vq_malloc(100, MYF(VQ_WME)), nullptr);
  EXPECT_EQ(vq_strdup("x", MYF(0)), nullptr);
  // Failures are switched off before the first ASSERT, which could otherwise return early and
  // leave allocation failing for later tests.
  vq_set_alloc_fail_countdown(-1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Out of memory (Needed 100 bytes)");
  auto *z = static_cast<unsigned char *>(vq_malloc(64, MYF(VQ_ZEROFILL)));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; i++) ASSERT_EQ(z[i], 0);
  vq_free(z);
  char *d = vq_strndup("abcdef", 3, MYF(0));
  EXPECT_STREQ(d, "abc");
  vq_free(d);
}

}  // namespace
