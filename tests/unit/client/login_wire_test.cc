// The login as bytes on the wire: the handshake response for both header
// forms, with and without the optional parts the server's capabilities
// switch on, and how the client takes OK packets whose message does not fit.
#include <unistd.h>

#include "scripted_peer.h"

namespace {

using namespace scripted_peer;

Bytes u32(unsigned long v) {
  Bytes b;
  for (int i = 0; i < 4; i++) b += static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}

Bytes Token(const char *password) {
  char token[20];
  scramble(token, kChallenge.data(), password);
  return Bytes(token, 20);
}

// The attributes every connection carries, in the order they are added.
Bytes BuiltinAttributes() {
  Bytes pairs;
  const std::string pid = std::to_string(static_cast<unsigned long>(getpid()));
  for (const auto &kv : std::vector<std::pair<std::string, std::string>>{
           {"_client_name", "libnuvra"},
           {"_client_version", NUVRA_SERVER_VERSION},
           {"_os", "linux-glibc2.12"},
           {"_platform", "x86_64"},
           {"_pid", pid}})
    pairs += lenenc(kv.first) + lenenc(kv.second);
  return lenenc(pairs);
}

struct ResponseCase {
  const char *name;
  unsigned long server_caps;
  const char *db;
  Bytes expect;  // the whole handshake response
};

class LoginWireTest : public PeerTest {};

TEST_F(LoginWireTest, ResponseBytes) {
  // Requested on every connection: the fixed bits, local files (set by
  // nuvra_init) and TLS (dropped again: the server lacks it).
  const unsigned long asked = DEFAULT_CAPABILITIES | CAP_LOCAL_FILES;
  const unsigned long old_caps = 0x1 | CAP_CONNECT_WITH_DB | 0x8000;
  const ResponseCase cases[] = {
      {"new header, token, method name and attributes", kCaps, nullptr,
       u32(asked) + u32(1073741824) + '\x08' + Bytes(23, '\0') + "u" + '\0' + '\x14' +
           Token("pw") + "nuvra_native_password" + '\0' + BuiltinAttributes()},
      {"new header with the database", kCaps, "shop",
       u32(asked | CAP_CONNECT_WITH_DB) + u32(1073741824) + '\x08' + Bytes(23, '\0') + "u" +
           '\0' + '\x14' + Token("pw") + "shop" + '\0' + "nuvra_native_password" + '\0' +
           BuiltinAttributes()},
      // Without the new protocol: 2 bytes of flags, 3 of packet size (the
      // low bits of 2^30 are 0), a length byte before the token, no method
      // name and no attributes.
      {"old header", old_caps, "shop",
       u16((asked | CAP_CONNECT_WITH_DB) & ~CAP_NEW_PROTOCOL & 0xffff) + Bytes(3, '\0') + "u" +
           '\0' + '\x14' + Token("pw") + "shop" + '\0'},
  };
  for (const ResponseCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes response;
    {
      ScriptedPeer peer([&](Wire &w) {
        w.Send(Greeting(c.server_caps, (c.server_caps & CAP_PLUGIN_AUTH)
                                           ? "nuvra_native_password"
                                           : nullptr));
        response = w.Read();
        w.Send(Ok());
        w.Read();
      });
      ASSERT_NE(nuvra_real_connect(&h_, "127.0.0.1", "u", "pw", c.db, peer.port(), nullptr, 0),
                nullptr)
          << nuvra_error(&h_);
      if (c.db) {
        EXPECT_STREQ(h_.db, c.db);
      }
      Reset();
    }
    EXPECT_EQ(response, c.expect);
  }
}

struct OutcomeCase {
  const char *name;
  const char *greeting_method;
  std::function<void(Wire &)> after_response;
  unsigned int expect_errno;  // 0: logged in
};

TEST_F(LoginWireTest, LoginOutcomes) {
  const OutcomeCase cases[] = {
      // The native method gets no challenge (the greeting names another
      // method), so it sends the response without data and then fails on the
      // short packet it reads; that packet is the server's OK, which wins.
      {"OK where the method expected a challenge", "other_method",
       [](Wire &w) { w.Send(Ok()); }, 0},
      {"final packet neither OK nor error", "nuvra_native_password",
       [](Wire &w) { w.Send(Bytes("\x01\x02", 2)); }, CR_SERVER_HANDSHAKE_ERR},
      {"final packet after a switch neither OK nor error", "nuvra_native_password",
       [](Wire &w) {
         w.Send(Bytes("\xfe") + "nuvra_native_password" + '\0' + kChallenge + '\0');
         w.Read();
         w.Send(Bytes("\x02", 1));
       },
       CR_SERVER_HANDSHAKE_ERR},
      {"server refuses", "nuvra_native_password",
       [](Wire &w) { w.Send(Bytes("\xff\x15\x04#28000", 9) + "Access denied"); }, 1045},
  };
  for (const OutcomeCase &c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScriptedPeer peer([&](Wire &w) {
        w.Send(Greeting(kCaps, c.greeting_method));
        w.Read();
        c.after_response(w);
        w.Read();
      });
      bool ok = Connect(peer, "pw");
      EXPECT_EQ(ok, c.expect_errno == 0) << nuvra_error(&h_);
      EXPECT_EQ(nuvra_errno(&h_), c.expect_errno) << nuvra_error(&h_);
      if (c.expect_errno == CR_SERVER_HANDSHAKE_ERR) {
        EXPECT_STREQ(nuvra_error(&h_), "Error in server handshake");
      }
      Reset();
    }
  }
}

