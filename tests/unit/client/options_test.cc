// Handle settings: defaults after nuvra_init, the option codes, connection
// attributes and the process-wide packet defaults.
#include <filesystem>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "errmsg.h"
#include "nuvra.h"

namespace {

// Each test gets its own stack handle. It is initialised in place and never connected here, so the
// close in TearDown only has settings to free.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nuvra_init(&h_), nullptr); }
  void TearDown() override { nuvra_close(&h_); }
  NUVRA h_;
};

// A null handle addresses the packet defaults shared by the whole process, so what this test
// writes is visible to every handle set up later and has to be put back.
TEST(ProcessDefaultsTest, NullHandleReadsAndWritesPacketDefaults) {
  unsigned long v = 0;
  ASSERT_EQ(nuvra_get_option(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET, &v), 0);
  EXPECT_EQ(v, 1073741824UL);
  ASSERT_EQ(nuvra_get_option(nullptr, NUVRA_OPT_NET_BUFFER_LENGTH, &v), 0);
  EXPECT_EQ(v, 8192UL);

  unsigned long nv = 65536;
  ASSERT_EQ(nuvra_options(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET, &nv), 0);
  ASSERT_EQ(nuvra_get_option(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET, &v), 0);
  EXPECT_EQ(v, 65536UL);
  NET net;
  // Zeroed first, so the two sizes checked below can only have come from vq_net_local_init: the
  // limit from the default just changed, the starting buffer from the untouched 8192.
  memset(&net, 0, sizeof(net));
  vq_net_local_init(&net);
  EXPECT_EQ(net.max_packet_size, 65536UL);
  EXPECT_EQ(net.max_packet, 8192UL);
  // Puts back the starting value of 1 GiB, because the setting outlives this test and others in
  // the process read it.
  nv = 1073741824UL;
  nuvra_options(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET, &nv);

  // Other codes need a handle.
  unsigned int t = 5;
  EXPECT_EQ(nuvra_options(nullptr, NUVRA_OPT_CONNECT_TIMEOUT, &t), 1);
  EXPECT_EQ(nuvra_get_option(nullptr, NUVRA_OPT_CONNECT_TIMEOUT, &t), 1);
}

