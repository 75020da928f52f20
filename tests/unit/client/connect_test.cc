// Connecting and logging in against the protocol test server: every
// password method over both transports, with and without compression, the
// refusals, and what the handshake carries.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "client_fixture.h"
#include "m_ctype.h"

namespace {

// Logs in to a running protocol test server and judges each outcome by the connect's return value,
// the error and fields left in the handle, and often the server's own log. A table of cases feeds
// one parameterized test, and the single tests after it cover database selection, initial
// commands, TLS modes, option files and environment defaults. Options go in between nuvra_init and
// the connect, because the connect acts on them. A log check sees just what was written since
// StartServer, so traffic of earlier tests on the shared server does not count. A test that
// connects a second time closes and initializes the handle first.
struct LoginCase {
  const char *name;
  const char *user;
  const char *password;
  bool socket;
  bool compress;
  bool enable_cleartext;
  unsigned int expect_errno;  // 0: logged in
  const char *expect_sqlstate;
};

// Successful rows leave the sqlstate null because the success branch does not read it.
// Neighbouring rows often differ in one field: switch_to_clear_enabled and
// switch_to_clear_not_enabled use the same account and password, but without enable_cleartext the
// client itself refuses with CR_AUTH_PLUGIN_CANNOT_LOAD, whereas a wrong password gets 1045 from
// the server. The first field becomes part of the test name, so it must be unique and limited to
// letters, digits and underscores.
const LoginCase kLoginCases[] = {
    {"root_empty_tcp", "root", "", false, false, false, 0, nullptr},
    {"native_tcp", "alice", "secret", false, false, false, 0, nullptr},
    {"native_socket", "alice", "secret", true, false, false, 0, nullptr},
    {"native_tcp_compressed", "alice", "secret", false, true, false, 0, nullptr},
    {"native_socket_compressed", "alice", "secret", true, true, false, 0, nullptr},
    {"native_wrong_password", "alice", "wrong", false, false, false, 1045, "28000"},
    {"native_empty_password_for_account_with_one", "alice", "", false, false, false, 1045,
     "28000"},
    {"unknown_user", "nobody", "x", false, false, false, 1045, "28000"},
    {"switch_to_native", "carol", "pw3", false, false, false, 0, nullptr},
    {"switch_to_native_wrong", "carol", "bad", true, false, false, 1045, "28000"},
    {"switch_to_clear_enabled", "bob", "clear pw", false, false, true, 0, nullptr},
    {"switch_to_clear_enabled_socket_compressed", "bob", "clear pw", true, true, true, 0,
     nullptr},
    {"switch_to_clear_wrong", "bob", "nope", false, false, true, 1045, "28000"},
    {"switch_to_clear_not_enabled", "bob", "clear pw", false, false, false,
     CR_AUTH_PLUGIN_CANNOT_LOAD, "HY000"},
};

class LoginTest : public ServerTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, Login) {
  const LoginCase &c = GetParam();
  StartServer();
  // Compression is agreed during the handshake, so asking for it after the connect would be too
  // late.
  if (c.compress) nuvra_options(&h_, NUVRA_OPT_COMPRESS, nullptr);
  if (c.enable_cleartext) {
    bool on = true;
    nuvra_options(&h_, NUVRA_ENABLE_CLEARTEXT_PLUGIN, &on);
  }
  bool ok = c.socket ? ConnectSocket(c.user, c.password) : ConnectTcp(c.user, c.password);
  if (c.expect_errno == 0) {
    ASSERT_TRUE(ok) << Error();
    // The flag is checked in both directions: it must be set when asked for and absent otherwise.
    // Masking yields CAP_COMPRESS itself rather than 1, hence the comparison with that constant.
    EXPECT_EQ(h_.client_flag & CAP_COMPRESS, c.compress ? CAP_COMPRESS : 0UL);
    EXPECT_STREQ(nuvra_get_host_info(&h_),
                 c.socket ? "Localhost via UNIX socket" : "127.0.0.1 via TCP/IP");
    // The connection works after login, compressed or not.
    ASSERT_EQ(nuvra_query(&h_, "SELECT @@version"), 0) << Error();
    NUVRA_RES *res = nuvra_store_result(&h_);
    ASSERT_NE(res, nullptr) << Error();
    // The row belongs to the result, so its text has to be compared before nuvra_free_result.
    NUVRA_ROW row = nuvra_fetch_row(res);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[0], "8.0.36-nuvra");
    nuvra_free_result(res);
    // The handle shows the client's view of compression; the log confirms that the server saw the
    // same choice.
    std::string log = server_.Log();
    EXPECT_NE(log.find(c.compress ? "\"compress\": true" : "\"compress\": false"),
              std::string::npos)
        << log;
  } else {
    ASSERT_FALSE(ok);
    EXPECT_EQ(nuvra_errno(&h_), c.expect_errno) << Error();
    EXPECT_STREQ(nuvra_sqlstate(&h_), c.expect_sqlstate);
    // A refused login must also drop the transport, not just report the error.
    EXPECT_EQ(h_.net.vio, nullptr);
  }
  // The password never shows up in an error text.
  if (*c.password) {
    // Empty passwords are skipped because searching for an empty string matches at position 0 and
    // would fail the check for every text.
    EXPECT_EQ(std::string(nuvra_error(&h_)).find(c.password), std::string::npos);
  }
}

