#ifndef TESTS_UNIT_DUMPOPTS_FIXTURE_H
#define TESTS_UNIT_DUMPOPTS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump_settings.h"
#include "m_ctype.h"
#include "options.h"
#include "vq_sys.h"

// Gives every test a fresh set of dump settings and runs the real start-up
// (option files switched off) over a command line.
class DumpOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    free_resources();
    g_dump = dump_settings{};
    charsets_dir = nullptr;
    vq_progname = "nuvradump";
    vq_init();
  }
  void TearDown() override {
    free_resources();
    charsets_dir = nullptr;
  }

  // get_options over "nuvradump --no-defaults <args...>". The argument
  // texts stay in cmdline_ (writable, as main's would be) so that tests can
  // look at what a process listing would show afterwards.
  int parse(const std::vector<std::string> &args) {
    cmdline_.clear();
    cmdline_.push_back(text("nuvradump"));
    cmdline_.push_back(text("--no-defaults"));
    for (const std::string &a : args) cmdline_.push_back(text(a));
    ptrs_.clear();
    for (auto &c : cmdline_) ptrs_.push_back(c.data());
    ptrs_.push_back(nullptr);
    argc_ = static_cast<int>(ptrs_.size()) - 1;
    argv_ = ptrs_.data();
    return get_options(&argc_, &argv_);
  }

  std::string cmdline(size_t i) const { return cmdline_.at(i).data(); }

  int argc_ = 0;
  char **argv_ = nullptr;

 private:
  static std::vector<char> text(const std::string &s) {
    return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
  }
  std::vector<std::vector<char>> cmdline_;
  std::vector<char *> ptrs_;
};

#endif