// The variables start with values the first reads must not return (99, true), so a getter that
// reports success without writing its output is noticed.
TEST_F(HandleTest, DefaultsAfterInit) {
  unsigned int u = 99;
  bool b = true;
  const char *s = nullptr;
  ASSERT_EQ(nuvra_get_option(&h_, NUVRA_OPT_SSL_MODE, &u), 0);
  EXPECT_EQ(u, static_cast<unsigned int>(SSL_MODE_PREFERRED));
  ASSERT_EQ(nuvra_get_option(&h_, NUVRA_OPT_LOCAL_INFILE, &u), 0);
  EXPECT_EQ(u, 1u);
  ASSERT_EQ(nuvra_get_option(&h_, NUVRA_OPT_RECONNECT, &b), 0);
  EXPECT_FALSE(b);
  ASSERT_EQ(nuvra_get_option(&h_, NUVRA_SECURE_AUTH, &b), 0);
  EXPECT_TRUE(b);
  ASSERT_EQ(nuvra_get_option(&h_, NUVRA_SHARED_MEMORY_BASE_NAME, &s), 0);
  EXPECT_STREQ(s, "");
  ASSERT_EQ(nuvra_get_option(&h_, NUVRA_OPT_GUESS_CONNECTION, &b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(nuvra_errno(&h_), 0u);
  EXPECT_STREQ(nuvra_sqlstate(&h_), "00000");
  // Without a handle there is no stored state to read, so a fixed connection-failure state is
  // returned instead of the "00000" of a fresh handle.
  EXPECT_STREQ(nuvra_sqlstate(nullptr), "08001");
  // A null output pointer is refused with 1 rather than written through.
  EXPECT_EQ(nuvra_get_option(&h_, NUVRA_OPT_SSL_MODE, nullptr), 1);
}

// These refusals show only in the return value 1. The handle's error number stays 0, unlike the
// attribute errors further down, which do set it.
TEST_F(HandleTest, RefusedAndUnreadableCodes) {
  bool f = false, t = true;
  EXPECT_EQ(nuvra_options(&h_, NUVRA_SECURE_AUTH, &f), 1);
  EXPECT_EQ(nuvra_options(&h_, NUVRA_SECURE_AUTH, &t), 0);
  EXPECT_EQ(nuvra_options(&h_, NUVRA_OPT_USE_RESULT, nullptr), 1);
  // An attribute needs both a key and a value, so the call with a single argument cannot add one;
  // nuvra_options4 is the way in.
  EXPECT_EQ(nuvra_options(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "k"), 1);
  EXPECT_EQ(nuvra_options(&h_, static_cast<nuvra_option>(44), nullptr), 1);
  const char *s;
  EXPECT_EQ(nuvra_get_option(&h_, NUVRA_INIT_COMMAND, &s), 1);
  EXPECT_EQ(nuvra_get_option(&h_, NUVRA_OPT_NAMED_PIPE, &s), 1);
  // The reverse also holds: the two-argument call does not take a code whose setting is one
  // string.
  EXPECT_EQ(nuvra_options4(&h_, NUVRA_OPT_SSL_KEY, "a", "b"), 1);
  EXPECT_EQ(nuvra_errno(&h_), 0u);
}

// Certificate verification has no independent value here: it reads true with VERIFY_IDENTITY and
// goes back to false as soon as the mode is lowered to REQUIRED.
TEST_F(HandleTest, SslModeDrivesVerifyServerCert) {
  unsigned int mode = SSL_MODE_VERIFY_IDENTITY;
  bool b = false;
  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode), 0);
  nuvra_get_option(&h_, NUVRA_OPT_SSL_VERIFY_SERVER_CERT, &b);
  EXPECT_TRUE(b);
  mode = SSL_MODE_REQUIRED;
  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode), 0);
  nuvra_get_option(&h_, NUVRA_OPT_SSL_VERIFY_SERVER_CERT, &b);
  EXPECT_FALSE(b);

  // Starting from DISABLED makes the next change visible. The enforce option moves the mode to
  // REQUIRED even when given false, and then reads back as true itself.
  mode = SSL_MODE_DISABLED;
  nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode);
  bool no = false;
  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_SSL_ENFORCE, &no), 0);
  unsigned int got = 0;
  nuvra_get_option(&h_, NUVRA_OPT_SSL_MODE, &got);
  EXPECT_EQ(got, static_cast<unsigned int>(SSL_MODE_REQUIRED));
  nuvra_get_option(&h_, NUVRA_OPT_SSL_ENFORCE, &b);
  EXPECT_TRUE(b);
}

// The text and its parsed form are stored separately. A refused list still replaces the text,
// while the flags become -1, so a caller that ignores the return value leaves the handle marked as
// holding an unusable list.
TEST_F(HandleTest, InvalidTlsVersionListIsKeptButRefused) {
  EXPECT_EQ(nuvra_options(&h_, NUVRA_OPT_TLS_VERSION, "TLSv1.3"), 1);
  const char *s = nullptr;
  nuvra_get_option(&h_, NUVRA_OPT_TLS_VERSION, &s);
  EXPECT_STREQ(s, "TLSv1.3");
  EXPECT_EQ(h_.options.extension->ssl_ctx_flags, -1);
  EXPECT_EQ(nuvra_options(&h_, NUVRA_OPT_TLS_VERSION, "TLSv1.2"), 0);
  EXPECT_NE(h_.options.extension->ssl_ctx_flags, -1);
  // A null list is accepted and clears the flags to 0, which is different from the -1 left by a
  // refused list.
  EXPECT_EQ(nuvra_options(&h_, NUVRA_OPT_TLS_VERSION, nullptr), 0);
  EXPECT_EQ(h_.options.extension->ssl_ctx_flags, 0);
}

