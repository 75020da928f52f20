/*
 * Feeds command lines through the fixture's parse(), which runs the real get_options, and then
 * inspects the shared g_dump, the return status, the remaining argv and the argument texts. Most
 * behaviour sits in one table of cases, walked by a single test that resets the settings before
 * each row. The tests after it cover what the table can't express: leftover positional names, the
 * usage text on stdout, and passwords being overwritten in the argument vector. Since g_dump is
 * global, a row only means something if the state was reset before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_priv.h"
#include "dump_settings.h"
#include "dumpopts_fixture.h"
#include "m_ctype.h"
#include "options.h"
#include "vq_getopt.h"

namespace {

using Check = std::function<void(const dump_settings &)>;

// One command line with its expected outcome. status is what get_options must return, and check
// looks at the settings only when that is 0. A null check means the status alone matters.
struct ParseCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  Check check;
};

// The eight settings --opt and --skip-opt switch together.
void expect_opt_group(const dump_settings &d, bool on) {
  EXPECT_EQ(on, d.opt_add_drop_table);
  EXPECT_EQ(on, d.opt_add_locks);
  EXPECT_EQ(on, d.opt_create_options);
  EXPECT_EQ(on, d.opt_quick);
  EXPECT_EQ(on, d.opt_extended_insert);
  EXPECT_EQ(on, d.opt_lock_tables);
  EXPECT_EQ(on, d.opt_set_charset);
  EXPECT_EQ(on, d.opt_disable_keys);
}

// Copies the dynamic array into a vector so that one comparison covers length, order and values
// together.
std::vector<uint32_t> ignored_errors(const dump_settings &d) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < d.ignore_error.elements; ++i)
    v.push_back(*dynamic_element(&d.ignore_error, i, uint32_t *));
  return v;
}

// Argument order within a row is part of the test, because several options override each other by
// position while others are settled only after the whole line is read. Rows that expect a
// rejection carry the status and no check.
const ParseCase kParseCases[] = {
    {"defaults", {"db"}, 0,
     [](const dump_settings &d) {
       // The whole group is on although no --opt was given, so rows below that find a member off
       // show an effect of their own options.
       expect_opt_group(d, true);
       EXPECT_TRUE(d.opt_comments);
       EXPECT_TRUE(d.opt_quote_names);
       EXPECT_TRUE(d.opt_triggers);
       EXPECT_TRUE(d.opt_tz_utc);
       EXPECT_TRUE(d.opt_dump_date);
       // 24 * 1048576, that is 24M.
       EXPECT_EQ(25165824u, d.opt_max_allowed_packet);
       EXPECT_EQ(1046528u, d.opt_net_buffer_length);  // rounded to the block
       EXPECT_EQ(unsigned(SET_GTID_PURGED_AUTO), d.opt_set_gtid_purged_mode);
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_PREFERRED), d.opt_ssl_mode);
       EXPECT_STREQ("utf8", d.default_charset);
       EXPECT_FALSE(d.tty_password);
       // A null password with tty_password off is the state when no password option was given; an
       // empty string means something else, see the skip-password row.
       EXPECT_EQ(nullptr, d.opt_password);
     }},
    {"opt then compact", {"--opt", "--compact", "db"}, 0,
     [](const dump_settings &d) {
       // --compact turns off five settings: four members of the --opt group and the comments. The
       // other four members of the group stay on, which the last four checks pin down.
       EXPECT_FALSE(d.opt_add_locks);
       EXPECT_FALSE(d.opt_disable_keys);
       EXPECT_FALSE(d.opt_add_drop_table);
       EXPECT_FALSE(d.opt_set_charset);
       EXPECT_FALSE(d.opt_comments);
       EXPECT_TRUE(d.opt_lock_tables);
       EXPECT_TRUE(d.opt_quick);
       EXPECT_TRUE(d.opt_extended_insert);
       EXPECT_TRUE(d.opt_create_options);
     }},
    {"compact then opt", {"--compact", "--opt", "db"}, 0,
     [](const dump_settings &d) {
       // The later --opt restores its eight settings, but comments are not one of them, so the
       // effect of --compact on comments remains.
       expect_opt_group(d, true);
       EXPECT_FALSE(d.opt_comments);
     }},
    {"skip-compact changes nothing", {"--skip-compact", "db"}, 0,
     [](const dump_settings &d) {
       // The negated form must not act as the reverse of --compact or as --compact itself; the
       // defaults stay.
       expect_opt_group(d, true);
       EXPECT_TRUE(d.opt_comments);
     }},
    {"skip-opt", {"--skip-opt", "db"}, 0,
     [](const dump_settings &d) { expect_opt_group(d, false); }},
    {"skip-opt then opt", {"--skip-opt", "--opt", "db"}, 0,
     [](const dump_settings &d) { expect_opt_group(d, true); }},
    {"no-set-names", {"-N", "db"}, 0,
     [](const dump_settings &d) { EXPECT_FALSE(d.opt_set_charset); }},
    {"tables overrides databases", {"-B", "--tables", "db", "t1"}, 0,
     [](const dump_settings &d) { EXPECT_FALSE(d.opt_databases); }},
    {"master-data alone", {"--master-data", "db"}, 0,
     [](const dump_settings &d) {
       // Without a value the option stores 1. It also implies the lock over all tables, and that
       // in turn clears opt_lock_tables, which is on by default.
       EXPECT_EQ(1u, d.opt_master_data);
       EXPECT_TRUE(d.opt_lock_all_tables);
       EXPECT_FALSE(d.opt_lock_tables);
     }},
    {"master-data above 2", {"--master-data=5", "db"}, 0,
     [](const dump_settings &d) { EXPECT_EQ(2u, d.opt_master_data); }},
    {"skip-master-data", {"--master-data=2", "--skip-master-data", "db"}, 0,
     [](const dump_settings &d) {
       // The later negation takes 2 back to 0 before the implied settings are worked out, so no
       // global lock appears and opt_lock_tables keeps its default.
       EXPECT_EQ(0u, d.opt_master_data);
       EXPECT_FALSE(d.opt_lock_all_tables);
       EXPECT_TRUE(d.opt_lock_tables);
     }},
    {"dump-slave alone", {"--dump-slave", "db"}, 0,
     [](const dump_settings &d) {
       EXPECT_EQ(1u, d.opt_dump_slave);
       EXPECT_TRUE(d.opt_lock_all_tables);
     }},
    {"dump-slave beats master-data", {"--dump-slave=2", "--master-data=1", "db"}, 0,
     [](const dump_settings &d) {
       // The two options exclude each other and --dump-slave wins, so the explicit --master-data=1
       // ends as 0. The global lock is still implied, now by --dump-slave.
       EXPECT_EQ(2u, d.opt_dump_slave);
       EXPECT_EQ(0u, d.opt_master_data);
       EXPECT_TRUE(d.opt_lock_all_tables);
     }},
    {"dump-slave clears lock-all-tables under single-transaction",
     {"--dump-slave", "--single-transaction", "--lock-all-tables", "db"}, 0,
     [](const dump_settings &d) {
       // --single-transaction with --lock-all-tables is normally rejected, as a row below expects.
       // With --dump-slave present the lock is cleared instead and the parse succeeds.
       EXPECT_FALSE(d.opt_lock_all_tables);
       EXPECT_FALSE(d.opt_lock_tables);
       EXPECT_EQ(1u, d.opt_dump_slave);
     }},
    {"delete-master-logs implies master-data 2", {"--delete-master-logs", "db"}, 0,
     [](const dump_settings &d) {
       // Deleting the logs needs the coordinates, so the mode becomes 2 though --master-data was
       // never given, and the lock follows from that.
       EXPECT_EQ(2u, d.opt_master_data);
       EXPECT_TRUE(d.opt_lock_all_tables);
     }},
    {"single-transaction with master-data",
     {"--single-transaction", "--master-data", "db"}, 0,
     [](const dump_settings &d) {
       // --master-data alone would take the global lock; inside a single transaction neither kind
       // of lock is left on.
       EXPECT_FALSE(d.opt_lock_all_tables);
       EXPECT_FALSE(d.opt_lock_tables);
     }},
    {"single-transaction and lock-all-tables",
     {"--single-transaction", "-x", "db"}, 1, nullptr},
    {"ignore-table keys compare without case", {"--ignore-table=DB1.T1", "db"}, 0,
     [](const dump_settings &d) {
       // The key was stored from DB1.T1 and is looked up in lower case. Lengths are passed
       // explicitly and leave out the terminator: "db1.t1" is 6 bytes.
       EXPECT_NE(nullptr, vq_hash_search(&d.ignore_table, "db1.t1", 6));
       // This entry and the next were not on the command line, so they show that start-up puts
       // some tables on the list itself.
       EXPECT_NE(nullptr, vq_hash_search(&d.ignore_table, "nuvra.schema", 12));
       EXPECT_NE(nullptr, vq_hash_search(&d.ignore_table, "NUVRA.SLOW_LOG", 14));
       EXPECT_EQ(nullptr, vq_hash_search(&d.ignore_table, "db1.t2", 6));
     }},
    {"ignore-error keeps non-zero numbers", {"--ignore-error=1064,abc,0,1146", "db"}, 0,
     [](const dump_settings &d) {
       // "abc" and "0" give no usable number and are dropped without failing the parse; the order
       // of the rest is kept. The raw text stays as typed.
       EXPECT_EQ((std::vector<uint32_t>{1064, 1146}), ignored_errors(d));
       EXPECT_STREQ("1064,abc,0,1146", d.opt_ignore_error);
     }},
    {"ignore-error replaces the list",
     {"--ignore-error=1064,1146", "--ignore-error=1050", "db"}, 0,
     [](const dump_settings &d) {
       // A second --ignore-error starts the list again, so 1064 and 1146 are gone rather than
       // joined by 1050.
       EXPECT_EQ((std::vector<uint32_t>{1050}), ignored_errors(d));
     }},
    {"set-gtid-purged=on", {"--set-gtid-purged=on", "db"}, 0,
     [](const dump_settings &d) {
       EXPECT_EQ(unsigned(SET_GTID_PURGED_ON), d.opt_set_gtid_purged_mode);
     }},
    {"set-gtid-purged prefix", {"--set-gtid-purged=of", "db"}, 0,
     [](const dump_settings &d) {
       // "of" is enough to tell OFF from ON, and case does not matter.
       EXPECT_EQ(unsigned(SET_GTID_PURGED_OFF), d.opt_set_gtid_purged_mode);
     }},
    {"set-gtid-purged without value keeps the mode",
     {"--set-gtid-purged=OFF", "--set-gtid-purged", "db"}, 0,
     [](const dump_settings &d) {
       // With no value there is nothing to convert, so the earlier OFF stands instead of falling
       // back to AUTO.
       EXPECT_EQ(unsigned(SET_GTID_PURGED_OFF), d.opt_set_gtid_purged_mode);
     }},
    {"protocol", {"--protocol=socket", "db"}, 0,
     [](const dump_settings &d) { EXPECT_EQ(2u, d.opt_protocol); }},
    {"ssl-mode then ssl-ca", {"--ssl-mode=REQUIRED", "--ssl-ca=ca.pem", "db"}, 0,
     [](const dump_settings &d) {
       // An explicit mode outranks what --ssl-ca implies. The next row has the same --ssl-ca
       // without a mode and ends at VERIFY_CA.
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_REQUIRED), d.opt_ssl_mode);
       EXPECT_TRUE(d.ssl_mode_set_explicitly);
     }},
    {"ssl-ca alone", {"--ssl-ca=ca.pem", "db"}, 0,
     [](const dump_settings &d) {
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_VERIFY_CA), d.opt_ssl_mode);
       EXPECT_STREQ("ca.pem", d.opt_ssl_ca);
     }},
    {"ssl-capath alone", {"--ssl-capath=/etc/ca", "db"}, 0,
     [](const dump_settings &d) {
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_VERIFY_CA), d.opt_ssl_mode);
     }},
    {"skip-ssl", {"--skip-ssl", "db"}, 0,
     [](const dump_settings &d) {
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_DISABLED), d.opt_ssl_mode);
     }},
    {"ssl", {"--ssl", "db"}, 0,
     [](const dump_settings &d) {
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_REQUIRED), d.opt_ssl_mode);
     }},
    {"ssl keeps a stricter mode", {"--ssl-mode=VERIFY_CA", "--ssl", "db"}, 0,
     [](const dump_settings &d) {
       // --ssl only raises the mode: it lifts the default PREFERRED to REQUIRED but leaves
       // VERIFY_CA alone.
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_VERIFY_CA), d.opt_ssl_mode);
     }},
    {"ssl-verify-server-cert", {"--ssl-verify-server-cert", "db"}, 0,
     [](const dump_settings &d) {
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_VERIFY_IDENTITY), d.opt_ssl_mode);
     }},
    {"skip-ssl-verify-server-cert lowers to VERIFY_CA",
     {"--ssl-mode=VERIFY_IDENTITY", "--skip-ssl-verify-server-cert", "db"}, 0,
     [](const dump_settings &d) {
       // Dropping the identity check goes down one step, so the certificate authority is still
       // verified.
       EXPECT_EQ(unsigned(DUMP_SSL_MODE_VERIFY_CA), d.opt_ssl_mode);
     }},
    {"xml", {"--xml", "db"}, 0,
     [](const dump_settings &d) {
       // Five settings that shape the SQL text go off with XML, while table locking is unaffected.
       EXPECT_TRUE(d.opt_xml);
       EXPECT_FALSE(d.opt_comments);
       EXPECT_FALSE(d.opt_extended_insert);
       EXPECT_FALSE(d.opt_add_drop_table);
       EXPECT_FALSE(d.opt_add_locks);
       EXPECT_FALSE(d.opt_disable_keys);
       EXPECT_TRUE(d.opt_lock_tables);
     }},
    {"xml with explicit comments", {"-X", "--comments", "db"}, 0,
     [](const dump_settings &d) { EXPECT_TRUE(d.opt_comments); }},
    {"xml with skip-comments before it", {"--skip-comments", "--xml", "db"}, 0,
     [](const dump_settings &d) {
       // The negated form counts as use of the option too: the flag is set although the value is
       // off.
       EXPECT_FALSE(d.opt_comments);
       EXPECT_TRUE(d.opt_comments_used);
     }},
    {"tab turns disable-keys off", {"--tab=/tmp", "db"}, 0,
     [](const dump_settings &d) {
       EXPECT_FALSE(d.opt_disable_keys);
       EXPECT_STREQ("/tmp", d.opt_tab);
     }},
    {"packet sizes", {"--max-allowed-packet=16M", "--net_buffer_length=5000", "db"}, 0,
     [](const dump_settings &d) {
       // 16M is 16 * 1048576 and is stored unchanged, while 5000 is rounded down to 4096. The
       // second name is spelt with underscores, which must work as well as hyphens.
       EXPECT_EQ(16777216u, d.opt_max_allowed_packet);
       EXPECT_EQ(4096u, d.opt_net_buffer_length);
     }},
    {"enable_cleartext_plugin noted", {"--skip-enable-cleartext-plugin", "db"}, 0,
     [](const dump_settings &d) {
       // The flag separates "turned off by the user" from "not mentioned", which the value alone
       // can't do.
       EXPECT_TRUE(d.using_opt_enable_cleartext_plugin);
       EXPECT_FALSE(d.opt_enable_cleartext_plugin);
     }},
    {"skip-password", {"--skip-password", "db"}, 0,
     [](const dump_settings &d) {
       // An empty string, not null, stands for an explicit empty password, and no prompt is
       // requested.
       ASSERT_NE(nullptr, d.opt_password);
       EXPECT_STREQ("", d.opt_password);
       EXPECT_FALSE(d.tty_password);
     }},
    {"character-sets-dir", {"--character-sets-dir=/nonexistent/cs", "db"}, 0,
     [](const dump_settings &) { EXPECT_STREQ("/nonexistent/cs", charsets_dir); }},
    {"unknown character set", {"--default-character-set=nosuchset", "db"}, 1, nullptr},
    {"all-databases with a name", {"--all-databases", "db1"}, 1, nullptr},
    {"no name", {}, 1, nullptr},
    {"all-databases alone", {"-A"}, 0, nullptr},
    {"disabled debug option", {"--debug-info", "db"}, 12, nullptr},
    {"unknown option", {"--no-such-option", "db"}, 2, nullptr},
    {"unknown variable", {"--no-such-option=1", "db"}, 7, nullptr},
    {"value for an action option", {"--opt=1", "db"}, 4, nullptr},
    {"missing value", {"db", "--user"}, 5, nullptr},
};

using ParseTest = DumpOptionsTest;

TEST_F(ParseTest, SettingsAfterParsing) {
  for (const ParseCase &c : kParseCases) {
    SCOPED_TRACE(c.name);
    // The framework calls SetUp once per test, not once per row, so it is repeated here to keep
    // one row's settings out of the next.
    SetUp();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = parse(c.args);
    // Both captures must end before the next row, because the framework aborts when a capture
    // starts while another is active. The texts are discarded; only status and settings count
    // here.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.status, status);
    if (status == 0 && c.check) c.check(g_dump);
  }
}

TEST_F(ParseTest, PositionalArgumentsRemain) {
  ASSERT_EQ(0, parse({"-B", "db1", "--verbose", "db2", "--", "-db3"}));
  // The program name, the options and the "--" are all gone from the count. After "--" even "-db3"
  // is taken as a name.
  ASSERT_EQ(3, argc_);
  EXPECT_STREQ("db1", argv_[0]);
  EXPECT_STREQ("db2", argv_[1]);
  EXPECT_STREQ("-db3", argv_[2]);
  EXPECT_EQ(nullptr, argv_[3]);
  EXPECT_TRUE(g_dump.opt_verbose);
}

TEST_F(ParseTest, ShortUsageGoesToStdout) {
  testing::internal::CaptureStdout();
  // A name together with --all-databases is a usage error, so the short usage is printed and 1
  // returned.
  EXPECT_EQ(1, parse({"--all-databases", "db1"}));
  EXPECT_EQ(
      "Usage: nuvradump [OPTIONS] database [tables]\n"
      "OR     nuvradump [OPTIONS] --databases [OPTIONS] DB1 [DB2 DB3...]\n"
      "OR     nuvradump [OPTIONS] --all-databases [OPTIONS]\n"
      "For more options, use nuvradump --help\n",
      testing::internal::GetCapturedStdout());
}

// A password on the command line must not stay readable in the argument
// vector, where any local user can see it.
TEST_F(ParseTest, PasswordIsMaskedInTheCommandLine) {
  // The mask is a single x whatever the length, so it does not reveal how long the password was.
  // In -vpsecret only the text after p is replaced, and the bundled v stays.
  struct {
    const char *arg;
    const char *masked;
  } cases[] = {
      {"--password=secret", "--password=x"},
      {"--password=s", "--password=x"},
      {"-psecret", "-px"},
      {"-vpsecret", "-vpx"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    SetUp();
    testing::internal::CaptureStderr();
    int status = parse({c.arg, "db"});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, status);
    ASSERT_NE(nullptr, g_dump.opt_password);
    // Picks the expected password from the last character: only "--password=s" ends in s, the
    // others end in t. The full value must survive the masking, so it can't be a pointer into the
    // overwritten argument.
    EXPECT_EQ(c.arg[strlen(c.arg) - 1] == 's' ? "s" : "secret",
              std::string(g_dump.opt_password));
    // Index 2 is the first test argument; 0 is the program name and 1 is --no-defaults.
    EXPECT_STREQ(c.masked, cmdline(2).c_str());
    // A warning on standard error is acceptable, but it must not quote the password.
    EXPECT_EQ(std::string::npos, err.find("secret"));
    EXPECT_FALSE(g_dump.tty_password);
  }
}

TEST_F(ParseTest, LaterPasswordReplacesEarlier) {
  testing::internal::CaptureStderr();
  int status = parse({"--password=first", "-psecond", "db"});
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(0, status);
  EXPECT_STREQ("second", g_dump.opt_password);
  // The replaced password is masked as well, not just the one that is used.
  EXPECT_STREQ("--password=x", cmdline(2).c_str());
  EXPECT_STREQ("-px", cmdline(3).c_str());
}

}  // namespace
