// Argument vectors through the option engine: stored values, kept
// arguments, result codes and the exact messages on standard error.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vq_getopt.h"
#include "vq_getopt_internal.h"

namespace {

// Numbering starts at 256, above every character code, so these ids can't collide with options
// identified by their short letter, such as 'A' (65).
enum { OPT_HELP = 256, OPT_MAXP, OPT_NETB, OPT_MODE, OPT_SET, OPT_DBL, OPT_FLAGS,
       OPT_COPY, OPT_SINT, OPT_LL, OPT_ULL, OPT_SSL, OPT_MASTER, OPT_FAILS,
       OPT_FAILB, OPT_KEYED, OPT_CHECKIT };

// Targets of the option table. They are global and keep their values between parses, so tests
// preset them wherever a leftover could hide a missing store.
bool opt_all, opt_comments, opt_force, opt_ssl, opt_fail_bool, opt_checkit;
char *opt_user, *opt_password, *opt_copy;
unsigned long opt_max_packet, opt_net_buffer, opt_mode;
uint32_t opt_port, opt_master;
int32_t opt_sint;
long long opt_ll;
unsigned long long opt_ull, opt_set, opt_flags;
double opt_dbl;
char *opt_fail_str;
long long keyed_default, keyed_a;

// An enumerated value is stored as an index into this list: OFF 0, AUTO 1, ON 2. The count
// excludes the closing null.
const char *mode_names[] = {"OFF", "AUTO", "ON", nullptr};
TYPELIB mode_typelib = {3, "", mode_names, nullptr};
// Set members are stored as bits in list order: a is 1, b is 2, c is 4.
const char *set_names[] = {"a", "b", "c", nullptr};
TYPELIB set_typelib = {3, "", set_names, nullptr};
// x is bit 1 and y is bit 2. The last name, "default", is a word that brings back the option's
// default and not a flag of its own.
const char *flag_names[] = {"x", "y", "default", nullptr};
TYPELIB flag_typelib = {3, "", flag_names, nullptr};

// The table all tests parse against. After the argument kind come the default, minimum and
// maximum, and the last number is the block size that values are rounded down to. A maximum of 0
// sets no limit, as ull shows by storing 18446744073709551615. The second pointer is the target of
// --maximum-NAME; where it is null, as for user, that prefix is an error. The entry with the null
// name ends the table.
vq_option options[] = {
    {"all-databases", 'A', "Dump all.", &opt_all, nullptr, nullptr, VAR_BOOL, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {"comments", 'i', "Write additional information.", &opt_comments, nullptr, nullptr, VAR_BOOL, NO_ARG, 1, 0, 0, 0, 0, nullptr},
    {"debug", '#', "This is a non-debug version.", nullptr, nullptr, nullptr, VAR_DISABLED, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"force", 'f', "Continue.", &opt_force, nullptr, nullptr, VAR_BOOL, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {"help", '?', "Display this help message and exit.", nullptr, nullptr, nullptr, VAR_NO_ARG, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {"max_allowed_packet", OPT_MAXP, "Max packet.", &opt_max_packet, &opt_max_packet, nullptr, VAR_ULONG, REQUIRED_ARG, 25165824, 4096, 2147483648ULL, 0, 1024, nullptr},
    {"net_buffer_length", OPT_NETB, "Buffer.", &opt_net_buffer, &opt_net_buffer, nullptr, VAR_ULONG, REQUIRED_ARG, 1047551, 4096, 16777216, 0, 1024, nullptr},
    {"master-data", OPT_MASTER, "Coordinates.", &opt_master, &opt_master, nullptr, VAR_UINT, OPT_ARG, 0, 0, 2, 0, 0, nullptr},
    {"password", 'p', "Password.", &opt_password, nullptr, nullptr, VAR_PASSWORD, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"port", 'P', "Port.", &opt_port, nullptr, nullptr, VAR_UINT, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"user", 'u', "User.", &opt_user, nullptr, nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"mode", OPT_MODE, "Mode.", &opt_mode, nullptr, &mode_typelib, VAR_ENUM, REQUIRED_ARG, 1, 0, 0, 0, 0, nullptr},
    {"set", OPT_SET, "Set.", &opt_set, nullptr, &set_typelib, VAR_SET, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"dbl", OPT_DBL, "Double.", &opt_dbl, nullptr, nullptr, VAR_DOUBLE, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"flags", OPT_FLAGS, "Flags.", &opt_flags, nullptr, &flag_typelib, VAR_FLAGSET, REQUIRED_ARG, 2, 0, 0, 0, 0, nullptr},
    {"copy", OPT_COPY, "Copied.", &opt_copy, nullptr, nullptr, VAR_STR_ALLOC, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"sint", OPT_SINT, "Signed.", &opt_sint, nullptr, nullptr, VAR_INT, REQUIRED_ARG, 5, -100, 100, 0, 0, nullptr},
    {"ll", OPT_LL, "Signed 64.", &opt_ll, nullptr, nullptr, VAR_LL, REQUIRED_ARG, 0, INT64_MIN, 0, 0, 0, nullptr},
    {"ull", OPT_ULL, "Unsigned 64.", &opt_ull, nullptr, nullptr, VAR_ULL, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"ssl", OPT_SSL, "TLS.", &opt_ssl, nullptr, nullptr, VAR_BOOL, OPT_ARG, 1, 0, 0, 0, 0, nullptr},
    {"fails", OPT_FAILS, "Callback rejects.", &opt_fail_str, nullptr, nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"failb", OPT_FAILB, "Callback rejects.", &opt_fail_bool, nullptr, nullptr, VAR_BOOL, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {"keyed", OPT_KEYED, "Keyed.", nullptr, nullptr, nullptr, VAR_LL | VAR_ASK_ADDR, REQUIRED_ARG, 7, 0, 0, 0, 0, nullptr},
    {"checkit", OPT_CHECKIT, "Bool.", &opt_checkit, nullptr, nullptr, VAR_BOOL, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr}};

struct Call {
  int id;
  std::string arg;  // "<null>", "<on>", "<off>" for the special values
};
std::vector<Call> calls;

// Turns each callback into a comparable record. The two markers are told apart by address, so a
// user who types the marker's text is not mistaken for it.
bool record_option(int id, const vq_option *, char *argument) {
  std::string a = !argument                        ? "<null>"
                  : argument == enabled_vq_option  ? "<on>"
                  : argument == disabled_vq_option ? "<off>"
                                                   : argument;
  calls.push_back({id, a});
  // True means rejection. The resulting code depends on the option type: the text option --fails
  // gives 1, the boolean --failb gives 13.
  return id == OPT_FAILS || id == OPT_FAILB;
}

// Supplies the variable for options marked VAR_ASK_ADDR. An unknown key sets error to 42, which
// must come back unchanged as the result of the parse.
void *keyed_addr(const char *key, size_t length, const vq_option *, int *error) {
  *error = 0;
  // The key comes with a length, so it is copied by length and not read as a terminated string.
  std::string k(key, length);
  // An empty key means the option was given without a key prefix.
  if (k.empty()) return &keyed_default;
  if (k == "a") return &keyed_a;
  *error = 42;
  return nullptr;
}

// An argument vector the engine may rearrange, built from texts; the entry
// "<sep>" stands for the separator object.
struct ArgVector {
  std::vector<std::vector<char>> storage;
  std::vector<char *> ptrs;
  explicit ArgVector(const std::vector<std::string> &args) {
    storage.reserve(args.size() + 1);
    ptrs.push_back(const_cast<char *>("nuvradump"));
    for (const std::string &a : args) {
      if (a == "<sep>") {
        // The separator goes in as the object's own address, not as a copy of its text like the
        // other arguments.
        ptrs.push_back(const_cast<char *>(args_separator));
        continue;
      }
      storage.emplace_back(a.begin(), a.end());
      storage.back().push_back('\0');
      ptrs.push_back(storage.back().data());
    }
    // Closes the vector with a null, as in the argv of main; parse() leaves it out of argc.
    ptrs.push_back(nullptr);
  }
};

// rest holds what remains in argv and is filled only when code is 0. err is everything printed to
// standard error.
struct Result {
  int code;
  std::vector<std::string> rest;
  std::string err;
};

Result parse(const std::vector<std::string> &args, const char **command_list = nullptr,
             bool ignore_unknown = false) {
  // Text values point into the vector: keep it until the next parse.
  static std::unique_ptr<ArgVector> keep;
  // Assigning here frees the previous vector, so a text variable such as opt_user must be read
  // before the next call of parse().
  keep = std::make_unique<ArgVector>(args);
  ArgVector &v = *keep;
  int argc = static_cast<int>(v.ptrs.size()) - 1;
  char **argv = v.ptrs.data();
  calls.clear();
  testing::internal::CaptureStderr();
  int code = vq_handle_options(&argc, &argv, options, record_option, command_list,
                               ignore_unknown);
  Result r{code, {}, testing::internal::GetCapturedStderr()};
  if (code == 0) {
    // Starts at 0 because the engine has already removed the program name from argv.
    for (int i = 0; i < argc; i++) r.rest.push_back(argv[i]);
    // The shortened vector must still end in null, for callers that walk it without argc.
    EXPECT_EQ(argv[argc], nullptr);
  }
  return r;
}

class HandleOptions : public testing::Test {
 protected:
  // Puts the engine's global switches into a known state. Numbers are not reset, since every parse
  // stores defaults first; the text pointers are, because they may point into an argument vector
  // of an earlier test.
  void SetUp() override {
    vq_progname = "nuvradump";
    vq_getopt_skip_unknown = false;
    vq_getopt_print_errors = true;
    vq_getopt_register_get_addr(keyed_addr);
    // The password warning is given once per process, so without the reset its test would depend
    // on which tests ran before.
    vq_getopt_reset_password_warning();
    opt_user = opt_password = nullptr;
  }
  void TearDown() override {
    // Releases copies held by VAR_STR_ALLOC options, here the one behind --copy.
    vq_cleanup_options(options);
    vq_getopt_register_get_addr(nullptr);
    vq_getopt_skip_unknown = false;
  }
};

// Prefixes put in front of messages. Many messages repeat the program name after the prefix, so
// the doubled "nuvradump:" in the expected texts is intended.
const std::string E = "nuvradump: [ERROR] ";
const std::string W = "nuvradump: [Warning] ";

// ---------------------------------------------------------------------------
// Result codes and messages.

struct ErrorCase {
  std::vector<std::string> args;
  int code;
  std::string err;
};

// Each row gives the exact code and text. An unknown name yields 2 without a value and 7 with one.
// Rows with an empty message are rejected by the callback or the address hook, and the engine adds
// no text of its own.
TEST_F(HandleOptions, RejectedArgumentsGiveCodeAndMessage) {
  // Some values need working out. --mode=O fits both OFF and ON, so it is ambiguous (3), while 7
  // and x fit nothing (13). --set=8 fails because three members give bits up to 1+2+4 = 7.
  // --flags=x=on,x=off names a flag twice. Bad numbers print two lines, first the reason and then
  // the option concerned.
  const std::vector<ErrorCase> cases = {
      // Letters compare with their case; no abbreviations.
      {{"--Max_allowed_packet=16M"}, 7, E + "unknown variable 'Max_allowed_packet=16M'\n"},
      {{"--max_allowed"}, 2, E + "unknown option '--max_allowed'\n"},
      {{"--max_allowed=1"}, 7, E + "unknown variable 'max_allowed=1'\n"},
      {{"--skip-nothing"}, 2, E + "unknown option '--skip-nothing'\n"},
      {{"-z"}, 2, E + "nuvradump: unknown option '-z'\n"},
      {{"-fz"}, 2, E + "nuvradump: unknown option '-z'\n"},
      {{"-u"}, 5, E + "nuvradump: option '-u' requires an argument\n"},
      {{"--user"}, 5, E + "nuvradump: option '--user' requires an argument\n"},
      // From an option file the next argument is never taken as the value.
      {{"--user", "<sep>", "x"}, 5, E + "nuvradump: option '--user' requires an argument\n"},
      {{"--help=1"}, 4, E + "nuvradump: option '--help' cannot take an argument\n"},
      {{"--debug"}, 12, E + "nuvradump: Option 'debug' used, but is disabled\n"},
      {{"--skip-debug=3"}, 12, E + "nuvradump: Option 'debug=3' used, but is disabled\n"},
      {{"-#"}, 12, E + "nuvradump: Option '-#' used, but is disabled\n"},
      {{"--mode=O"}, 3,
       E + "nuvradump: Error while setting value 'O' to 'mode'\n"},
      {{"--mode=7"}, 13, E + "nuvradump: Error while setting value '7' to 'mode'\n"},
      {{"--mode=x"}, 13, E + "nuvradump: Error while setting value 'x' to 'mode'\n"},
      {{"--mode="}, 5, E + "nuvradump: Empty value for 'mode' specified\n"},
      {{"--sint="}, 5, E + "nuvradump: Empty value for 'sint' specified\n"},
      {{"--set=d"}, 13, E + "nuvradump: Error while setting value 'd' to 'set'\n"},
      {{"--set=8"}, 13, E + "nuvradump: Error while setting value '8' to 'set'\n"},
      {{"--flags=x=maybe"}, 13, E + "nuvradump: Error while setting value 'x=maybe' to 'flags'\n"},
      {{"--flags=x=on,x=off"}, 13,
       E + "nuvradump: Error while setting value 'x=on,x=off' to 'flags'\n"},
      {{"--dbl=1.5x"}, 9,
       E + "Invalid decimal value for option 'dbl'\n\n" +
           E + "nuvradump: Error while setting value '1.5x' to 'dbl'\n"},
      {{"--ull=10x"}, 9,
       E + "Unknown suffix 'x' used for variable 'ull' (value '10x')\n" +
           E + "nuvradump: Error while setting value '10x' to 'ull'\n"},
      {{"--ull=99999999999999999999"}, 9,
       E + "Incorrect unsigned integer value: '99999999999999999999'\n" +
           E + "nuvradump: Error while setting value '99999999999999999999' to 'ull'\n"},
      {{"--ll=-99999999999999999999"}, 9,
       E + "Incorrect integer value: '-99999999999999999999'\n" +
           E + "nuvradump: Error while setting value '-99999999999999999999' to 'll'\n"},
      {{"--maximum-user=x"}, 10, E + "nuvradump: Maximum value of 'user' cannot be set\n"},
      {{"--fails=x"}, 1, ""},
      {{"--failb"}, 13, ""},
      {{"--zz.keyed=1"}, 42, ""},
  };
  for (const ErrorCase &c : cases) {
    // Joins the arguments into a label, so a failure names its row.
    std::string joined;
    for (const std::string &a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Result r = parse(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(HandleOptions, PrintErrorsOffSilencesParseErrorsButKeepsCodes) {
  // Needs no restoring here, because SetUp turns messages back on for the next test.
  vq_getopt_print_errors = false;
  Result r = parse({"--no-such"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "");
  r = parse({"-u"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Long names, prefixes and booleans.

TEST_F(HandleOptions, HyphenAndUnderscoreAreEqual) {
  for (const char *arg : {"--max-allowed-packet=16M", "--max_allowed_packet=16M",
                          "--max_allowed-packet=16M"}) {
    Result r = parse({arg});
    ASSERT_EQ(r.code, 0) << arg;
    // 16 * 1048576, already a multiple of the 1024 block.
    EXPECT_EQ(opt_max_packet, 16777216UL) << arg;
  }
}

TEST_F(HandleOptions, PrefixesSetBooleans) {
  // Under skip or disable the value is inverted, so --skip-comments=0 turns comments on. Under
  // enable it counts as written. loose can stand in front of another prefix. The callback gets a
  // marker for the final state, never the typed text.
  struct {
    const char *arg;
    bool comments;
    const char *callback_arg;
  } cases[] = {
      {"--skip-comments", false, "<off>"},   {"--skip-comments=0", true, "<on>"},
      {"--skip_comments=1", false, "<off>"}, {"--disable-comments", false, "<off>"},
      {"--enable-comments=0", false, "<off>"}, {"--enable-comments", true, "<on>"},
      {"--comments=off", false, "<off>"},    {"--comments=TRUE", true, "<on>"},
      {"--loose-comments=0", false, "<off>"}, {"--loose-skip-comments", false, "<off>"},
  };
  for (const auto &c : cases) {
    // Starts from the opposite of the expected value, so a parse that stores nothing can't pass.
    opt_comments = !c.comments;
    Result r = parse({"--skip-comments", c.arg});  // the later occurrence wins
    ASSERT_EQ(r.code, 0) << c.arg;
    EXPECT_EQ(opt_comments, c.comments) << c.arg;
    // Guards the index below: both occurrences must have reached the callback.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].id, 'i');
    EXPECT_EQ(calls[1].arg, c.callback_arg) << c.arg;
    EXPECT_EQ(r.err, "");
  }
}

// The loose prefix turns an unknown option from an error into a warning, and parsing goes on, as
// --force at the end shows. The message says "variable" when a value was given and quotes the name
// with its prefix.
TEST_F(HandleOptions, LooseUnknownOptionsWarnAndGoOn) {
  Result r = parse({"--loose-no-such-option", "--loose-skip-no-such=1", "--force"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(opt_force);
  EXPECT_EQ(r.err, W + "unknown option '--loose-no-such-option'\n" + W +
                       "unknown variable 'loose-skip-no-such=1'\n");
  // A disabled option is softened in the same way; without the prefix it would end the parse with
  // code 12.
  r = parse({"--loose-debug=x"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, W + "nuvradump: Option 'debug=x' used, but is disabled\n");
}

TEST_F(HandleOptions, InvalidBooleanWordIsIgnoredWithWarning) {
  // Preset to true so that the later false can only come from the default, stored before the
  // arguments are read.
  opt_force = true;
  Result r = parse({"--force=maybe"});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(opt_force) << "default stored, then left unchanged";
  // The ignored option doesn't reach the callback either.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(r.err, W + "nuvradump: ignoring option '--force' due to invalid value 'maybe'\n");
}

// --ssl takes an optional value, and here a word that isn't recognised means off. That differs
// from --force, whose invalid word leaves the variable alone.
TEST_F(HandleOptions, OptionalBooleanValueNotRecognisedIsOff) {
  Result r = parse({"--ssl=maybe"});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(opt_ssl);
  EXPECT_EQ(r.err, W + "option 'ssl': boolean value 'maybe' wasn't recognized. Set to OFF.\n");
  r = parse({"--skip-ssl"});
  EXPECT_FALSE(opt_ssl);
  r = parse({"--ssl"});
  EXPECT_TRUE(opt_ssl);
  ASSERT_EQ(calls.size(), 1u);
  // With an optional argument left out the callback gets null, where a boolean declared NO_ARG
  // would get the on marker.
  EXPECT_EQ(calls[0].arg, "<null>");
}

TEST_F(HandleOptions, DefaultsAreStoredFirst) {
  // The three presets all differ from the defaults, so the checks below prove that an empty
  // command line still stores them.
  opt_comments = false;
  opt_max_packet = 1;
  opt_sint = 0;
  Result r = parse({});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(opt_comments);
  // A multiple of 1024, so it is stored as it stands. The default of net_buffer_length is not:
  // 1047551 / 1024 is 1022 and a remainder, giving 1022 * 1024 = 1046528.
  EXPECT_EQ(opt_max_packet, 25165824UL);
  // Rounding to the block size alone is silent.
  EXPECT_EQ(opt_net_buffer, 1046528UL);
  EXPECT_EQ(opt_sint, 5);
  EXPECT_EQ(opt_mode, 1UL);
  EXPECT_EQ(opt_flags, 2ULL);
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Short options.

TEST_F(HandleOptions, ShortOptionValueInSameOrNextArgument) {
  Result r = parse({"-uroot"});
  ASSERT_EQ(r.code, 0);
  EXPECT_STREQ(opt_user, "root");
  // A required value may be the next argument. It is then consumed, so only "db" is left over.
  r = parse({"-u", "admin", "db"});
  ASSERT_EQ(r.code, 0);
  EXPECT_STREQ(opt_user, "admin");
  EXPECT_EQ(r.rest, std::vector<std::string>{"db"});
}

TEST_F(HandleOptions, BundleOfShortOptions) {
  opt_all = opt_force = false;
  // -Af is two options. In -fuadmin the f takes no value, so the scan goes on to u, which takes
  // the rest of the argument as its value. That makes four callback calls in the order A, f, f, u.
  Result r = parse({"-Af", "-fuadmin", "x"});
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(opt_all);
  EXPECT_TRUE(opt_force);
  EXPECT_STREQ(opt_user, "admin");
  EXPECT_EQ(r.rest, std::vector<std::string>{"x"});
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].id, 'A');
  EXPECT_EQ(calls[3].id, 'u');
  EXPECT_EQ(calls[3].arg, "admin");
}

TEST_F(HandleOptions, ShortOptionalValueNotTakenFromNextArgument) {
  // An optional value must be attached to the letter. Taking the next argument would turn the
  // database name into a password.
  Result r = parse({"-p", "db"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(opt_password, nullptr);
  EXPECT_EQ(r.rest, std::vector<std::string>{"db"});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arg, "<null>");
}

TEST_F(HandleOptions, ShortActionOptionCallsCallbackWithoutValue) {
  Result r = parse({"-?"});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, '?');
  EXPECT_EQ(calls[0].arg, "<null>");
}

// ---------------------------------------------------------------------------
// Plain arguments, end of options, separator.

TEST_F(HandleOptions, PlainArgumentsAreKeptInOrder) {
  // A lone "-" is a plain argument. "--" is removed and ends the options, so what follows is kept
  // even though it looks like options, and opt_all stays off.
  Result r = parse({"db", "-", "--force", "t1", "--", "--all-databases", "-f"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.rest, (std::vector<std::string>{"db", "-", "t1", "--all-databases", "-f"}));
  EXPECT_FALSE(opt_all);
}

TEST_F(HandleOptions, KeptEntriesAreTheOriginalStrings) {
  ArgVector v({"--force", "db", "t1"});
  // Saved before the parse because the engine rearranges the vector. Index 2 is "db", after the
  // program name and --force.
  char *db = v.ptrs[2];
  int argc = 4;
  char **argv = v.ptrs.data();
  // The callback is optional; null is accepted.
  ASSERT_EQ(handle_options(&argc, &argv, options, nullptr), 0);
  ASSERT_EQ(argc, 2);
  // Compares pointers, not text: kept arguments are moved within the vector and not copied.
  EXPECT_EQ(argv[0], db);
}

TEST_F(HandleOptions, SeparatorIsDroppedAndMarksCommandLine) {
  // Before the separator "--user" must carry its value after an equals sign; after it the value
  // may be the next argument. The later value wins and the separator itself is not left in argv.
  Result r = parse({"--user=fromfile", "<sep>", "--user", "cmd", "db"});
  ASSERT_EQ(r.code, 0);
  EXPECT_STREQ(opt_user, "cmd");
  EXPECT_EQ(r.rest, std::vector<std::string>{"db"});
}

TEST_F(HandleOptions, PasswordWarningOnlyForCommandLineAndOnce) {
  // Everything before the separator counts as coming from an option file, where a password raises
  // no warning.
  Result r = parse({"--password=fromfile", "<sep>"});
  EXPECT_EQ(r.err, "");
  EXPECT_STREQ(opt_password, "fromfile");
  // With no separator all arguments belong to the command line. Two passwords are given but the
  // warning appears once, and the second value is kept.
  r = parse({"--password=secret", "-psecret2"});
  EXPECT_EQ(r.err, W + "Using a password on the command line interface can be insecure.\n");
  EXPECT_STREQ(opt_password, "secret2");
  r = parse({"--skip-password"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arg, "<off>");
}

TEST_F(HandleOptions, CommandListEndsParse) {
  const char *commands[] = {"run", nullptr};
  // "x" is not a command, so it is kept and parsing goes on; "run" is one and ends it. The rest is
  // left untouched, so the unknown -z raises no error and --user is not stored.
  Result r = parse({"--force", "x", "run", "--user=u", "-z"}, commands);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.rest, (std::vector<std::string>{"x", "run", "--user=u", "-z"}));
  EXPECT_EQ(opt_user, nullptr);
}

TEST_F(HandleOptions, SkipUnknownKeepsUnknownOptions) {
  vq_getopt_skip_unknown = true;
  // In the bundle -fzq the known f is taken out and the rest kept as "-zq". The separator also
  // stays in the vector in this mode, while --force after it is still handled.
  Result r = parse({"--no-such=1", "-fzq", "<sep>", "--force"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.rest, (std::vector<std::string>{"--no-such=1", "-zq",
                                              std::string(args_separator)}));
  EXPECT_EQ(r.err, "");
}

TEST_F(HandleOptions, IgnoreUnknownDropsOnlyOptionsWithoutValue) {
  // The message is still printed as an error, yet the code is 0 and the following option is
  // handled.
  Result r = parse({"--no-such", "--force"}, nullptr, true);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(opt_force);
  EXPECT_EQ(r.err, E + "unknown option '--no-such'\n");
  // An unknown name with a value is not covered by the switch and still fails.
  r = parse({"--no-such=1"}, nullptr, true);
  EXPECT_EQ(r.code, 7);
}

// ---------------------------------------------------------------------------
// Values.

TEST_F(HandleOptions, NumbersSuffixesAndLimits) {
  // Suffixes multiply by powers of 1024, in either case and with an optional b: 10k and 10kb are
  // both 10 * 1024 = 10240. The last row is the largest 64-bit value, which must pass without
  // being taken for an overflow.
  struct {
    const char *arg;
    unsigned long long *var;
    unsigned long long want;
    const char *err;
  } cases[] = {
      {"--ull=10k", &opt_ull, 10240, ""},
      {"--ull=10kb", &opt_ull, 10240, ""},
      {"--ull=3M", &opt_ull, 3ULL << 20, ""},
      {"--ull=2g", &opt_ull, 2ULL << 30, ""},
      {"--ull=18446744073709551615", &opt_ull, 18446744073709551615ULL, ""},
  };
  for (const auto &c : cases) {
    Result r = parse({c.arg});
    ASSERT_EQ(r.code, 0) << c.arg;
    EXPECT_EQ(*c.var, c.want) << c.arg;
    EXPECT_EQ(r.err, c.err) << c.arg;
  }
}

TEST_F(HandleOptions, UnsignedLimitsWarnOrRoundSilently) {
  // Limits are 4096 to 2147483648 with a block of 1024. 5000 is within them and is rounded to 4 *
  // 1024 = 4096 silently, while 1000 reaches the same result through the minimum and warns.
  // Negative input goes to the minimum instead of wrapping to a huge number, even behind a leading
  // space. The --maximum- row is visible in opt_max_packet because the table uses that variable
  // for both value and limit.
  struct {
    std::vector<std::string> args;
    unsigned long max_packet;
    std::string err;
  } cases[] = {
      {{"--max_allowed_packet=5000"}, 4096, ""},
      {{"--max_allowed_packet=1000"}, 4096,
       W + "option 'max_allowed_packet': unsigned value 1000 adjusted to 4096\n"},
      {{"--max_allowed_packet=4G"}, 2147483648UL,
       W + "option 'max_allowed_packet': unsigned value 4294967296 adjusted to 2147483648\n"},
      {{"--max_allowed_packet=-5"}, 4096,
       W + "option 'max_allowed_packet': value -5 adjusted to 4096\n"},
      {{"--max_allowed_packet", " -1"}, 4096,
       W + "option 'max_allowed_packet': value  -1 adjusted to 4096\n"},
      {{"--maximum-max_allowed_packet=8M"}, 8388608, ""},
  };
  for (const auto &c : cases) {
    Result r = parse(c.args);
    ASSERT_EQ(r.code, 0) << c.args[0];
    EXPECT_EQ(opt_max_packet, c.max_packet) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // The maximum of master-data is 2.
  Result r = parse({"--master-data=5"});
  EXPECT_EQ(opt_master, 2u);
  EXPECT_EQ(r.err, W + "option 'master-data': unsigned value 5 adjusted to 2\n");
  r = parse({"--master-data"});
  EXPECT_EQ(opt_master, 1u) << "no value stores the enabled marker";
  ASSERT_EQ(calls.size(), 1u);
  // The stored 1 and the callback argument differ on purpose: the callback can still tell that no
  // value was typed.
  EXPECT_EQ(calls[0].arg, "<null>");
}

TEST_F(HandleOptions, SignedLimits) {
  // The limits are -100 and 100, and either side is clamped with a warning; -7 lies between them
  // and is kept as it is.
  Result r = parse({"--sint=1000"});
  EXPECT_EQ(opt_sint, 100);
  EXPECT_EQ(r.err, W + "option 'sint': signed value 1000 adjusted to 100\n");
  r = parse({"--sint=-1000"});
  EXPECT_EQ(opt_sint, -100);
  EXPECT_EQ(r.err, W + "option 'sint': signed value -1000 adjusted to -100\n");
  r = parse({"--sint=-7"});
  EXPECT_EQ(opt_sint, -7);
  // The smallest 64-bit value must be read without overflow, although its positive counterpart
  // doesn't fit the type.
  r = parse({"--ll=-9223372036854775808"});
  EXPECT_EQ(opt_ll, INT64_MIN);
  EXPECT_EQ(r.err, "");
}

TEST_F(HandleOptions, EmptyPortOnlyWarns) {
  // An empty number is an error for other options, such as --sint= with code 5; for port it only
  // warns and stores 0. The preset 9 shows that the store took place.
  opt_port = 9;
  Result r = parse({"--port="});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(opt_port, 0u);
  EXPECT_EQ(r.err,
            W + "nuvradump: Empty value for 'port' specified. Will throw an error in future versions\n");
}

TEST_F(HandleOptions, EnumeratedSetAndFlagValues) {
  // Names ignore case and may be shortened while they stay unique, so "au" is AUTO. A number is
  // taken as the index itself.
  Result r = parse({"--mode=on"});
  EXPECT_EQ(opt_mode, 2UL);
  r = parse({"--mode=au"});
  EXPECT_EQ(opt_mode, 1UL);
  r = parse({"--mode=0"});
  EXPECT_EQ(opt_mode, 0UL);
  // a and c give 1 + 4 = 5. The number 6 in the next parse is taken as the bits directly, that is
  // b and c.
  r = parse({"--set=a,c"});
  EXPECT_EQ(opt_set, 5ULL);
  r = parse({"--set=6"});
  EXPECT_EQ(opt_set, 6ULL);
  // Flags not named keep their default, here 2 for y: x=on gives 2 + 1 = 3, and y=off,x=on leaves
  // 1. A later "default" drops the earlier x=on and returns to 2.
  r = parse({"--flags=x=on"});
  EXPECT_EQ(opt_flags, 3ULL);
  r = parse({"--flags=y=off,x=on"});
  EXPECT_EQ(opt_flags, 1ULL);
  r = parse({"--flags=x=on", "--flags=default"});
  EXPECT_EQ(opt_flags, 2ULL);
  EXPECT_EQ(r.err, "");
}

TEST_F(HandleOptions, DoubleAndCopiedText) {
  Result r = parse({"--dbl=1.25", "--copy=abc"});
  ASSERT_EQ(r.code, 0);
  EXPECT_DOUBLE_EQ(opt_dbl, 1.25);
  ASSERT_NE(opt_copy, nullptr);
  EXPECT_STREQ(opt_copy, "abc");
  // The next parse has to replace the copy held from the previous one, and the cleanup below must
  // leave the pointer null, since TearDown runs it a second time.
  r = parse({"--copy=def"});
  EXPECT_STREQ(opt_copy, "def");
  vq_cleanup_options(options);
  EXPECT_EQ(opt_copy, nullptr);
}

TEST_F(HandleOptions, CopiedTextDefaultReplacesProgramTextWithoutFreeingIt) {
  // The variable begins with a string literal, which must never be passed to free. The parse first
  // puts a copy of the default "utf8" in its place and then a copy of "latin1".
  static char *owned_by_program = const_cast<char *>("literal");
  const vq_option opts[] = {
      {"charset", 500, "", &owned_by_program, nullptr, nullptr, VAR_STR_ALLOC, REQUIRED_ARG,
       reinterpret_cast<intptr_t>("utf8"), 0, 0, 0, 0, nullptr},
      {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr}};
  char prog[] = "p", arg[] = "--charset=latin1";
  char *args[] = {prog, arg, nullptr};
  int argc = 2;
  char **argv = args;
  ASSERT_EQ(handle_options(&argc, &argv, opts, nullptr), 0);
  EXPECT_STREQ(owned_by_program, "latin1");
  // "--charset=" is 10 characters, so arg + 10 is where the value begins in the argument.
  EXPECT_NE(owned_by_program, arg + 10) << "a copy, not the argument";
  vq_cleanup_options(opts);
  EXPECT_EQ(owned_by_program, nullptr);
}

TEST_F(HandleOptions, KeyPrefixSelectsVariableThroughHook) {
  // The text before the dot is the key handed to keyed_addr: "a" selects keyed_a, and no key
  // selects keyed_default.
  Result r = parse({"--a.keyed=11", "--keyed=3"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(keyed_a, 11);
  EXPECT_EQ(keyed_default, 3);
}

TEST_F(HandleOptions, ValueCanContainEqualsSign) {
  // Only the first equals sign separates name and value.
  Result r = parse({"--user=a=b"});
  ASSERT_EQ(r.code, 0);
  EXPECT_STREQ(opt_user, "a=b");
}

}  // namespace
