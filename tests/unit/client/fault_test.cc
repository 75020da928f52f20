// Protocol faults injected by the test server: every one must end in the
// right client error, leave the handle without a channel, and neither crash
// nor hang.
#include <string>

#include "client_fixture.h"

namespace {

// Makes the server misbehave at a chosen point of the greeting, login or query and checks how the
// client comes out of it. A table row holds the fault as JSON, the client limits that provoke it
// and the expected error; the parameterized test turns the row into a server overlay, connects,
// queries if the connect succeeded, and then inspects the handle. Faults before the end of login
// surface in the connect, the others in the query or while rows are read. A separate test covers
// automatic reconnection, which the table cases leave off.
struct FaultCase {
  const char *name;
  const char *fault;            // JSON of one fault
  unsigned int read_timeout;    // 0: none
  unsigned int connect_timeout; // 0: none
  unsigned long max_allowed_packet;  // 0: default
  bool row_by_row;              // the fault hits while rows are fetched
  unsigned int expect_errno;
  const char *expect_text;      // prefix of the error text, or null
};

// Delay faults last 3 seconds against a client timeout of 1, so the timeout fires first with a
// clear margin. The oversize case lowers the packet limit to 1048576 bytes (1 MiB). A null text
// means that just the error code is checked.
const FaultCase kFaults[] = {
    {"greeting_close", R"({"on": "greeting", "kind": "close"})", 0, 0, 0, false,
     CR_SERVER_LOST,
     "Lost connection to Nuvra server at 'reading initial communication packet', system "
     "error: "},
    {"greeting_truncated", R"({"on": "greeting", "kind": "truncate"})", 0, 0, 0, false,
     CR_SERVER_LOST, "Lost connection to Nuvra server at 'reading initial communication packet'"},
    {"greeting_error_packet",
     R"({"on": "greeting", "kind": "error", "errno": 1040, "sqlstate": "08004", "message": "Too many connections"})",
     0, 0, 0, false, 1040, "Too many connections"},
    {"greeting_bad_protocol", R"({"on": "greeting", "kind": "bad_protocol"})", 0, 0, 0, false,
     CR_VERSION_ERROR, "Protocol mismatch; server version = 9, client version = 10"},
    {"greeting_delay_beyond_connect_timeout",
     R"({"on": "greeting", "kind": "delay", "seconds": 3})", 0, 1, 0, false, CR_SERVER_LOST,
     "Lost connection to Nuvra server at 'waiting for initial communication packet', system "
     "error: "},
    {"login_close", R"({"on": "login", "kind": "close"})", 0, 0, 0, false, CR_SERVER_LOST,
     "Lost connection to Nuvra server at 'reading authorization packet', system error: "},
    {"login_error", R"({"on": "login", "kind": "error", "errno": 1129, "sqlstate": "HY000", "message": "Host is blocked"})",
     0, 0, 0, false, 1129, "Host is blocked"},
    {"query_close", R"({"on": "query", "match": "FROM t", "kind": "close"})", 0, 0, 0, false,
     CR_SERVER_LOST, "Lost connection to Nuvra server during query"},
    {"query_truncated_header", R"({"on": "query", "match": "FROM t", "kind": "truncate"})", 0,
     0, 0, false, CR_SERVER_LOST, "Lost connection to Nuvra server during query"},
    {"query_truncated_column", R"({"on": "query", "match": "FROM t", "kind": "truncate", "packet": 2})",
     0, 0, 0, false, CR_SERVER_LOST, nullptr},
    {"query_bad_sequence", R"({"on": "query", "match": "FROM t", "kind": "bad_sequence"})", 0,
     0, 0, false, CR_SERVER_LOST, nullptr},
    {"query_close_mid_result_buffered",
     R"({"on": "query", "match": "FROM t", "kind": "close_mid_result", "after_rows": 1})", 0,
     0, 0, false, CR_SERVER_LOST, nullptr},
    {"query_close_mid_result_row_by_row",
     R"({"on": "query", "match": "FROM t", "kind": "close_mid_result", "after_rows": 1})", 0,
     0, 0, true, CR_SERVER_LOST, nullptr},
    {"query_oversize", R"({"on": "query", "match": "FROM t", "kind": "oversize"})", 0, 0,
     1048576, false, CR_NET_PACKET_TOO_LARGE,
     "Got packet bigger than 'max_allowed_packet' bytes"},
    {"query_delay_beyond_read_timeout",
     R"({"on": "query", "match": "FROM t", "kind": "delay", "seconds": 3})", 1, 0, 0, false,
     CR_SERVER_LOST, "Lost connection to Nuvra server during query"},
};

class FaultTest : public ServerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EndsWithTheRightError) {
  const FaultCase &c = GetParam();
  // The overlay is never empty, so each case gets its own server and its fault cannot disturb
  // tests on the shared one.
  StartServer(std::string(R"({"faults": [)") + c.fault + "]}");
  if (c.read_timeout) nuvra_options(&h_, NUVRA_OPT_READ_TIMEOUT, &c.read_timeout);
  if (c.connect_timeout) nuvra_options(&h_, NUVRA_OPT_CONNECT_TIMEOUT, &c.connect_timeout);
  if (c.max_allowed_packet)
    nuvra_options(&h_, NUVRA_OPT_MAX_ALLOWED_PACKET, &c.max_allowed_packet);

