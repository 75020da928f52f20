/*
 * Runs option-file loading in isolation and hands the outcome back in a form that tests can
 * compare. Set-up redirects the search directories, HOME and the working directory to a fresh
 * tree, then restarts the library state. A test writes its files with write() and calls load(),
 * which builds an argument vector, captures stderr and copies the merged arguments into a Load.
 * The latest merged vector stays owned by the fixture until the next successful load or TearDown,
 * which also restores the process-wide settings.
 */
#ifndef TESTS_UNIT_DEFAULTS_DEFAULTS_FIXTURE_H
#define TESTS_UNIT_DEFAULTS_DEFAULTS_FIXTURE_H

// A private set of option-file locations for each test: a temporary
// directory holding the "system" directory (etc/), a home directory (home/)
// and whatever else a test writes. The machine's own option files are
// never read.

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vq_getopt.h"
#include "vq_getopt_internal.h"

class DefaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vqdefaults.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    etc_ = root_ + "/etc";
    home_ = root_ + "/home";
    mkdir(etc_.c_str(), 0755);
    mkdir(home_.c_str(), 0755);
    const char *sys[] = {etc_.c_str(), nullptr};
    vq_defaults_set_system_dirs(sys);
    // Values inherited from the calling shell could otherwise influence the load.
    unsetenv("NUVRA_HOME");
    unsetenv("NUVRA_GROUP_SUFFIX");
    unsetenv("NUVRA_TEST_LOGIN_FILE");
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    // Restarted after HOME has changed, so initialisation runs with the test's home; TearDown
    // keeps the same order.
    vq_end();
    vq_init();
    vq_defaults_reset_state();
    vq_getopt_use_args_separator = false;
    vq_progname = "nuvradump";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    saved_cwd_ = cwd;
    // Relative paths used in a test now resolve inside its own directory.
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }

  void TearDown() override {
    if (merged_) free_defaults(merged_);
    merged_ = nullptr;
    (void)!chdir(saved_cwd_.c_str());
    std::error_code ec;
    // The error code overload does not throw if something cannot be removed.
    std::filesystem::remove_all(root_, ec);
    vq_defaults_set_system_dirs(nullptr);
    vq_defaults_reset_state();
    setenv("HOME", saved_home_.c_str(), 1);
    vq_end();
    vq_init();
  }

  // Writes `content` to `path` (relative to the test's directory unless
  // absolute) with permission bits `mode`.
  std::string write(const std::string &path, const std::string &content,
                    mode_t mode = 0644) {
    std::string full = path[0] == '/' ? path : root_ + "/" + path;
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes.
    std::ofstream(full, std::ios::binary) << content;
    // Sets the exact bits, which the umask would otherwise reduce at creation.
    chmod(full.c_str(), mode);
    return full;
  }

  std::string mkdir_p(const std::string &path) {
    std::string full = root_ + "/" + path;
    // Creates the last component only, so "a/b" needs "a" to exist.
    mkdir(full.c_str(), 0755);
    return full;
  }

  // Outcome of one load; args stays empty when code is not 0.
  struct Load {
    int code;
    std::vector<std::string> args;  // merged vector after argv[0]; "<sep>" for the separator
    std::string err;
  };

  // Runs load_defaults for `groups` on "nuvradump" + `cmdline`.
  Load load(const std::vector<std::string> &cmdline,
            std::vector<const char *> groups = {"nuvradump", "client"},
            const char *conf = "vq") {
    groups.push_back(nullptr);
    // Copied into a member because argv_ points into these strings, which must outlive the call.
    cmdline_ = cmdline;
    argv_.clear();
    argv_.push_back(const_cast<char *>("nuvradump"));
    for (std::string &s : cmdline_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    int argc = static_cast<int>(argv_.size()) - 1;
    char **argv = argv_.data();
    testing::internal::CaptureStderr();
    int code = load_defaults(conf, groups.data(), &argc, &argv);
    Load r{code, {}, testing::internal::GetCapturedStderr()};
    if (code == 0) {
      // Replaced on success only, so a test may load repeatedly without losing track of a vector.
      if (merged_) free_defaults(merged_);
      merged_ = argv;
      EXPECT_STREQ(argv[0], "nuvradump");
      for (int i = 1; i < argc; i++)
        r.args.push_back(vq_getopt_is_args_separator(argv[i]) ? "<sep>" : argv[i]);
      EXPECT_EQ(argv[argc], nullptr);
    } else {
      EXPECT_EQ(argv, argv_.data()) << "a failed load leaves the arguments alone";
    }
    return r;
  }

  std::string root_, etc_, home_;

 private:
  std::string saved_home_, saved_cwd_;
  std::vector<std::string> cmdline_;
  std::vector<char *> argv_;
  char **merged_ = nullptr;
};

#endif  // TESTS_UNIT_DEFAULTS_DEFAULTS_FIXTURE_H
