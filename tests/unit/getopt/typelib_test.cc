// Name-list look-ups.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "typelib.h"

namespace {

// These two lists are shared by the tests below and are not modified. OFF and ON share their first
// letter, which is what makes "O" ambiguous, while the names in the second list differ from the
// first letter on.
const char *gtid_names[] = {"OFF", "AUTO", "ON", nullptr};
const TYPELIB gtid = {3, "", gtid_names, nullptr};
const char *set_names[] = {"alpha", "beta", "gamma", nullptr};
const TYPELIB sets = {3, "", set_names, nullptr};

// A result above zero is the position counted from 1, 0 means no match and -1 an ambiguous or
// refused prefix. Case and trailing spaces do not count. "a" can only be AUTO and gives 2, but "O"
// fits OFF and ON and gives -1. Without prefixes "of" is refused with -1 although only OFF fits.
// "#2#" is a position only when numbers are allowed, and then must lie within 1 to 3. With the
// comma flag a name also ends at ',' or '='.
TEST(FindType, NamesPrefixesAndFlags) {
  struct {
    const char *text;
    unsigned flags;
    int want;
  } cases[] = {
      {"on", 0, 3},       {"ON", 0, 3},         {"off", 0, 1},     {"a", 0, 2},
      {"O", 0, -1},       {"of", 0, 1},         {"auto  ", 0, 2},  {"autox", 0, 0},
      {"", 0, 0},         {"x", 0, 0},          {"of", FIND_TYPE_NO_PREFIX, -1},
      {"off", FIND_TYPE_NO_PREFIX, 1},          {"#2#", 0, 0},
      {"#2#", FIND_TYPE_ALLOW_NUMBER, 2},       {"#4#", FIND_TYPE_ALLOW_NUMBER, 0},
      {"#0#", FIND_TYPE_ALLOW_NUMBER, 0},       {"on,off", 0, 0},
      {"on,off", FIND_TYPE_COMMA_TERM, 3},      {"au=1", FIND_TYPE_COMMA_TERM, 2},
  };
  for (const auto &c : cases)
    EXPECT_EQ(find_type(c.text, &gtid, c.flags), c.want) << c.text << " flags " << c.flags;
}

TEST(FindTypeset, BitsAndErrorPosition) {
  // Starts at a value the function should not leave behind, so that the 0 after the first call
  // shows that success writes it.
  int err = -1;
  // Bit n stands for the name at index n: alpha is 1 and gamma is 4, together 5. On failure the
  // result is 0 and err is the position of the bad item counted from 1, so "alpha,delta,beta"
  // gives 2. The empty item after a trailing comma is an error too, but a wholly empty text is the
  // empty set.
  EXPECT_EQ(find_typeset("alpha,gamma", &sets, &err), 5u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(find_typeset("", &sets, &err), 0u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(find_typeset("be", &sets, &err), 2u);
  EXPECT_EQ(find_typeset("alpha,delta,beta", &sets, &err), 0u);
  EXPECT_EQ(err, 2);
  EXPECT_EQ(find_typeset("alpha,", &sets, &err), 0u);
  EXPECT_EQ(err, 2);
}

TEST(FindSetFromFlags, ItemsDefaultsAndErrors) {
  const char *names[] = {"x", "y", "z", "default", nullptr};
  const TYPELIB flags = {4, "", names, nullptr};
  // Wraps one call and turns the reported position and length into a string, which is empty when
  // no error was reported. The 4 passed along is the position of "default" in the list, counted
  // from 1.
  auto run = [&](const char *text, unsigned long long cur, std::string *err) {
    char *err_pos = nullptr;
    unsigned err_len = 0;
    unsigned long long r = find_set_from_flags(&flags, 4, cur, /*default_set=*/0b110, text,
                                               static_cast<unsigned>(std::strlen(text)),
                                               &err_pos, &err_len);
    *err = err_pos ? std::string(err_pos, err_len) : "";
    return r;
  };
  std::string err;
  EXPECT_EQ(run("", 0b001, &err), 0b001u);
  EXPECT_EQ(run("x=on", 0, &err), 0b001u);
  EXPECT_EQ(run("y=off", 0b111, &err), 0b101u);
  EXPECT_EQ(run("default", 0b001, &err), 0b110u);
  // A bare "default" replaces the current set with 110 and the single items are applied on top
  // wherever they stand, so x=on adds 001 and gives 111. "x=default" instead takes only that one
  // bit from the default set, where it is 0.
  EXPECT_EQ(run("x=on,default", 0b000, &err), 0b111u);
  EXPECT_EQ(run("x=default", 0b001, &err), 0b000u);
  EXPECT_EQ(run("z=default", 0b000, &err), 0b100u);
  EXPECT_EQ(err, "");
  // The error covers the whole item, value included. Refused are an unknown name, a name with no
  // value, a repeated "default", a repeated name and an unknown value.
  run("x=on,q=off", 0, &err);
  EXPECT_EQ(err, "q=off");
  run("x", 0, &err);
  EXPECT_EQ(err, "x");
  run("default,default", 0, &err);
  EXPECT_EQ(err, "default");
  run("x=on,x=off", 0, &err);
  EXPECT_EQ(err, "x=off");
  run("x=maybe", 0, &err);
  EXPECT_EQ(err, "x=maybe");
}

TEST(TypeNames, GetMakeAndCopy) {
  // get_type counts from 0 but make_type counts from 1, so index 1 is AUTO here while 3 is ON
  // below. Out of range, get_type answers "?"; make_type turns 0 into an empty string.
  EXPECT_STREQ(get_type(&gtid, 1), "AUTO");
  EXPECT_STREQ(get_type(&gtid, 3), "?");
  char buf[16];
  make_type(buf, 3, &gtid);
  EXPECT_STREQ(buf, "ON");
  make_type(buf, 0, &gtid);
  EXPECT_STREQ(buf, "");

  MEM_ROOT root;
  init_alloc_root(&root, 128, 0);
  // The copy is allocated from root, so it must not be used after free_root. It has its own name
  // array, closing null and name lengths, and has to work in a look-up like the original.
  TYPELIB *copy = copy_typelib(&root, &sets);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->count, 3u);
  EXPECT_NE(copy->type_names, sets.type_names);
  EXPECT_STREQ(copy->type_names[2], "gamma");
  EXPECT_EQ(copy->type_names[3], nullptr);
  EXPECT_EQ(copy->type_lengths[1], 4u);
  EXPECT_EQ(find_type("gam", copy, 0), 3);
  free_root(&root, MYF(0));
}

TEST(FindTypeOrExitDeathTest, PrintsAlternativesAndExits) {
  EXPECT_EQ(find_type_or_exit("auto", &gtid, "set-gtid-purged"), 2);
  // The exiting call runs in a child process, and its error output must match the whole pattern.
  // The ambiguous "O" and the empty text both end with status 1, but with different first lines.
  EXPECT_EXIT(find_type_or_exit("O", &gtid, "set-gtid-purged"), testing::ExitedWithCode(1),
              "^Unknown option to set-gtid-purged: O\nAlternatives are: 'OFF','AUTO','ON'\n$");
  EXPECT_EXIT(find_type_or_exit("", &gtid, "protocol"), testing::ExitedWithCode(1),
              "^No option given to protocol\nAlternatives are: 'OFF','AUTO','ON'\n$");
}

}  // namespace
