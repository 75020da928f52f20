// nuvralogin's changes to the grouped lines of a login-path file, on a file
// with what other writers may leave in one: lines before any group, a group
// given twice and in other letter case, comments, a directive.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "login_edit.h"

namespace {

const login_lines kFile = {
    "# written by hand\n",    // before any group
    "[client]\n",
    "user=cu\n",
    "[Backup]  # nightly\n",  // header kept as written
    "host=bh\n",
    "; a comment\n",
    "password=\"old one\"\n",
    "!include /etc/other.login\n",
    "[other]\n",
    "user = ou\n",
    "ssl_key-password = k\n",
    "[backup ]\n",            // the same login path again, for the reader
    "port=7\n",
    "password\n",             // no value: a prompt, nothing to hide
};

std::string Join(const login_lines &lines) {
  std::string s;
  for (const std::string &l : lines) s += l;
  return s;
}

TEST(LoginEdit, SetReplacesTheFirstGroupOfTheNameAndDropsTheOthers) {
  login_lines got = login_set_group(kFile, "BACKUP", "[BACKUP]\n", {"user=nu\n", "port=9\n"});
  EXPECT_EQ(Join(got),
            "# written by hand\n[client]\nuser=cu\n[Backup]  # nightly\nuser=nu\nport=9\n"
            "[other]\nuser = ou\nssl_key-password = k\n");
  got = login_set_group(kFile, "new", "[new]\n", {"user=n\n"});
  EXPECT_EQ(Join(got), Join(kFile) + "[new]\nuser=n\n");
  got = login_set_group({}, "client", "[client]\n", {});
  EXPECT_EQ(Join(got), "[client]\n");
}

TEST(LoginEdit, RemoveTakesGroupsOrNamedOptionsOfThemOnly) {
  EXPECT_EQ(Join(login_remove_group(kFile, "backup")),
            "# written by hand\n[client]\nuser=cu\n[other]\nuser = ou\nssl_key-password = k\n");
  size_t removed = 0;
  login_lines got = login_remove_options(kFile, "backup", {"password", "port"}, &removed);
  EXPECT_EQ(removed, 3u) << "both groups, the valueless password too";
  EXPECT_EQ(Join(got),
            "# written by hand\n[client]\nuser=cu\n[Backup]  # nightly\nhost=bh\n; a comment\n"
            "!include /etc/other.login\n[other]\nuser = ou\nssl_key-password = k\n[backup ]\n");
  got = login_remove_options(kFile, "other", {"ssl-key_password", "host"}, &removed);
  EXPECT_EQ(removed, 1u) << "'-' and '_' are the same in option names";
  got = login_remove_options(kFile, "client", {"host"}, &removed);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(got, kFile);
}

TEST(LoginEdit, PrintMasksEveryPasswordValue) {
  EXPECT_EQ(login_print_text(kFile, "backup"),
            "[Backup]  # nightly\nhost=bh\n; a comment\npassword=*****\n"
            "!include /etc/other.login\n[backup ]\nport=7\npassword\n");
  std::string all = login_print_text(kFile, nullptr);
  EXPECT_EQ(all.find("old one"), std::string::npos);
  EXPECT_NE(all.find("ssl_key-password=*****\n"), std::string::npos);
  EXPECT_EQ(all.rfind("# written by hand\n[client]\nuser=cu\n", 0), 0u);
  EXPECT_EQ(login_print_text({"[client]\n", "Password = \"x # y\"", "user=u"}, "client"),
            "[client]\nPassword=*****\nuser=u\n")
      << "a record without a line end gets one";
  EXPECT_EQ(login_print_text(kFile, "nosuch"), "");
  EXPECT_TRUE(login_has_group(kFile, "OTHER"));
  EXPECT_FALSE(login_has_group(kFile, "othe"));
}

}  // namespace