TEST_F(LoginWireTest, DefaultClearTextMethodPutsPasswordInTheResponse) {
  bool on = true;
  nuvra_options(&h_, NUVRA_ENABLE_CLEARTEXT_PLUGIN, &on);
  nuvra_options(&h_, NUVRA_DEFAULT_AUTH, "nuvra_clear_password");
  Bytes response;
  {
    ScriptedPeer peer([&](Wire &w) {
      w.Send(Greeting(kCaps, "nuvra_native_password"));
      response = w.Read();
      w.Send(Ok());
      w.Read();
    });
    ASSERT_TRUE(Connect(peer, "pw")) << nuvra_error(&h_);
    Reset();
  }
  size_t user_end = response.find('\0', 32);
  ASSERT_NE(user_end, Bytes::npos);
  EXPECT_EQ(response.substr(user_end + 1, 4 + 21),
            Bytes("\x03pw\0", 4) + "nuvra_clear_password" + '\0');
}

TEST_F(LoginWireTest, CommandPacketsAndQuitWithResultsPending) {
  Bytes init_db, refresh, quit;
  {
    ScriptedPeer peer(LoginThen([&](Wire &w) {
      init_db = w.Read();
      w.seq = 1;
      w.Send(Ok());
      refresh = w.Read();
      w.seq = 1;
      w.Send(Ok());
      w.Read();  // the statement
      w.seq = 1;
      w.Send(Bytes("\x00\x00\x00", 3) + u16(SRV_AUTOCOMMIT | SRV_MORE_RESULTS) + u16(0));
      quit = w.Read();
    }));
    ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
    ASSERT_EQ(nuvra_select_db(&h_, "shop"), 0) << nuvra_error(&h_);
    ASSERT_EQ(nuvra_refresh(&h_, 0x102), 0) << nuvra_error(&h_);
    ASSERT_EQ(nuvra_query(&h_, "CALL p()"), 0) << nuvra_error(&h_);
    ASSERT_TRUE(nuvra_more_results(&h_));
    // The unread result must not keep the goodbye from going out.
    Reset();
  }
  EXPECT_EQ(init_db, Bytes("\x02shop"));
  EXPECT_EQ(refresh, Bytes("\x07\x02", 2));
  EXPECT_EQ(quit, Bytes("\x01"));
}