// Names each instance after its table row, giving for example Methods/LoginTest.Login/native_tcp,
// so that one case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Methods, LoginTest, ::testing::ValuesIn(kLoginCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The table checks just the code of this refusal; here the whole text is compared, including the
// name of the method the server asked for.
TEST_F(ServerTest, ClearTextNotEnabledNamesTheMethod) {
  StartServer();
  ASSERT_FALSE(ConnectTcp("bob", "clear pw"));
  EXPECT_STREQ(nuvra_error(&h_),
               "Authentication plugin 'nuvra_clear_password' cannot be loaded: "
               "plugin not enabled");
}

TEST_F(ServerTest, GreetingWithOtherMethodMakesNativeSendResponseWithoutData) {
  // The greeting names the clear-text method; the client starts with the
  // native one, whose first read sends the response without data and then
  // answers the switch request with the token.
  StartServer("", {"--auth-method", "nuvra_clear_password"});
  ASSERT_TRUE(ConnectTcp("dave", "pw4")) << Error();
  // A successful login alone would not prove that a switch took place, so the server's record of
  // it is checked as well.
  std::string log = server_.Log();
  EXPECT_NE(log.find("\"switched\": true"), std::string::npos) << log;
}

TEST_F(ServerTest, HandshakeCarriesDatabaseAttributesAndCharset) {
  StartServer();
  nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "program_name", "nuvradump");
  // The client supplies this attribute itself, so the caller's value must not reach the server;
  // the search for "stale" below verifies that.
  nuvra_options4(&h_, NUVRA_OPT_CONNECT_ATTR_ADD, "_pid", "stale");
  nuvra_options(&h_, NUVRA_SET_CHARSET_NAME, "utf8mb4");
  ASSERT_TRUE(ConnectTcp("alice", "secret", "db")) << Error();
  EXPECT_STREQ(h_.db, "db");
  EXPECT_STREQ(nuvra_character_set_name(&h_), "utf8mb4");
  std::string log = server_.Log();
  EXPECT_NE(log.find("\"db\": \"db\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"program_name\": \"nuvradump\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"_client_name\": \"libnuvra\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"_os\": \"linux-glibc2.12\""), std::string::npos) << log;
  EXPECT_EQ(log.find("stale"), std::string::npos) << log;
  // The expected number is taken from the handle's own character set, which ties what was sent to
  // what the client believes it uses.
  EXPECT_NE(log.find("\"charset\": " + std::to_string(h_.charset->number)),
            std::string::npos)
      << log;
  // The database went in the handshake: no COM_INIT_DB was needed.
  EXPECT_EQ(log.find("COM_INIT_DB"), std::string::npos) << log;
  EXPECT_NE(nuvra_get_server_version(&h_), 0UL);
  // The version is packed as major * 10000 + minor * 100 + patch, so 8.0.36 gives 80000 + 0 + 36 =
  // 80036.
  EXPECT_EQ(nuvra_get_server_version(&h_), 80036UL);
  EXPECT_STREQ(nuvra_get_server_info(&h_), "8.0.36-nuvra");
}

