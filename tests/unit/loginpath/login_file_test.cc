// The login-path file: its name, its AES records, how vq_load_defaults reads
// it after the option files, and nuvradump logging in with what it holds.

#include <filesystem>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../client/test_server.h"
#include "../defaults/defaults_fixture.h"
#include "program_run.h"
#include "reference_writer.h"
#include "vq_aes.h"

namespace {

using Args = std::vector<std::string>;

// ---------------------------------------------------------------------------
// AES routines.

TEST(VqAes, KeyIsFoldedIntoTheModesKeySize) {
  // Last four bytes equal to the first four cancel out.
  Bytes file_key = "ABCDefghijklmnopABCD";
  unsigned char key[32];
  // The marker tells bytes the call never touched from bytes it set to zero.
  std::memset(key, 0xee, sizeof(key));
  // Twenty key bytes go into sixteen, so the input wraps: byte 16 is XORed onto byte 0, byte 17
  // onto byte 1, and so on. 'A' ^ 'A' is 0, which gives four zero bytes followed by the untouched
  // "efghijklmnop".
  vq_aes_create_key(reinterpret_cast<const unsigned char *>(file_key.data()), 20, key,
                    vq_aes_128_ecb);
  EXPECT_EQ(Bytes(reinterpret_cast<char *>(key), 16), Bytes(4, '\0') + "efghijklmnop");
  EXPECT_EQ(key[16], 0xee) << "nothing beyond the key size is written";

  // With 32 bytes of room nothing wraps, and the 12 bytes past the input must be zero. The buffer
  // still holds the first result and the 0xee marker, so this also shows that the key is cleared
  // before folding.
  vq_aes_create_key(reinterpret_cast<const unsigned char *>(file_key.data()), 20, key,
                    vq_aes_256_ecb);
  EXPECT_EQ(Bytes(reinterpret_cast<char *>(key), 32), file_key + Bytes(12, '\0'));
  EXPECT_EQ(vq_aes_key_size(vq_aes_192_cfb8), 24u);
  // 18 is not one of the known modes; its key size of 0 marks it as unknown.
  EXPECT_EQ(vq_aes_key_size(static_cast<vq_aes_opmode>(18)), 0u);
}

// OpenSSL's ciphers encrypt and vq_aes_decrypt decrypts, so a mode mapped to the wrong cipher or a
// key folded differently shows up as a wrong length or text.
TEST(VqAes, DecryptsEveryModeFamily) {
  const Bytes key20 = kFileKey;
  const unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  // 28 bytes: ECB and CBC pad this to 32, while the CFB and OFB modes keep the ciphertext at 28.
  const Bytes plain = "user=alice\npassword=se cret\n";  // not a block multiple
  struct Case {
    vq_aes_opmode mode;
    const EVP_CIPHER *cipher;
    unsigned key_size;
  } cases[] = {
      {vq_aes_128_ecb, EVP_aes_128_ecb(), 16},     {vq_aes_256_ecb, EVP_aes_256_ecb(), 32},
      {vq_aes_192_cbc, EVP_aes_192_cbc(), 24},     {vq_aes_128_cfb1, EVP_aes_128_cfb1(), 16},
      {vq_aes_256_cfb8, EVP_aes_256_cfb8(), 32},   {vq_aes_128_cfb128, EVP_aes_128_cfb128(), 16},
      {vq_aes_192_ofb, EVP_aes_192_ofb(), 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Bytes key(c.key_size, '\0');
    // Folds the key without the help of vq_aes_create_key, so an error there cannot cancel itself
    // out. For a 16-byte key, byte 16 lands on byte 0; for 24 or 32 bytes each input byte has its
    // own place and the rest stays zero.
    for (size_t i = 0; i < key20.size(); i++) key[i % c.key_size] ^= key20[i];
    Bytes ct = Encrypt(c.cipher, key, plain, iv);
    // One spare block, so the decryption has room beyond the length of the ciphertext.
    Bytes out(ct.size() + 16, '\0');
    // The unfolded 20-byte key is passed, because vq_aes_decrypt does the folding itself.
    int n = vq_aes_decrypt(reinterpret_cast<const unsigned char *>(ct.data()),
                           static_cast<uint32_t>(ct.size()),
                           reinterpret_cast<unsigned char *>(out.data()),
                           reinterpret_cast<const unsigned char *>(key20.data()), 20, c.mode,
                           iv, true);
    // The count returned must leave out the padding: 28 even where the ciphertext is 32 bytes
    // long.
    ASSERT_EQ(n, static_cast<int>(plain.size()));
    EXPECT_EQ(out.substr(0, plain.size()), plain);
  }
}

TEST(VqAes, FailuresAnswerMinusOne) {
  const unsigned char *k = reinterpret_cast<const unsigned char *>(kFileKey.data());
  Bytes ct = Encrypt(EVP_aes_128_cbc(), Fold(kFileKey), "some text",
                     reinterpret_cast<const unsigned char *>("0123456789abcdef"));
  unsigned char out[64];
  // Padding is switched on for each call, and the vector is a parameter so that it can be left
  // out.
  auto dec = [&](const Bytes &c, vq_aes_opmode mode, const unsigned char *iv) {
    return vq_aes_decrypt(reinterpret_cast<const unsigned char *>(c.data()),
                          static_cast<uint32_t>(c.size()), out, k, 20, mode, iv, true);
  };
  EXPECT_EQ(dec(ct, vq_aes_128_cbc, nullptr), -1) << "a vector is needed";
  EXPECT_EQ(dec(ct, static_cast<vq_aes_opmode>(18), nullptr), -1) << "unknown mode";
  // "some text" is 9 bytes and pads to one block of 16, so 15 bytes cannot be a whole ciphertext.
  // ECB needs no vector, which means the null one is not what fails here.
  EXPECT_EQ(dec(ct.substr(0, 15), vq_aes_128_ecb, nullptr), -1) << "not whole blocks";
  // With padding, even an empty text encrypts to a full block, so a ciphertext of length 0 is an
  // error and not an empty result.
  EXPECT_EQ(dec("", vq_aes_128_ecb, nullptr), -1) << "no padding block";
}

// ---------------------------------------------------------------------------
// The file name.

TEST(LoginFileName, FromTheTestVariableElseTheHomeDirectory) {
  // Copied into a string, since the setenv calls below may invalidate the pointer getenv returned.
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  char name[512];
  // 601 characters, more than the 512-byte buffer can take. The name is then cut to 511 characters
  // plus the terminator, that is "/" and 510 times 'h', and the call still reports it as found.
  const std::string long_home = "/" + std::string(600, 'h');
  struct Case {
    const char *test_file;  // null: unset
    const char *home;       // null: unset
    bool found;
    std::string expect;
  } cases[] = {
      {"/x/test.cnf", "/home/u", true, "/x/test.cnf"},
      {nullptr, "/home/u", true, "/home/u/.vqlogin.cnf"},
      {"rel.cnf", nullptr, true, "./rel.cnf"},
      {nullptr, nullptr, false, ""},
      {nullptr, long_home.c_str(), true, "/" + std::string(510, 'h')},
  };
  // The test variable is used even when HOME is set, and a name without a directory gets "./" in
  // front of it. HOME counts only when the variable is unset.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expect);
    if (c.test_file) setenv("NUVRA_TEST_LOGIN_FILE", c.test_file, 1);
    else unsetenv("NUVRA_TEST_LOGIN_FILE");
    if (c.home) setenv("HOME", c.home, 1);
    else unsetenv("HOME");
    // Fills the buffer with nonzero bytes, so any terminator found afterwards was written by the
    // call.
    std::memset(name, 'z', sizeof(name));
    EXPECT_EQ(vq_default_get_login_file(name, sizeof(name)), c.found);
    EXPECT_EQ(std::string(name), c.expect);
    if (!c.found) {
      // Without a name the call still has to write: the string compared above is empty, and the
      // last byte of the buffer is zero as well.
      EXPECT_EQ(name[sizeof(name) - 1], '\0');
    }
  }
  unsetenv("NUVRA_TEST_LOGIN_FILE");
  setenv("HOME", saved_home.c_str(), 1);
}

// ---------------------------------------------------------------------------
// Reading through vq_load_defaults.

class LoginFileTest : public DefaultsTest {
 protected:
  // Puts the file where the lookup through HOME finds it. The content is written as given, which
  // lets a test pass damaged records, and the default mode is one the reader accepts.
  std::string login(const Bytes &content, mode_t mode = 0600) {
    return write(home_ + "/.vqlogin.cnf", content, mode);
  }
};

const std::string W = "nuvradump: [Warning] ";

// The loader drops no duplicates. It lists option files first, then the login file, then the
// command line, so user appears three times and the later value wins once the options are parsed.
// The quotes around the password are removed, and the # inside them does not start a comment.
TEST_F(LoginFileTest, ReadAfterTheOptionFilesSoItsOptionsWin) {
  write("etc/vq.cnf", "[client]\nuser=fileuser\nhost=filehost\n");
  login(LoginFile({"[client]\n", "user=loginuser\n", "password=\"pw # 1\"\n"}));
  Load r = load({"--user=cmdline", "db"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--user=fileuser", "--host=filehost", "--user=loginuser",
                          "--password=pw # 1", "--user=cmdline", "db"}));
  EXPECT_EQ(r.err, "");
}