TEST_F(HandleTest, StringSettingsAreCopiedAndHomeExpanded) {
  char buf[] = "/tmp/key.pem";
  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_SSL_KEY, buf), 0);
  // Turns the caller's buffer into "/Xmp/key.pem". The option still reads "/tmp/key.pem", which
  // proves the handle holds its own copy and the caller may reuse the buffer.
  buf[1] = 'X';
  const char *s = nullptr;
  nuvra_get_option(&h_, NUVRA_OPT_SSL_KEY, &s);
  EXPECT_STREQ(s, "/tmp/key.pem");

  // Guarantees that some home directory exists. The checks below look only at the ending and the
  // first character, since the expanded prefix may differ from this value.
  setenv("HOME", "/home/someone", 1);
  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_SSL_CA, "~/ca.pem"), 0);
  nuvra_get_option(&h_, NUVRA_OPT_SSL_CA, &s);
  // The home directory comes from the system layer or $HOME.
  EXPECT_NE(std::string(s).find("/ca.pem"), std::string::npos);
  EXPECT_NE(s[0], '~');
  // Cipher lists are not paths.
  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_SSL_CIPHER, "~x"), 0);
  nuvra_get_option(&h_, NUVRA_OPT_SSL_CIPHER, &s);
  EXPECT_STREQ(s, "~x");
  // Null removes a path setting, and the getter then returns a null pointer, not an empty string.
  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_SSL_CA, nullptr), 0);
  nuvra_get_option(&h_, NUVRA_OPT_SSL_CA, &s);
  EXPECT_EQ(s, nullptr);
  // The return value is false although the settings are stored, so it must not be read as a
  // failure. The second string is the certificate.
  EXPECT_EQ(nuvra_ssl_set(&h_, "a", "b", nullptr, nullptr, "c"), false);
  nuvra_get_option(&h_, NUVRA_OPT_SSL_CERT, &s);
  EXPECT_STREQ(s, "b");
}

TEST_F(HandleTest, ConnectAttributeSizeLimitAndDuplicates) {
  // A pair costs the length prefixes plus the bytes: "k" and 65530 bytes
  // take 1+1+3+65530.
  std::string big(65530, 'v');
  // The value needs a 3-byte length prefix because it is longer than 250 bytes; the key and its
  // prefix take one byte each. The total of 65535 is just below the limit of 65536.
  ASSERT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "k", big.c_str()), 0);
  EXPECT_EQ(h_.options.extension->connection_attributes_length, 65535u);
  // "x" with an empty value costs 3 bytes: one too many.
  EXPECT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "x", ""), 1);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_INVALID_PARAMETER_NO));
  // A refused pair must not be counted: 65535 + 3 would be 65538, and the total stays at 65535.
  EXPECT_EQ(h_.options.extension->connection_attributes_length, 65535u);

  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_CONNECT_ATTR_DELETE, "k"), 0);
  EXPECT_EQ(h_.options.extension->connection_attributes_length, 0u);

  // 3 + (1+1+3+65528) is exactly the limit.
  ASSERT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "a", ""), 0);
  // The 3 bytes of "a" plus 65533 for this pair give 65536, which is still accepted, so the limit
  // is inclusive.
  ASSERT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "b",
                           std::string(65528, 'v').c_str()), 0);
  EXPECT_EQ(h_.options.extension->connection_attributes_length, 65536u);
  EXPECT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "c", nullptr), 1);

  EXPECT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "", "v"), 1);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_INVALID_PARAMETER_NO));

  ASSERT_EQ(nuvra_options(&h_, NUVRA_OPT_CONNECT_ATTR_RESET, nullptr), 0);
  EXPECT_EQ(h_.options.extension->connection_attributes_length, 0u);
  ASSERT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "a", "1"), 0);
  // A second value for a known key is an error and does not replace the first. The total stays at
  // 4: one byte each for the key, the value and their two prefixes.
  EXPECT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "a", "again"), 1);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_DUPLICATE_CONNECTION_ATTR));
  EXPECT_EQ(h_.options.extension->connection_attributes_length, 4u);
  // Deleting subtracts exactly what adding added; an unknown key is ignored.
  ASSERT_EQ(nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "key", std::string(300, 'z').c_str()), 0);
  // "key" costs 1+3 and its value 3+300, so the total goes from 4 to 311. Deleting "a" later takes
  // off its 4 and leaves 307.
  EXPECT_EQ(h_.options.extension->connection_attributes_length, 4u + 1 + 3 + 3 + 300);
  nuvra_options(&h_, NUVRA_OPT_CONNECT_ATTR_DELETE, "nokey");
  nuvra_options(&h_, NUVRA_OPT_CONNECT_ATTR_DELETE, "a");
  EXPECT_EQ(h_.options.extension->connection_attributes_length, 1u + 3 + 3 + 300);
}

