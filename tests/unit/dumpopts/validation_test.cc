/*
 * Exercises the option checks below the parser, by calling them directly instead of going through
 * a command line. The first half writes fields of the global g_dump and calls check_dump_options,
 * which either rejects a combination with a message or adjusts settings that follow from others.
 * The second half calls dump_one_option as the option engine would, including the settings the
 * engine would already have stored. Messages are compared exactly, so a change of wording breaks
 * these tests. Each case must start from fresh settings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_priv.h"
#include "dump_settings.h"
#include "dumpopts_fixture.h"
#include "options.h"
#include "vq_getopt.h"
#include "vq_sys.h"

namespace {

// Stands in for any text setting. The rows depend on the pointer being non-null, not on the text,
// and the array is writable because the settings hold char pointers.
char kText[] = ",";

// set edits freshly constructed settings before the check runs. Accepted combinations have status
// 0 and an empty message.
struct ValidationCase {
  const char *name;
  std::function<void(dump_settings &)> set;
  int status;
  const char *message;  // exact standard-error text
};

const ValidationCase kValidationCases[] = {
    {"fields option without tab",
     [](dump_settings &d) { d.opt_fields_terminated_by = kText; }, 1,
     "nuvradump: You must use option --tab with --fields-...\n"},
    {"lines option without tab",
     [](dump_settings &d) { d.opt_lines_terminated_by = kText; }, 1,
     "nuvradump: You must use option --tab with --fields-...\n"},
    {"fields options with tab",
     [](dump_settings &d) {
       // Uses every field and line option at once except opt_fields_enclosed_by, which would clash
       // with the optional enclosure and be rejected.
       d.opt_tab = kText;
       d.opt_fields_terminated_by = kText;
       d.opt_fields_escaped_by = kText;
       d.opt_fields_optionally_enclosed_by = kText;
       d.opt_lines_terminated_by = kText;
     },
     0, ""},
    {"single-transaction and lock-all-tables",
     [](dump_settings &d) {
       d.opt_single_transaction = true;
       d.opt_lock_all_tables = true;
     },
     1,
     "nuvradump: You can't use --single-transaction and --lock-all-tables at "
     "the same time.\n"},
    {"both enclosures",
     [](dump_settings &d) {
       // opt_tab has to be set here, or the missing --tab would be reported first and the clash of
       // enclosures never reached.
       d.opt_tab = kText;
       d.opt_fields_enclosed_by = kText;
       d.opt_fields_optionally_enclosed_by = kText;
     },
     1,
     "nuvradump: You can't use ..enclosed.. and ..optionally-enclosed.. at "
     "the same time.\n"},
    {"tab with databases",
     [](dump_settings &d) {
       d.opt_tab = kText;
       d.opt_databases = true;
     },
     1, "nuvradump: --databases or --all-databases can't be used with --tab.\n"},
    {"tab with all-databases",
     [](dump_settings &d) {
       d.opt_tab = kText;
       d.opt_all_databases = true;
     },
     1, "nuvradump: --databases or --all-databases can't be used with --tab.\n"},
    // The fields check comes first, so its message wins over later ones.
    {"first rejection wins",
     [](dump_settings &d) {
       d.opt_fields_enclosed_by = kText;
       d.opt_single_transaction = true;
       d.opt_lock_all_tables = true;
     },
     1, "nuvradump: You must use option --tab with --fields-...\n"},
};

using ValidationTest = DumpOptionsTest;

TEST_F(ValidationTest, RejectedCombinations) {
  for (const ValidationCase &c : kValidationCases) {
    SCOPED_TRACE(c.name);
    // Starts each row from the struct's own initial values, so a field set by the previous row
    // can't cause or hide a rejection.
    g_dump = dump_settings{};
    c.set(g_dump);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.status, check_dump_options());
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
  }
}

// Accepted combinations can still change settings. Each block starts afresh, calls the check, and
// looks at what it switched off or on as a consequence.
TEST_F(ValidationTest, ImpliedSettings) {
  g_dump = dump_settings{};
  g_dump.opt_lock_all_tables = true;
  ASSERT_EQ(0, check_dump_options());
  EXPECT_FALSE(g_dump.opt_lock_tables);

  g_dump = dump_settings{};
  g_dump.opt_single_transaction = true;
  ASSERT_EQ(0, check_dump_options());
  EXPECT_FALSE(g_dump.opt_lock_tables);
  EXPECT_FALSE(g_dump.opt_lock_all_tables);

  g_dump = dump_settings{};
  // Three related settings at once: --dump-slave wins, the other two are cleared, and the lock
  // over all tables is implied. That implied lock must also clear opt_lock_tables, just as an
  // explicit one does in the first block.
  g_dump.opt_dump_slave = 1;
  g_dump.opt_delete_master_logs = true;
  g_dump.opt_master_data = 1;
  ASSERT_EQ(0, check_dump_options());
  EXPECT_FALSE(g_dump.opt_delete_master_logs);
  EXPECT_EQ(0u, g_dump.opt_master_data);
  EXPECT_EQ(1u, g_dump.opt_dump_slave);
  EXPECT_TRUE(g_dump.opt_lock_all_tables);
  EXPECT_FALSE(g_dump.opt_lock_tables);
}

// --- The callback's rejections ------------------------------------------

const vq_option *option(const char *name) {
  // Walks the real option table up to its closing entry, which has a null name.
  for (const vq_option *o = dump_long_options; o->name; ++o)
    if (strcmp(o->name, name) == 0) return o;
  // Marks the test as failed but does not stop it, so the caller goes on with a null option.
  ADD_FAILURE() << "no option " << name;
  return nullptr;
}

using CallbackTest = DumpOptionsTest;

// One direct call of the callback. optid is either the option's short letter or its OPT_ constant.
// status is OPTION_CONTINUE when parsing may go on, otherwise the value to leave with.
struct CallbackCase {
  const char *name;
  int optid;
  const char *option;
  std::function<void(dump_settings &)> set;  // settings the engine stored
  std::string argument;                      // "" passes the enabled marker
  int status;
  std::string message;  // exact standard-error text
};

// One byte more than the longest accepted --tab path. It must be defined before the table, whose
// initializer copies it; variables in one source file are initialized in order of definition.
const std::string kLongTab(512, 'd');

// Covers rejections and also options that are accepted with a warning, where the message is filled
// in but the status is OPTION_CONTINUE. The two --tab rows sit on either side of the length limit:
// 511 bytes pass, 512 do not.
const CallbackCase kCallbackCases[] = {
    {"ignore-table without a dot", OPT_IGNORE_TABLE, "ignore-table", nullptr,
     "t1", 1, "Illegal use of option --ignore-table=<database>.<table>\n"},
    {"ignore-table with a dot", OPT_IGNORE_TABLE, "ignore-table", nullptr,
     "d.t", OPTION_CONTINUE, ""},
    {"skip-secure-auth", OPT_SECURE_AUTH, "secure-auth",
     [](dump_settings &d) { d.opt_secure_auth = false; }, "", 1,
     "nuvradump: [ERROR] --skip-secure-auth is not supported.\n"},
    {"secure-auth", OPT_SECURE_AUTH, "secure-auth", nullptr, "",
     OPTION_CONTINUE,
     "WARNING: --secure-auth is deprecated and will be removed in a future "
     "version\n"},
    {"ssl warns", OPT_SSL_SSL, "ssl", nullptr, "", OPTION_CONTINUE,
     "WARNING: --ssl is deprecated and will be removed in a future version. "
     "Use --ssl-mode instead.\n"},
    {"ssl-verify-server-cert warns", OPT_SSL_VERIFY_SERVER_CERT,
     "ssl-verify-server-cert", nullptr, "", OPTION_CONTINUE,
     "WARNING: --ssl-verify-server-cert is deprecated and will be removed in a "
     "future version. Use --ssl-mode=VERIFY_IDENTITY instead.\n"},
    {"invalid compatible mode", OPT_COMPATIBLE, "compatible", nullptr,
     "ansi,foo", 1, "Invalid mode to --compatible: foo\n"},
    {"unwritable result file", 'r', "result-file", nullptr,
     "/nonexistent-dir/out.sql", 1,
     "nuvradump: Can't create/write to file '/nonexistent-dir/out.sql' "
     "(Errcode: 2 - No such file or directory)\n"},
    {"tab path of 511 bytes", 'T', "tab", nullptr, std::string(511, 'd'),
     OPTION_CONTINUE, ""},
    {"tab path of 512 bytes", 'T', "tab", nullptr, kLongTab, 1,
     "nuvradump: Input filename too long: " + kLongTab + "\n"},
};

TEST_F(CallbackTest, ActionsAndRejections) {
  for (const CallbackCase &c : kCallbackCases) {
    SCOPED_TRACE(c.name);
    // Repeated for every row so that what the previous call stored or opened is released first.
    SetUp();
    // get_options is bypassed here, so the table that --ignore-table adds to has to be set up by
    // hand.
    ASSERT_EQ(0, init_ignore_table());
    // Must come before the call: --skip-secure-auth, for example, is recognised by the value
    // already stored in the settings, not by the argument.
    if (c.set) c.set(g_dump);
    // The callback takes a writable char pointer, so the text is copied and terminated by hand.
    std::vector<char> arg(c.argument.begin(), c.argument.end());
    arg.push_back('\0');
    // The marker is passed as the object itself, not as a copy of its text, because callbacks can
    // recognise it by address.
    char *argument = c.argument.empty() ? enabled_vq_option : arg.data();
    testing::internal::CaptureStderr();
    int status = dump_one_option(c.optid, option(c.option), argument);
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.status, status);
  }
}

// The table is created while allocation still works, so that the first call fails on adding an
// entry and not on a missing table.
TEST_F(CallbackTest, OutOfMemoryInTheIgnoreListsIsStatus4) {
  ASSERT_EQ(0, init_ignore_table());
  // With the countdown at 0 all three calls below run out of memory; -1 turns the simulated
  // failure off again.
  vq_set_alloc_fail_countdown(0);
  int table_status = store_ignore_table("db.t");
  int error_status = store_ignore_error("1064,1146");
  int init_status = init_ignore_table();
  // Allocation is restored before anything is checked, so a failed expectation can't leave it
  // broken for TearDown or later tests. That is why the results are kept in variables.
  vq_set_alloc_fail_countdown(-1);
  EXPECT_EQ(4, table_status);
  EXPECT_EQ(4, error_status);
  EXPECT_EQ(4, init_status);
}

TEST_F(CallbackTest, ResultFileBecomesTheOutput) {
  std::string path = testing::TempDir() + "/dumpopts-result.sql";
  std::vector<char> value(path.begin(), path.end());
  value.push_back('\0');
  // Begins with standard output as the target, so the test can see that the option really replaced
  // it.
  g_dump.md_result_file = dump_file_stdout();
  ASSERT_EQ(OPTION_CONTINUE,
            dump_one_option('r', option("result-file"), value.data()));
  EXPECT_NE(dump_file_stdout(), g_dump.md_result_file);
  EXPECT_NE(nullptr, g_dump.md_result_file);
  // Releases the file before it is removed below, and must leave the pointer null so that the
  // second call, from TearDown, finds nothing to release.
  free_resources();
  EXPECT_EQ(nullptr, g_dump.md_result_file);
  remove(path.c_str());
}

// A null argument means the option came without a value. That asks for a prompt and leaves the
// password unset.
TEST_F(CallbackTest, PasswordWithoutValuePrompts) {
  EXPECT_EQ(OPTION_CONTINUE, dump_one_option('p', option("password"), nullptr));
  EXPECT_TRUE(g_dump.tty_password);
  EXPECT_EQ(nullptr, g_dump.opt_password);
}

}  // namespace