// The [backup] group in vq.cnf must stay unread, so port=1111 may not appear. Within the login
// file the options come in file order, whichever group they belong to.
TEST_F(LoginFileTest, LoginPathSelectsAGroupOfTheLoginFileOnly) {
  write("etc/vq.cnf", "[backup]\nport=1111\n[client]\nport=2222\n");
  login(LoginFile({"[client]\n", "user=a\n", "[backup]\n", "user=b\n", "[backup_x]\n",
                   "host=hx\n", "[other]\n", "user=c\n"}));
  Load r = load({"--login-path=backup", "db"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--port=2222", "--user=a", "--user=b", "db"}));

  // The suffix also applies to the group named by --login-path: [backup_x] is now read along with
  // [backup] and adds host=hx.
  r = load({"--defaults-group-suffix=_x", "--login-path=backup"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--port=2222", "--user=a", "--user=b", "--host=hx"}));

  // Without --login-path only the program's own groups are read.
  r = load({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--port=2222", "--user=a"}));
}

// Any permission for group or others rules the file out, and so does the owner's execute bit in
// 0700. Read-only 0400 is accepted. A skipped file is no error: the load still returns 0 and only
// its options are absent.
TEST_F(LoginFileTest, OpenPermissionsSkipTheFileWithAWarning) {
  struct Case {
    mode_t mode;
    bool read;
  } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0700, false}, {0604, false},
               {0620, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    std::string path = login(LoginFile({"[client]\n", "user=a\n"}), c.mode);
    Load r = load({});
    ASSERT_EQ(r.code, 0) << r.err;
    if (c.read) {
      EXPECT_EQ(r.args, (Args{"--user=a"}));
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.args, Args{});
      EXPECT_EQ(r.err, W + path + " should be readable/writable only by current user.\n");
    }
  }
}

// Every damage ends the reading quietly; what came before stays.
TEST_F(LoginFileTest, DamagedRecordsEndTheFileKeepingEarlierOptions) {
  // An intact record placed behind the damage. If the reader skipped the bad record and went on,
  // --port=9 would appear among the arguments.
  const Bytes after = Record("port=9\n");
  // Each row breaks one rule. The length -16 is a whole number of blocks, so its range alone has
  // to rule it out, while 15 is in range but not whole blocks. The short header has 4 + 19 bytes,
  // one less than the 4 bytes and 20-byte key it needs, so not a single option is read.
  struct Case {
    const char *what;
    Bytes file;
    Args expect;
  } cases[] = {
      {"length 4096", LoginFile({"[client]\n", "user=a\n"}, Le32(4096) + Bytes(4096, 'x') + after),
       {"--user=a"}},
      {"negative length", LoginFile({"[client]\n", "user=a\n"}, Le32(-16) + after), {"--user=a"}},
      {"record cut short", LoginFile({"[client]\n", "user=a\n"}, Le32(32) + Bytes(16, 'x')),
       {"--user=a"}},
      {"length cut short", LoginFile({"[client]\n", "user=a\n"}, "\x10\x00"), {"--user=a"}},
      {"not whole blocks", LoginFile({"[client]\n", "user=a\n"}, Le32(15) + Bytes(15, 'x') + after),
       {"--user=a"}},
      {"record of another key",
       LoginFile({"[client]\n", "user=a\n"},
                 Record("user=b\n", "another key, twenty!") + after),
       {"--user=a"}},
      {"header cut short", Bytes("\x01\x00\x00\x00", 4) + kFileKey.substr(0, 19), {}},
      {"empty file", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    login(c.file);
    Load r = load({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.args, c.expect);
    // Unlike open permissions, damage gives no warning.
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(LoginFileTest, LongestRecordIsRead) {
  // 4079 bytes of text pad to 4080 bytes of ciphertext, within the limit.
  Bytes value(4079 - std::string("host=\n").size(), 'h');
  // The value is 4073 bytes, as "host=" and the newline take 6 of the 4079. One more byte of text
  // would pad to 4096, the length that DamagedRecordsEndTheFileKeepingEarlierOptions expects to be
  // rejected.
  login(LoginFile({"[client]\n", "host=" + value + "\n"}));
  Load r = load({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--host=" + value}));
}

TEST_F(LoginFileTest, ReadEvenWithNoDefaultsOrADefaultsFile) {
  write("etc/vq.cnf", "[client]\nuser=fileuser\n");
  write("only.cnf", "[client]\nhost=onlyhost\n");
  login(LoginFile({"[client]\n", "password=pw\n"}));
  // --no-defaults turns off the option files, so fileuser is absent, but the login file is still
  // read.
  Load r = load({"--no-defaults", "db"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--password=pw", "db"}));

  vq_defaults_reset_state();  // the defaults file is taken by a process's first load only
  // The named file takes the place of etc/vq.cnf, and the login file still follows it.
  r = load({"--defaults-file=" + root_ + "/only.cnf"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--host=onlyhost", "--password=pw"}));
}

TEST_F(LoginFileTest, TestVariableChoosesTheFileAndNoFileIsQuiet) {
  std::string other = write("other.login", LoginFile({"[client]\n", "user=fromtest\n"}), 0600);
  login(LoginFile({"[client]\n", "user=fromhome\n"}));
  setenv("NUVRA_TEST_LOGIN_FILE", other.c_str(), 1);
  Load r = load({});
  // Unset before the ASSERT, which would otherwise return and leave the variable set for later
  // tests.
  unsetenv("NUVRA_TEST_LOGIN_FILE");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--user=fromtest"}));

  // With neither variable set there is no file name at all, and the load still succeeds without a
  // message.
  unsetenv("HOME");
  r = load({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, Args{});
  EXPECT_EQ(r.err, "");

  vq_defaults_read_login_file = false;
  // HOME is set again so that the login file can be found; the empty result then comes from the
  // switch alone.
  setenv("HOME", home_.c_str(), 1);
  r = load({});
  // Restored before the checks, because this global outlives the test and a failed ASSERT would
  // leave login files switched off for the tests after it.
  vq_defaults_read_login_file = true;
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, Args{});
}

// An included login-path file has its own key; the including file goes on
// with its own after it.
TEST_F(LoginFileTest, IncludedLoginFileKeepsEachFilesKey) {
  // 20 bytes long, as the key in the file header has to be.
  const Bytes inner_key = "a different file key";
  std::string inner =
      write("inner.login", LoginFile({"[client]\n", "host=innerhost\n"}, "", inner_key), 0600);
  // port=3 stands after the include on purpose: it can be decrypted only if the reader has gone
  // back to the outer file's key.
  login(LoginFile({"[client]\n", "user=a\n", "!include " + inner + "\n", "port=3\n"}));
  Load r = load({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--user=a", "--host=innerhost", "--port=3"}));

  // An included file with open permissions is skipped the same way.
  chmod(inner.c_str(), 0644);
  r = load({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--user=a", "--port=3"}));
  EXPECT_EQ(r.err, W + inner + " should be readable/writable only by current user.\n");
}

// The option comes before any group header. Once decrypted, a record is held to the syntax of an
// ordinary option file, and its line number counts from 1 in the same way. Unlike a damaged
// record, this makes the whole load fail.
TEST_F(LoginFileTest, SyntaxErrorInADecryptedLineFailsTheLoad) {
  std::string path = login(LoginFile({"user=a\n"}));
  Load r = load({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "nuvradump: [ERROR] Found option without preceding group in config file " +
                       path + " at line 1!\nnuvradump: [ERROR] Fatal error in defaults "
                              "handling. Program aborted!\n");
}

// ---------------------------------------------------------------------------
// nuvradump itself, with the login taken from the file.

using DumpRun = ProgramRun;

// Runs the built program against a server with a single account, so a dump succeeds only if the
// user and password in the login file really reach the server.
class LoginFileDump : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_ = std::string(NUVRA_BINARY_DIR) + "/nuvradump";
    // Skipping returns from SetUp before dir_ is set and the server is started.
    if (access(binary_.c_str(), X_OK) != 0) GTEST_SKIP() << "no nuvradump built";
    // An array and not a pointer to the literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/vqloginpath.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(server_.Start(R"json({
      "accounts": [{"user": "dumper", "password": "s3cret"}],
      "databases": [{"name": "shop", "tables": []}]})json"));
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown runs after a skipped or failed SetUp too, when dir_ may still be empty. The
    // error_code overload keeps a failed removal from throwing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // The path is the same on each call, so a second call within a test replaces the first file.
  std::string WriteLogin(const std::vector<Bytes> &lines) {
    std::string path = dir_ + "/test.login";
    std::ofstream(path, std::ios::binary) << LoginFile(lines);
    // Under a usual umask the new file would be readable by others, and the program would then
    // skip it with a warning.
    chmod(path.c_str(), 0600);
    return path;
  }

  // Runs the program with HOME and the login file pointing into the test's own directory. The
  // variables cleared in the loop keep the caller's environment from affecting the result.
  DumpRun Dump(const std::vector<std::string> &args, const std::string &login_file) {
    return RunProgram(binary_, args, dir_, "", [&] {
      alarm(30);  // a run that hangs is killed, and fails the test
      setenv("HOME", dir_.c_str(), 1);
      setenv("NUVRA_TEST_LOGIN_FILE", login_file.c_str(), 1);
      for (const char *v : {"NUVRA_HOME", "NUVRA_GROUP_SUFFIX", "NUVRA_PWD", "NUVRA_TCP_PORT",
                            "NUVRA_UNIX_PORT", "USER", "LOGNAME", "LOGIN"})
        unsetenv(v);
    });
  }

  std::string port() const { return std::to_string(server_.port()); }

  std::string binary_, dir_;
  TestServer server_;
};

TEST_F(LoginFileDump, PasswordFromTheLoginFileLogsIn) {
  std::string file = WriteLogin({"[client]\n", "user=dumper\n", "password=s3cret\n",
                                 "host=127.0.0.1\n", "port=" + port() + "\n"});
  // User, password, host and port are all left off the command line, so the login file has to
  // supply each of them.
  DumpRun r = Dump({"--no-data", "--skip-comments", "shop"}, file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no command-line password warning";
  EXPECT_NE(r.out.find("SET @OLD_CHARACTER_SET_CLIENT"), std::string::npos) << r.out;
  EXPECT_NE(server_.Log().find("dumper"), std::string::npos);

  // The same with --no-defaults first: the login file is still read.
  r = Dump({"--no-defaults", "--no-data", "shop"}, file);
  EXPECT_EQ(r.status, 0) << r.err;

  // A wrong password in the file is really what is sent.
  file = WriteLogin({"[client]\n", "user=dumper\n", "password=wrong\n", "host=127.0.0.1\n",
                     "port=" + port() + "\n"});
  r = Dump({"--no-data", "shop"}, file);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Access denied"), std::string::npos) << r.err;
}

// The connection data stands in [client] and the account in [nightly], so a login needs both
// groups to be read.
TEST_F(LoginFileDump, LoginPathGroupAndPrintDefaultsMasksThePassword) {
  std::string file = WriteLogin({"[client]\n", "host=127.0.0.1\n", "port=" + port() + "\n",
                                 "[nightly]\n", "user=dumper\n", "password=s3cret\n"});
  DumpRun r = Dump({"--login-path=nightly", "--no-data", "shop"}, file);
  EXPECT_EQ(r.status, 0) << r.err;

  r = Dump({"--login-path=nightly", "--print-defaults"}, file);
  EXPECT_EQ(r.status, 0) << r.err;
  // The mask is five asterisks although the password has six characters, so its length is not
  // shown either. Each argument is followed by a space, including the last.
  EXPECT_EQ(r.out, binary_ + " would have been started with the following arguments:\n"
                             "--host=127.0.0.1 --port=" + port() +
                       " --user=dumper --password=***** \n");
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
}

// A FIFO, socket or device in the place of a login-path file (or of one it
// includes) is passed over like a missing file, at once: opening a FIFO
// with no writer would otherwise wait forever.
TEST_F(LoginFileDump, SpecialFilesAreNotReadAndNeverWaitedFor) {
  const std::string fifo = dir_ + "/fifo.login", sock = dir_ + "/sock.login";
  // The mode is one accepted for a regular file, so the FIFO is passed over for its type and not
  // for its permissions.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // sun_path is a small fixed array. The strict comparison leaves room for the terminator that the
  // copy below includes.
  ASSERT_LT(sock.size(), sizeof(addr.sun_path));
  memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  // Binding is what creates the socket file at that path.
  ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)), 0);
  // The FIFO is included between two options, so both must survive: reading goes on after the
  // include as it does after a missing file.
  const std::string including = WriteLogin({"[client]\n", "user=a\n", "!include " + fifo + "\n",
                                            "port=3\n"});
  const std::string head = binary_ + " would have been started with the following arguments:\n";
  struct Case {
    std::string file, args;
  } cases[] = {
      {fifo, ""}, {sock, ""}, {"/dev/null", ""}, {including, "--user=a --port=3 "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // If the program did wait on the FIFO, the alarm set in Dump would kill it and the status
    // check would fail.
    DumpRun r = Dump({"--print-defaults"}, c.file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, head + c.args + "\n");
    // No permission warning either, not even for /dev/null, which everyone may normally read and
    // write: the type of the file is what settles it.
    EXPECT_EQ(r.err, "");
  }
  close(s);
}

}  // namespace