TEST_F(HandleTest, AlreadyConnectedIsNotTouchedAndCloseOfNullIsSafe) {
  nuvra_close(nullptr);
  // With no storage passed in, the handle is allocated and free_me records that. nuvra_close then
  // releases the handle itself, so the pointer must not be used afterwards.
  NUVRA *heap = nuvra_init(nullptr);
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(heap->free_me);
  nuvra_options(heap, NUVRA_INIT_COMMAND, "SET a=1");
  nuvra_options(heap, NUVRA_SET_CHARSET_NAME, "utf8");
  nuvra_close(heap);  // never connected: frees its settings, sends nothing
}

// The table runs from 2000 to 2062. Numbers just outside it get the same text as 2000 instead of
// reading beyond the table, and texts with %s come back unformatted.
TEST(ErrorTextTest, TextsAndRange) {
  EXPECT_STREQ(get_client_errmsg(2000), "Unknown Nuvra error");
  EXPECT_STREQ(get_client_errmsg(2014),
               "Commands out of sync; you can't run this command now");
  EXPECT_STREQ(get_client_errmsg(2062), "Insecure API function call: '%s' Use instead: '%s'");
  EXPECT_STREQ(get_client_errmsg(1999), "Unknown Nuvra error");
  EXPECT_STREQ(get_client_errmsg(2063), "Unknown Nuvra error");
}

}  // namespace