  // Failure is not asserted here, because greeting and login faults end the connect while query
  // faults need it to succeed.
  bool connected = ConnectTcp("root", "", "db");
  bool failed_in_query = false;
  if (connected) {
    if (nuvra_query(&h_, "SELECT * FROM t") != 0) {
      failed_in_query = true;
    } else if (c.row_by_row) {
      // Rows are read from the connection one by one. A null row means either the end or an error,
      // so nuvra_errno has to tell them apart; with after_rows 1, exactly one of the three rows
      // arrives first.
      NUVRA_RES *res = nuvra_use_result(&h_);
      ASSERT_NE(res, nullptr) << Error();
      int rows = 0;
      while (nuvra_fetch_row(res)) rows++;
      EXPECT_EQ(rows, 1);
      failed_in_query = nuvra_errno(&h_) != 0;
      nuvra_free_result(res);
    } else {
      // Buffering reads the whole result at once, so a break after the first row yields no result
      // at all instead of a partial one.
      NUVRA_RES *res = nuvra_store_result(&h_);
      failed_in_query = res == nullptr;
      nuvra_free_result(res);
    }
    EXPECT_TRUE(failed_in_query) << "the fault went unnoticed";
  }
  EXPECT_EQ(nuvra_errno(&h_), c.expect_errno) << Error();
  // 08004 is the state carried by the injected greeting error, so this shows that the server's own
  // sqlstate reaches the caller.
  if (c.expect_errno == 1040) {
    EXPECT_STREQ(nuvra_sqlstate(&h_), "08004");
  }
  if (c.expect_text) {
    // Only the start is compared, since some texts go on with a system error number.
    EXPECT_EQ(std::string(nuvra_error(&h_)).rfind(c.expect_text, 0), 0u) << Error();
  }
  EXPECT_EQ(h_.net.vio, nullptr) << "the channel must be gone after the fault";

  // The broken handle refuses further commands instead of hanging.
  if (connected) {
    // The first failure reports the fault itself; a later command finds no channel and, with
    // reconnect off, must return CR_SERVER_GONE_ERROR at once.
    EXPECT_NE(nuvra_query(&h_, "SET @a=1"), 0);
    EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_SERVER_GONE_ERROR)) << Error();
  }
}

INSTANTIATE_TEST_SUITE_P(Injected, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServerTest, ReconnectWhenEnabledRestoresTheSession) {
  // The pattern hits "SELECT 1" but not "SELECT * FROM t", so the test decides which command kills
  // the connection.
  StartServer(R"({"faults": [{"on": "query", "match": "^SELECT 1", "kind": "close"}]})");
  bool on = true;
  nuvra_options(&h_, NUVRA_OPT_RECONNECT, &on);
  ASSERT_TRUE(ConnectTcp("alice", "secret", "db")) << Error();
  // Even with reconnect on, the command that loses the connection fails and is not repeated.
  EXPECT_NE(nuvra_query(&h_, "SELECT 1"), 0);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_SERVER_LOST));
  // The next command reconnects and logs in again.
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  // The table name carries no database, so getting its three rows also proves that "db" was
  // selected again.
  NUVRA_RES *res = nuvra_store_result(&h_);
  ASSERT_NE(res, nullptr) << Error();
  EXPECT_EQ(nuvra_num_rows(res), 3u);
  nuvra_free_result(res);
  EXPECT_TRUE(h_.reconnect);

  // With the server gone the reconnect fails with the connect's error and
  // the handle stays usable for closing.
  EXPECT_NE(nuvra_query(&h_, "SELECT 1"), 0);
  // The SELECT above has just broken the connection again. Stopping the server now makes the next
  // command's reconnect fail, hence a connect error instead of CR_SERVER_LOST.
  own_server_.Stop();
  EXPECT_NE(nuvra_query(&h_, "SET @a=1"), 0);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_CONN_HOST_ERROR)) << Error();
  EXPECT_NE(nuvra_query(&h_, "SET @a=1"), 0);
}

}  // namespace
