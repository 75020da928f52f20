// The help text and the values list printed from an option table.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vq_getopt.h"

namespace {

// The two option tables below keep addresses of these variables, so a table row shows whatever its
// variable holds when the printer runs. They live for the whole process and are shared by the
// tests in this file: a test that depends on a value has to set it first, as the values-list test
// does for five of them.
bool all_databases, comments, hex_blob;
char *password, *host;
unsigned long max_packet = 25165824;
unsigned long long set_value;
unsigned long enum_value;
double dbl = 0.5;
int32_t int_value = -3;
// This value does not fit a signed 32-bit integer. Printed as signed it would come out as
// -294967296, so the expected 4000000000 shows that the unsigned type of the row is honoured.
uint32_t uint_value = 4000000000u;
unsigned long long flag_value;

const char *set_names[] = {"a", "b", "c", nullptr};
// The count leaves out the closing nullptr: three names, four array slots. Both have to be changed
// together when a name is added.
TYPELIB set_typelib = {3, "", set_names, nullptr};
const char *enum_names[] = {"OFF", "AUTO", "ON", nullptr};
TYPELIB enum_typelib = {3, "", enum_names, nullptr};
const char *flag_names[] = {"x", "y", "z", "default", nullptr};
TYPELIB flag_typelib = {4, "", flag_names, nullptr};

// Each row exercises one layout rule, and the row with a null name ends the table. Ids from 300 up
// are not printable letters, so those rows get no short form in the expected text, while the row
// with an empty name has only its short form. Underscores in a name are printed as dashes, as in
// hex_blob and --hex-blob.
const vq_option help_options[] = {
    {"all-databases", 'A',
     "Dump all the databases. This will be same as --databases with all databases selected.",
     &all_databases, nullptr, nullptr, VAR_BOOL, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {"comments", 'i', "Write additional information.", &comments, nullptr, nullptr, VAR_BOOL,
     NO_ARG, 1, 0, 0, 0, 0, nullptr},
    {"hex_blob", 300, "Dump binary strings.", &hex_blob, nullptr, nullptr, VAR_BOOL, NO_ARG, 0,
     0, 0, 0, 0, nullptr},
    {"max_allowed_packet", 301, "The maximum packet length to send to or receive from server.",
     &max_packet, nullptr, nullptr, VAR_ULONG, REQUIRED_ARG, 25165824, 4096, 2147483648ULL, 0,
     1024, nullptr},
    {"password", 'p', "Password.", &password, nullptr, nullptr, VAR_PASSWORD, OPT_ARG, 0, 0, 0,
     0, 0, nullptr},
    {"host", 'h', "Connect to host.", &host, nullptr, nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0,
     0, nullptr},
    {"master-data", 302, "Level.", nullptr, nullptr, nullptr, VAR_UINT, OPT_ARG, 0, 0, 2, 0, 0,
     nullptr},
    {"help", '?', "Display this help message and exit.", nullptr, nullptr, nullptr, VAR_NO_ARG,
     NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {"", 'V', "Short only.", nullptr, nullptr, nullptr, VAR_NO_ARG, NO_ARG, 0, 0, 0, 0, 0,
     nullptr},
    {"unbroken", 303, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij", nullptr,
     nullptr, nullptr, VAR_NO_ARG, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr}};

TEST(PrintHelp, ColumnsWrappingAndDefaultNotes) {
  testing::internal::CaptureStdout();
  vq_print_help(help_options);
  // Pushes out what stdio still buffers, so that the captured text is complete before it is read
  // back.
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // Help text starts at column 22. "  -A, --all-databases " fills exactly 22 characters, so its
  // text follows on the same line; "  --max-allowed-packet=# " takes 25, so its text moves to the
  // next line behind this padding.
  const std::string pad(22, ' ');
  // Text wraps at 57 characters, at a space where there is one: "Dump ... --databases" is 56 long
  // and " with" would make it 61. The unbroken row has 62 letters and no space, so it is cut hard
  // after 57, leaving "fghij". The argument hint depends on the type, "=#" for numbers and "=name"
  // for strings and passwords, and stands in brackets when the argument is optional. The trailing
  // space before a moved text is part of the output.
  std::string want =
      "  -A, --all-databases Dump all the databases. This will be same as --databases\n" + pad +
      "with all databases selected.\n"
      "  -i, --comments      Write additional information.\n" +
      pad + "(Defaults to on; use --skip-comments to disable.)\n"
            "  --hex-blob          Dump binary strings.\n"
            "  --max-allowed-packet=# \n" +
      pad + "The maximum packet length to send to or receive from\n" + pad +
      "server.\n"
      "  -p, --password[=name] \n" +
      pad + "Password.\n" +
      "  -h, --host=name     Connect to host.\n"
      "  --master-data[=#]   Level.\n"
      "  -?, --help          Display this help message and exit.\n"
      "  -V                  Short only.\n"
      "  --unbroken          abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcde\n" +
      pad + "fghij\n";
  EXPECT_EQ(out, want);
}

// The default columns are mostly zero here on purpose of contrast with the output:
// max_allowed_packet has 0 in the table but must be listed as 25165824, which comes from the
// variable. The help row has no variable behind it and gets no line in the list.
const vq_option var_options[] = {
    {"comments", 'i', "", &comments, nullptr, nullptr, VAR_BOOL, NO_ARG, 1, 0, 0, 0, 0, nullptr},
    {"max_allowed_packet", 301, "", &max_packet, nullptr, nullptr, VAR_ULONG, REQUIRED_ARG, 0, 0,
     0, 0, 0, nullptr},
    {"host", 'h', "", &host, nullptr, nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"password", 'p', "", &password, nullptr, nullptr, VAR_PASSWORD, OPT_ARG, 0, 0, 0, 0, 0,
     nullptr},
    {"set", 304, "", &set_value, nullptr, &set_typelib, VAR_SET, REQUIRED_ARG, 0, 0, 0, 0, 0,
     nullptr},
    {"mode", 305, "", &enum_value, nullptr, &enum_typelib, VAR_ENUM, REQUIRED_ARG, 0, 0, 0, 0, 0,
     nullptr},
    {"dbl", 306, "", &dbl, nullptr, nullptr, VAR_DOUBLE, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"int", 307, "", &int_value, nullptr, nullptr, VAR_INT, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"uint", 308, "", &uint_value, nullptr, nullptr, VAR_UINT, REQUIRED_ARG, 0, 0, 0, 0, 0,
     nullptr},
    {"flags", 309, "", &flag_value, nullptr, &flag_typelib, VAR_FLAGSET, REQUIRED_ARG, 0, 0, 0, 0,
     0, nullptr},
    {"help", '?', "", nullptr, nullptr, nullptr, VAR_NO_ARG, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr}};

TEST(PrintVariables, OneLinePerVariableInTableOrder) {
  comments = true;
  host = const_cast<char *>("db.example");
  // A null string is listed as "(No default value)" instead of being read.
  password = nullptr;
  // 5 is binary 101, so the first and third names are listed: "a,c".
  set_value = 5;
  // The enum has indexes 0 to 2, so 7 must print as "?" and not index past the name array.
  enum_value = 7;  // out of range
  // Binary 010 gives x=off and y=on. The expected line ends there: names above the highest set bit
  // are not listed.
  flag_value = 2;
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  ASSERT_NE(f, nullptr);
  vq_print_variables_ex(var_options, f);
  // The stream has to be closed before buf and len are used, because open_memstream brings them up
  // to date only on a flush or close. The buffer then belongs to the caller, who copies it and
  // frees it.
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  std::string dashes(74, '-');
  // The gap sits under the space between the columns: names take 34 characters including that
  // space, so values start at column 34.
  dashes[33] = ' ';
  std::string want =
      "\nVariables (--variable-name=value)\n"
      "and boolean options {FALSE|TRUE}  Value (after reading options)\n" +
      dashes + "\n" +
      "comments                          TRUE\n"
      "max-allowed-packet                25165824\n"
      "host                              db.example\n"
      "password                          (No default value)\n"
      "set                               a,c\n"
      "mode                              ?\n"
      "dbl                               0.5\n"
      "int                               -3\n"
      "uint                              4000000000\n"
      "flags                             x=off,y=on\n";
  EXPECT_EQ(out, want);
}

TEST(PrintVariables, WidthFollowsLongestName) {
  bool b = false;
  // The printed name has 38 characters, more than the usual column holds. With one space after it
  // the values start at column 39, and the heading must widen equally: its 32 characters are
  // followed by seven spaces.
  const vq_option opts[] = {
      {"a_name_that_is_longer_than_thirty_four", 400, "", &b, nullptr, nullptr, VAR_BOOL, NO_ARG,
       0, 0, 0, 0, 0, nullptr},
      {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr}};
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  vq_print_variables_ex(opts, f);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  EXPECT_NE(out.find("\na-name-that-is-longer-than-thirty-four FALSE\n"), std::string::npos) << out;
  EXPECT_NE(out.find("and boolean options {FALSE|TRUE}       Value"), std::string::npos) << out;
}

}  // namespace