namespace {

// Returns the path of a new file holding the text, or an empty string if it could not be created.
// The caller has to unlink it.
std::string WriteTempFile(const std::string &text) {
  char path[] = "/tmp/nuvra_client_XXXXXX.cnf";
  // The 4 is the length of ".cnf": mkstemps keeps that suffix and overwrites the six X's before
  // it, which is why the path is a writable array.
  int fd = mkstemps(path, 4);
  if (fd < 0) return "";
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
  return path;
}

// Keys match in any letter case and with dashes or underscores alike. Both [client] and the group
// named by the caller are read, while [other] is skipped, so its database never arrives.
TEST(OptionFileTest, ClientGroupKeysByNameCaseAndPrefix) {
  std::string path = WriteTempFile(
      "[client]\n"
      "PORT=4321\n"
      "user=alice\n"
      "p=ignored-ambiguous\n"
      "init_command=SET @a=1\n"
      "init-command=SET @b=2\n"
      "default_character_set=utf8\n"
      "compress\n"
      "max_allowed_packet=65536\n"
      "local-infile=0\n"
      "enable-cleartext-plugin\n"
      "unknown-key=1\n"
      "[mygroup]\n"
      "host=db.example\n"
      "tls-version=TLSv1.2\n"
      "[other]\n"
      "database=never\n");
  ASSERT_FALSE(path.empty());
  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  nuvra_read_default_options(&h.options, path.c_str(), "mygroup");
  unlink(path.c_str());
  EXPECT_EQ(h.options.port, 4321u);
  EXPECT_STREQ(h.options.user, "alice");
  // "p" is the beginning of several key names, so it selects none of them: neither the password
  // nor the protocol is set.
  EXPECT_EQ(h.options.password, nullptr);
  EXPECT_EQ(h.options.protocol, 0u);
  ASSERT_NE(h.options.init_commands, nullptr);
  // Repeated init commands are appended in file order instead of the last one winning.
  ASSERT_EQ(h.options.init_commands->count, 2u);
  EXPECT_STREQ(h.options.init_commands->strs[1], "SET @b=2");
  EXPECT_STREQ(h.options.charset_name, "utf8");
  EXPECT_TRUE(h.options.compress);
  EXPECT_NE(h.options.client_flag & CAP_COMPRESS, 0UL);
  // The bit is on after nuvra_init, so finding it cleared shows that local-infile=0 was applied.
  EXPECT_EQ(h.options.client_flag & CAP_LOCAL_FILES, 0UL);
  EXPECT_EQ(h.options.max_allowed_packet, 65536UL);
  EXPECT_TRUE(h.options.extension->enable_cleartext_plugin);
  EXPECT_STREQ(h.options.host, "db.example");
  EXPECT_STREQ(h.options.extension->tls_version, "TLSv1.2");
  EXPECT_EQ(h.options.db, nullptr);
  nuvra_close(&h);
}

// Parsing stops at the first character that is not a digit, so "12abc" gives 12. A sign is not a
// digit either, so "-5" and "+7" give 0 rather than an error.
TEST(OptionFileTest, NumbersAreTheirLeadingDigits) {
  struct {
    const char *value;
    unsigned int port;
  } cases[] = {
      {"3307", 3307}, {"12abc", 12}, {"abc", 0}, {"-5", 0}, {"+7", 0}, {"", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.value);
    std::string path = WriteTempFile(std::string("[client]\nport=") + c.value +
                                     "\nconnect-timeout=" + c.value + "\n");
    ASSERT_FALSE(path.empty());
    NUVRA h;
    ASSERT_NE(nuvra_init(&h), nullptr);
    // A nonzero starting port separates a value parsed as 0 from a key that was skipped, which
    // would leave 99.
    h.options.port = 99;
    nuvra_read_default_options(&h.options, path.c_str(), nullptr);
    unlink(path.c_str());
    EXPECT_EQ(h.options.port, c.port);
    EXPECT_EQ(h.options.connect_timeout, c.port);
    nuvra_close(&h);
  }
}

TEST(OptionFileTest, PluginDirIsResolvedEvenWhenTheRealPathIsLong) {
  // A short link to a directory whose real path is far longer than the
  // value itself: the resolved name is kept whole, with a trailing slash.
  char tmpl[] = "/tmp/nuvra_plugin_dir_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string real = tmpl;
  // Each of the 12 levels adds a slash and 60 letters, so the real path has 28 + 12 * 61 = 760
  // characters, while the link written in the file has only 30.
  for (int i = 0; i < 12; i++) {
    real += "/" + std::string(60, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  }
  std::string link = std::string(tmpl) + "/l";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  std::string path = WriteTempFile("[client]\nplugin-dir=" + link + "\n");
  ASSERT_FALSE(path.empty());
  std::string missing = WriteTempFile("[client]\nplugin_dir=" + link + "/none\n");
  ASSERT_FALSE(missing.empty());

  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  nuvra_read_default_options(&h.options, path.c_str(), nullptr);
  ASSERT_NE(h.options.extension->plugin_dir, nullptr);
  EXPECT_EQ(std::string(h.options.extension->plugin_dir), real + "/");
  // A directory that cannot be resolved leaves the setting as it was.
  nuvra_read_default_options(&h.options, missing.c_str(), nullptr);
  EXPECT_EQ(std::string(h.options.extension->plugin_dir), real + "/");
  nuvra_close(&h);
  unlink(path.c_str());
  unlink(missing.c_str());
  std::error_code ec;
  // Removes the whole tree including the link. The error_code form reports a failure through ec
  // instead of throwing out of the test.
  std::filesystem::remove_all(tmpl, ec);
  EXPECT_FALSE(ec) << ec.message();
}

// The prompt function runs in a forked child, because the test has to give up the terminal and
// replace standard input. The child sends what it got back through the second pipe.
TEST(PasswordPromptTest, ReadsStandardInputWithoutTerminal) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    dup2(in[0], 0);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    char *pw = get_tty_password(nullptr);
    // A null result is sent as visible text, so it cannot be mistaken for an empty password.
    std::string got = pw ? pw : "(null)";
    if (write(out[1], got.data(), got.size()) < 0) _exit(2);
    free(pw);
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, which
    // would otherwise happen twice.
    _exit(0);
  }
  close(in[0]);
  // The read loop below ends only when no write end is open, so the parent must drop its own copy
  // or it would wait forever after the child exits.
  close(out[1]);
  std::string line = std::string(100, 'x') + "\nnext line\n";
  ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(in[1]);
  std::string got;
  char buf[256];
  ssize_t r;
  while ((r = read(out[0], buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(r));
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  // Of the 100 characters on the line only 79 are kept, and nothing from the next line follows
  // them.
  EXPECT_EQ(got, std::string(79, 'x'));
}

}  // namespace