TEST_F(LoginWireTest, OkMessageMustFitThePacket) {
  // Without session tracking the message is a length-encoded string when
  // bytes remain; a length that runs past the packet is a malformed packet,
  // as it is with session tracking.
  const Bytes head = Bytes("\x00\x01\x00", 3) + u16(SRV_AUTOCOMMIT) + u16(0);
  struct {
    const char *name;
    unsigned long caps;
    Bytes ok;
    unsigned int expect_errno;
    const char *expect_info;
    bool select_db = false;  // the reply comes to COM_INIT_DB, not a query
  } cases[] = {
      {"message that fits", kCaps, head + lenenc("Rows matched: 1"), 0, "Rows matched: 1"},
      {"no message", kCaps, head, 0, nullptr},
      {"message length past the end", kCaps, head + '\x20' + "short", CR_MALFORMED_PACKET,
       nullptr},
      {"length prefix cut short", kCaps, head + Bytes("\xfc\x10", 2), CR_MALFORMED_PACKET,
       nullptr},
      {"tracking: message length past the end", kCaps | CAP_SESSION_TRACK,
       head + '\x20' + "short", CR_MALFORMED_PACKET, nullptr},
      {"command reply cut short", kCaps, Bytes("\x00\xfc", 2), CR_MALFORMED_PACKET, nullptr,
       true},
      {"command reply with a message past the end", kCaps, head + '\x20' + "short",
       CR_MALFORMED_PACKET, nullptr, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScriptedPeer peer(LoginThen(
          [&](Wire &w) {
            w.Read();
            w.seq = 1;
            w.Send(c.ok);
            w.Read();
          },
          c.caps));
      ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
      int q = c.select_db ? nuvra_select_db(&h_, "shop") : nuvra_query(&h_, "UPDATE t SET a=1");
      EXPECT_EQ(q != 0, c.expect_errno != 0);
      EXPECT_EQ(nuvra_errno(&h_), c.expect_errno) << nuvra_error(&h_);
      if (c.select_db) {
        EXPECT_EQ(h_.db, nullptr);  // a failed change keeps the old database
      } else if (!c.expect_errno) {
        EXPECT_EQ(nuvra_affected_rows(&h_), 1u);
        if (c.expect_info) {
          EXPECT_STREQ(nuvra_info(&h_), c.expect_info);
        } else {
          EXPECT_EQ(nuvra_info(&h_), nullptr);
        }
      }
      Reset();
    }
  }
}

TEST_F(LoginWireTest, EndOfRowsThatDoesNotParseFailsTheResult) {
  // With OK-form end packets the end of the rows carries the status; one
  // that is cut short fails the read instead of passing for a full result.
  const unsigned long caps = kCaps | CAP_OK_INSTEAD_OF_EOF;
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "row by row");
    {
      ScriptedPeer peer(LoginThen(
          [&](Wire &w) {
            w.Read();
            w.seq = 1;
            w.Send(Bytes("\x01"));
            w.Send(ColumnDef("a"));
            w.Send(Bytes("\x01x"));
            w.Send(Bytes("\xfe\xfc", 2));
            w.Read();
          },
          caps));
      ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
      ASSERT_EQ(nuvra_query(&h_, "SELECT a"), 0) << nuvra_error(&h_);
      if (buffered) {
        EXPECT_EQ(nuvra_store_result(&h_), nullptr);
      } else {
        NUVRA_RES *res = nuvra_use_result(&h_);
        ASSERT_NE(res, nullptr);
        EXPECT_NE(nuvra_fetch_row(res), nullptr);
        EXPECT_EQ(nuvra_fetch_row(res), nullptr);
        nuvra_free_result(res);
      }
      EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_MALFORMED_PACKET));
      Reset();
    }
  }
}

}  // namespace