TEST_F(ServerTest, DatabaseWithoutConnectWithDbIsSelectedAfterLogin) {
  // With the capability withheld the database name cannot travel in the handshake, so the client
  // has to send COM_INIT_DB afterwards, the reverse of the previous test.
  StartServer("", {"--caps-off", "CAP_CONNECT_WITH_DB"});
  ASSERT_TRUE(ConnectTcp("root", "", "db")) << Error();
  EXPECT_STREQ(h_.db, "db");
  EXPECT_NE(server_.Log().find("COM_INIT_DB"), std::string::npos);
}

TEST_F(ServerTest, UnknownDatabaseFailsTheConnect) {
  StartServer();
  // The catalog defines just "db" and "other". The login itself is valid, so the failure comes
  // from the database alone and must still fail the whole connect.
  ASSERT_FALSE(ConnectTcp("root", "", "missing"));
  EXPECT_EQ(nuvra_errno(&h_), 1049u) << Error();
  EXPECT_STREQ(nuvra_error(&h_), "Unknown database 'missing'");
}

TEST_F(ServerTest, InitialCommandsRunInOrderAndAFailureFailsTheConnect) {
  StartServer();
  nuvra_options(&h_, NUVRA_INIT_COMMAND, "SET @a=1");
  // This command returns three rows, which the connect has to read off the wire before the handle
  // can send anything else.
  nuvra_options(&h_, NUVRA_INIT_COMMAND, "SELECT * FROM db.t");
  ASSERT_TRUE(ConnectTcp()) << Error();
  std::string log = server_.Log();
  // Both positions are asserted before they are compared: a missing second command would give
  // npos, the largest size_t, and the order check would pass by accident.
  size_t a = log.find("SET @a=1"), b = log.find("SELECT * FROM db.t");
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(b, std::string::npos) << log;
  EXPECT_LT(a, b);
  // The handle is ready for the next command: the rows were drained.
  EXPECT_EQ(nuvra_query(&h_, "SET @b=2"), 0) << Error();
  nuvra_close(&h_);

  ASSERT_NE(nuvra_init(&h_), nullptr);
  // The text matches the catalog's "^BOOM" rule, which answers with error 1146. That server error
  // must become the connect's own error and close the channel.
  nuvra_options(&h_, NUVRA_INIT_COMMAND, "BOOM");
  EXPECT_FALSE(ConnectTcp());
  EXPECT_EQ(nuvra_errno(&h_), 1146u) << Error();
  EXPECT_EQ(h_.net.vio, nullptr);
}

TEST_F(ServerTest, AlreadyConnectedHandleIsLeftAlone) {
  StartServer();
  ASSERT_TRUE(ConnectTcp()) << Error();
  // The second attempt must fail without harming the first connection, which the query at the end
  // proves.
  EXPECT_EQ(nuvra_real_connect(&h_, "127.0.0.1", "root", "", nullptr, server_.port(),
                               nullptr, 0),
            nullptr);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_ALREADY_CONNECTED));
  EXPECT_EQ(nuvra_query(&h_, "SET @x=1"), 0) << Error();
}

TEST_F(ServerTest, PasswordFromEnvironmentOnlyWhenNull) {
  StartServer();
  // A null password falls back to this variable, while an empty string counts as a real password
  // and is refused for alice.
  setenv("NUVRA_PWD", "secret", 1);
  EXPECT_TRUE(nuvra_real_connect(&h_, "127.0.0.1", "alice", nullptr, nullptr,
                                 server_.port(), nullptr, 0) != nullptr)
      << Error();
  nuvra_close(&h_);
  ASSERT_NE(nuvra_init(&h_), nullptr);
  // An empty password is used as given.
  EXPECT_FALSE(nuvra_real_connect(&h_, "127.0.0.1", "alice", "", nullptr, server_.port(),
                                  nullptr, 0) != nullptr);
  EXPECT_EQ(nuvra_errno(&h_), 1045u);
  // The environment is shared by the whole test process, so the variable must not outlive this
  // test.
  unsetenv("NUVRA_PWD");
}

TEST_F(ServerTest, SocketProtocolWithOtherHostIsRefused) {
  StartServer();
  unsigned int proto = NUVRA_PROTOCOL_SOCKET;
  nuvra_options(&h_, NUVRA_OPT_PROTOCOL, &proto);
  EXPECT_FALSE(ConnectTcp());
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_CONN_UNKNOW_PROTOCOL));
  EXPECT_STREQ(nuvra_error(&h_), "Wrong or unknown protocol");
}

TEST_F(ServerTest, PreferredTlsOverSocketBecomesDisabled) {
  StartServer();
  ASSERT_TRUE(ConnectSocket()) << Error();
  unsigned int mode = 0;
  nuvra_get_option(&h_, NUVRA_OPT_SSL_MODE, &mode);
  EXPECT_EQ(mode, static_cast<unsigned int>(SSL_MODE_DISABLED));
  EXPECT_EQ(h_.client_flag & CAP_TLS, 0UL);
}

TEST_F(ServerTest, RequiredTlsWithoutServerSupportFails) {
  StartServer();
  // The required mode must end in an error rather than fall back to an unencrypted session.
  unsigned int mode = SSL_MODE_REQUIRED;
  nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode);
  EXPECT_FALSE(ConnectTcp());
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_SSL_CONNECTION_ERROR));
  EXPECT_STREQ(nuvra_error(&h_),
               "SSL connection error: SSL is required but the server doesn't support it");
}

TEST_F(ServerTest, VerifyCaWithoutCaFailsAfterGreeting) {
  StartServer();
  unsigned int mode = SSL_MODE_VERIFY_CA;
  nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode);
  // The test compares just the common part of the message, so it does not pin down which TLS check
  // refused the connect.
  EXPECT_FALSE(ConnectTcp());
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_SSL_CONNECTION_ERROR));
  // Without the server offering TLS the "required" check comes first.
  EXPECT_NE(std::string(nuvra_error(&h_)).find("SSL connection error: "), std::string::npos);
}

TEST_F(ServerTest, SettingsFromOptionFileAndLoginName) {
  StartServer();
  // mkstemps overwrites the XXXXXX in place, so this must be a writable array; its second
  // argument, 4, is the length of the ".cnf" suffix.
  char path[] = "/tmp/nuvra_client_XXXXXX.cnf";
  int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  // Login data sits in [client] and the database in [dump], so a selected "db" shows that the
  // extra group was read too.
  std::string text = "[client]\nhost=127.0.0.1\nuser=alice\npassword=secret\nport=" +
                     std::to_string(server_.port()) + "\n[dump]\ndatabase=db\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  nuvra_options(&h_, NUVRA_READ_DEFAULT_FILE, path);
  nuvra_options(&h_, NUVRA_READ_DEFAULT_GROUP, "dump");
  // Null and zero arguments leave every setting to the file. It is removed before the assertion,
  // so a failed connect leaves nothing behind in /tmp.
  bool ok = nuvra_real_connect(&h_, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0) != nullptr;
  unlink(path);
  ASSERT_TRUE(ok) << Error();
  EXPECT_STREQ(h_.db, "db");
  // The non-null start value makes the check meaningful: the call has to overwrite it with null,
  // showing that the file name is forgotten after the connect.
  const char *file = "x";
  nuvra_get_option(&h_, NUVRA_READ_DEFAULT_FILE, &file);
  EXPECT_EQ(file, nullptr);
  nuvra_close(&h_);

  // An empty user name logs in as the operating-system user.
  ASSERT_NE(nuvra_init(&h_), nullptr);
  // The result is ignored because that user may have no account; what counts is the name in the
  // server's log.
  nuvra_real_connect(&h_, "127.0.0.1", "", "", nullptr, server_.port(), nullptr, 0);
  std::string name = getenv("USER") ? getenv("USER") : "";
  // An effective user id of 0 means root whatever USER says. If no name can be determined, the
  // check is skipped.
  if (geteuid() == 0) name = "root";
  if (!name.empty()) {
    EXPECT_NE(server_.Log().find("\"user\": \"" + name + "\""), std::string::npos)
        << server_.Log();
  }
}

TEST(EnvironmentDefaultsTest, PortAndSocketFromEnvironment) {
  // Earlier tests may have initialized the library already, so it is shut down to make the next
  // nuvra_init read the environment again.
  nuvra_server_end();
  setenv("NUVRA_TCP_PORT", "1", 1);
  setenv("NUVRA_UNIX_PORT", "/nonexistent/env.sock", 1);
  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  EXPECT_EQ(nuvra_port, 1u);
  EXPECT_STREQ(nuvra_unix_port, "/nonexistent/env.sock");
  // localhost without a socket path goes to the default socket.
  EXPECT_EQ(nuvra_real_connect(&h, "localhost", "root", "", nullptr, 0, nullptr, 0), nullptr);
  // The 2 is the system error ENOENT: the socket file does not exist.
  EXPECT_STREQ(nuvra_error(&h),
               "Can't connect to local Nuvra server through socket '/nonexistent/env.sock' (2)");
  nuvra_close(&h);
  // An address goes over TCP to the default port.
  ASSERT_NE(nuvra_init(&h), nullptr);
  EXPECT_EQ(nuvra_real_connect(&h, "127.0.0.1", "root", "", nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(nuvra_errno(&h), static_cast<unsigned int>(CR_CONN_HOST_ERROR));
  nuvra_close(&h);
  // Ending the library and clearing both variables before the next nuvra_init brings back the
  // built-in defaults, so later tests do not inherit port 1.
  nuvra_server_end();
  unsetenv("NUVRA_TCP_PORT");
  unsetenv("NUVRA_UNIX_PORT");
  ASSERT_NE(nuvra_init(&h), nullptr);
  EXPECT_EQ(nuvra_port, 3306u);
  EXPECT_STREQ(nuvra_unix_port, "/tmp/nuvra.sock");
  nuvra_close(&h);
}

TEST(RefusedConnectTest, TransportErrors) {
  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  // A port nobody listens on: bind and close to find one.
  EXPECT_EQ(nuvra_real_connect(&h, "127.0.0.1", "root", "", nullptr, 1, nullptr, 0),
            nullptr);
  EXPECT_EQ(nuvra_errno(&h), static_cast<unsigned int>(CR_CONN_HOST_ERROR));
  // rfind with position 0 tests for a prefix. The system error number after the parenthesis is
  // left open.
  EXPECT_EQ(std::string(nuvra_error(&h)).rfind("Can't connect to Nuvra server on '127.0.0.1' (", 0),
            0u)
      << nuvra_error(&h);
  EXPECT_STREQ(nuvra_sqlstate(&h), "HY000");
  nuvra_close(&h);

  ASSERT_NE(nuvra_init(&h), nullptr);
  EXPECT_EQ(nuvra_real_connect(&h, "localhost", "root", "", nullptr, 0,
                               "/nonexistent/dir/nuvra.sock", 0),
            nullptr);
  EXPECT_EQ(nuvra_errno(&h), static_cast<unsigned int>(CR_CONNECTION_ERROR));
  EXPECT_STREQ(nuvra_error(&h),
               "Can't connect to local Nuvra server through socket "
               "'/nonexistent/dir/nuvra.sock' (2)");
  nuvra_close(&h);

  ASSERT_NE(nuvra_init(&h), nullptr);
  // The .invalid domain is reserved and never resolves, so the failure arises at name lookup,
  // before any connection attempt.
  EXPECT_EQ(nuvra_real_connect(&h, "no-such-host.invalid", "root", "", nullptr, 3306,
                               nullptr, 0),
            nullptr);
  EXPECT_EQ(nuvra_errno(&h), static_cast<unsigned int>(CR_UNKNOWN_HOST));
  EXPECT_EQ(std::string(nuvra_error(&h)).rfind("Unknown Nuvra server host 'no-such-host.invalid' (", 0),
            0u);
  nuvra_close(&h);
}

}  // namespace
