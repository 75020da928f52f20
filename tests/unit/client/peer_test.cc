// Malformed and unusual server replies that a well-behaved server never
// sends, played by a scripted peer on a local TCP socket: the client must
// answer each with the right error and neither crash nor hang.
#include "scripted_peer.h"

namespace {

using namespace scripted_peer;

// Compares against fixed bytes. The other tests compute their expected tokens with scramble
// itself, so an error in it would go unnoticed there.
TEST(ScrambleTest, NativeTokenOfAKnownChallenge) {
  char token[20];
  scramble(token, kChallenge.data(), "secret");
  EXPECT_EQ(Bytes(token, 20),
            Bytes("\xb3\x2b\xb3\xa5\x83\xe1\x34\x0c\x0a\x11\x08\xd5\x8b\x1b\xe4\x97\x81\xad"
                  "\x8c\x2f",
                  20));
}

// The same exchange runs with and without a password, since the authentication data changes form:
// a counted 20-byte token, or a zero length and nothing after it.
TEST_F(PeerTest, HandshakeResponseCarriesTheTokenOrASingleZeroByte) {
  for (const char *password : {"secret", ""}) {
    SCOPED_TRACE(password);
    Bytes response;
    {
      ScriptedPeer peer([&](Wire &w) {
        w.Send(Greeting(kCaps, "nuvra_native_password"));
        response = w.Read();
        w.Send(Ok());
        w.Read();  // COM_QUIT
      });
      ASSERT_TRUE(Connect(peer, password)) << nuvra_error(&h_);
      // Closing inside the block sends the COM_QUIT that the script's last read waits for. The
      // handle is then initialised again so the next round can use it.
      nuvra_close(&h_);
      ASSERT_NE(nuvra_init(&h_), nullptr);
    }
    ASSERT_GT(response.size(), 40u);
    // The user name starts at offset 32, after 4 bytes of capabilities, 4 of packet size, 1 of
    // character set and 23 zero bytes.
    size_t user_end = response.find('\0', 32);
    EXPECT_EQ(response.substr(32, user_end - 32), "u");
    Bytes rest = response.substr(user_end + 1);
    if (*password) {
      char token[20];
      scramble(token, kChallenge.data(), password);
      // The byte 0x14 is the token's length, 20, so 21 bytes are compared and then skipped to
      // reach the method name.
      EXPECT_EQ(rest.substr(0, 21), Bytes(1, '\x14') + Bytes(token, 20));
      rest = rest.substr(21);
    } else {
      EXPECT_EQ(rest[0], '\0');
      rest = rest.substr(1);
    }
    EXPECT_EQ(rest.substr(0, rest.find('\0')), "nuvra_native_password");
  }
}

struct GreetingCase {
  const char *name;
  // Overrides the greeting's challenge length byte. 0x80 is -128 when taken as a signed byte,
  // which is how the first case gets a negative length.
  int scramble_len_byte;
  size_t cut;
  unsigned int expect_errno;
};

// Both cases use the same handle without initialising it again, so a failed connect must leave it
// fit for another attempt.
TEST_F(PeerTest, MalformedGreetings) {
  const GreetingCase cases[] = {
      {"negative challenge length", 0x80, 0, CR_MALFORMED_PACKET},
      {"ends before the challenge", 21, 30, CR_MALFORMED_PACKET},
  };
  for (const GreetingCase &c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScriptedPeer peer([&](Wire &w) {
        w.Send(Greeting(kCaps, nullptr, c.scramble_len_byte, c.cut));
        w.Read();
      });
      EXPECT_FALSE(Connect(peer));
    }
    EXPECT_EQ(nuvra_errno(&h_), c.expect_errno) << nuvra_error(&h_);
    EXPECT_STREQ(nuvra_error(&h_), "Malformed packet");
    // A failed login also has to drop the channel, not just report the error.
    EXPECT_EQ(h_.net.vio, nullptr);
  }
}

TEST_F(PeerTest, ChallengeRunningPastTheEndStartsWithoutChallenge) {
  // A challenge length that runs past the packet end: the native method
  // gets no challenge, sends the response without data and answers the
  // switch request with the token for the new challenge.
  Bytes first, token;
  // Differs from the greeting's challenge, so the token checked at the end shows which of the two
  // the client used.
  const Bytes challenge2 = "ABCDEFGHIJKLMNOPQRST";
  {
    ScriptedPeer peer([&](Wire &w) {
      w.Send(Greeting(kCaps, nullptr, 100));
      first = w.Read();
      // A switch request is 0xFE, the method name with its zero byte, then the new challenge with
      // a trailing zero.
      w.Send(Bytes("\xfe") + "nuvra_native_password" + '\0' + challenge2 + '\0');
      token = w.Read();
      w.Send(Ok());
      w.Read();
    });
    ASSERT_TRUE(Connect(peer, "pw")) << nuvra_error(&h_);
    nuvra_close(&h_);
    ASSERT_NE(nuvra_init(&h_), nullptr);
  }
  size_t user_end = first.find('\0', 32);
  EXPECT_EQ(first[user_end + 1], '\0');  // no authentication data
  char want[20];
  scramble(want, challenge2.data(), "pw");
  // The answer to a switch is the bare 20 bytes, with no length byte in front as there is in the
  // handshake response.
  EXPECT_EQ(token, Bytes(want, 20));
}

// Each request must end the login with a specific error. The method name comes from the server, so
// it is checked before anything is loaded: a name containing a path is refused, and clear text
// needs the client's consent.
TEST_F(PeerTest, SwitchRequests) {
  struct {
    const char *name;
    Bytes request;
    unsigned int expect_errno;
    const char *expect_text;
  } cases[] = {
      {"one byte", "\xfe", CR_MALFORMED_PACKET, "Malformed packet"},
      {"clear text not enabled", Bytes("\xfe") + "nuvra_clear_password" + '\0',
       CR_AUTH_PLUGIN_CANNOT_LOAD,
       "Authentication plugin 'nuvra_clear_password' cannot be loaded: plugin not enabled"},
      {"path in the name", Bytes("\xfe") + "../evil" + '\0', CR_AUTH_PLUGIN_CANNOT_LOAD,
       "Authentication plugin '../evil' cannot be loaded: No paths allowed for shared library"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScriptedPeer peer([&](Wire &w) {
        w.Send(Greeting(kCaps, "nuvra_native_password"));
        w.Read();
        w.Send(c.request);
        w.Read();
      });
      EXPECT_FALSE(Connect(peer, "pw"));
    }
    EXPECT_EQ(nuvra_errno(&h_), c.expect_errno);
    EXPECT_STREQ(nuvra_error(&h_), c.expect_text);
    nuvra_close(&h_);
    ASSERT_NE(nuvra_init(&h_), nullptr);
  }
}

TEST_F(PeerTest, ClearTextSwitchSendsPasswordWithTrailingZero) {
  bool on = true;
  // Has to be set before connecting; without it the same switch request is refused, as in the test
  // above.
  nuvra_options(&h_, NUVRA_ENABLE_CLEARTEXT_PLUGIN, &on);
  Bytes answer;
  {
    ScriptedPeer peer([&](Wire &w) {
      w.Send(Greeting(kCaps, "nuvra_native_password"));
      w.Read();
      w.Send(Bytes("\xfe") + "nuvra_clear_password" + '\0');
      answer = w.Read();
      w.Send(Ok());
      w.Read();
    });
    ASSERT_TRUE(Connect(peer, "open sesame")) << nuvra_error(&h_);
    nuvra_close(&h_);
    ASSERT_NE(nuvra_init(&h_), nullptr);
  }
  // The password travels unscrambled and its zero byte is part of the packet: 11 characters plus 1
  // make 12 bytes.
  EXPECT_EQ(answer, Bytes("open sesame") + '\0');
}

struct ReplyCase {
  const char *name;
  std::function<void(Wire &)> reply;  // after the query arrives
  // Chooses how rows are read: nuvra_use_result when true, nuvra_store_result when false. It
  // matters only if the query itself succeeds.
  bool row_by_row;
  unsigned int expect_errno;
  const char *expect_sqlstate;
  const char *expect_text;  // null: not checked
  // True when the error must also have closed the connection, rather than leaving it open after
  // the failed command.
  bool channel_gone;
};

TEST_F(PeerTest, BadReplies) {
  const Bytes long_msg(600, 'm');
  const ReplyCase cases[] = {
      {"error without state marker",
       [](Wire &w) { w.Send(Bytes("\xff\xd2\x04", 3) + "plain text"); }, false, 1234, "HY000",
       "plain text", false},
      {"error text cut to 511",
       [&](Wire &w) { w.Send(Bytes("\xff\xd2\x04#42000", 9) + long_msg); }, false, 1234, "42000",
       nullptr, false},
      {"error too short for a number", [](Wire &w) { w.Send(Bytes("\xff\x01", 2)); }, false,
       CR_UNKNOWN_ERROR, "HY000", "Unknown Nuvra error", false},
      {"local file request refused", [](Wire &w) { w.Send(Bytes("\xfb/etc/passwd")); }, false,
       CR_MALFORMED_PACKET, "HY000", "Malformed packet", true},
      {"ok packet cut short", [](Wire &w) { w.Send(Bytes("\x00\xfc", 2)); }, false,
       CR_MALFORMED_PACKET, "HY000", "Malformed packet", false},
      {"absurd column count",
       [](Wire &w) { w.Send(Bytes("\xfe\x00\x00\x00\x00\x00\x01\x00\x00", 9)); }, false,
       CR_MALFORMED_PACKET, "HY000", nullptr, false},
      {"column definition with short tail",
       [](Wire &w) {
         w.Send(Bytes("\x01"));
         Bytes c = ColumnDef("a");
         c.resize(c.size() - 4);
         // With 4 bytes cut off, the fixed part of the definition has 8 left. Its length byte sits
         // just before them, 9 from the end, and is changed to match, so the string is well formed
         // but too short for its fields.
         c[c.size() - 9] = '\x08';
         w.Send(c);
       },
       false, CR_MALFORMED_PACKET, "HY000", nullptr, false},
      {"buffered value past the packet end",
       [](Wire &w) {
         w.Send(Bytes("\x01"));
         w.Send(ColumnDef("a"));
         w.Send(OldEof());
         // The prefix announces 16 bytes, but only the 5 of "short" follow.
         w.Send(Bytes("\x10short"));
         w.Send(OldEof());
       },
       false, CR_MALFORMED_PACKET, "HY000", nullptr, false},
      {"row by row with a value missing",
       [](Wire &w) {
         w.Send(Bytes("\x02"));
         w.Send(ColumnDef("a"));
         w.Send(ColumnDef("b"));
         w.Send(OldEof());
         // Two columns were announced, but this row ends after the first value.
         w.Send(Bytes("\x01x"));
         w.Send(OldEof());
       },
       true, CR_UNKNOWN_ERROR, "HY000", nullptr, false},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScriptedPeer peer(LoginThen([&](Wire &w) {
        w.Read();
        // The command was packet 0 of a new exchange, so the reply has to start at 1 or the client
        // would reject its numbering.
        w.seq = 1;
        c.reply(w);
        w.Read();
      }));
      ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
      int q = nuvra_query(&h_, "SELECT 1");
      // Some replies fail in the query and others only while the result is read, so the error is
      // checked after whichever steps were reached.
      if (q == 0) {
        NUVRA_RES *res = c.row_by_row ? nuvra_use_result(&h_) : nuvra_store_result(&h_);
        if (res) {
          // A null row means either the end or an error, which is why the loop alone proves
          // nothing and the error number is checked afterwards.
          while (nuvra_fetch_row(res)) {
          }
          nuvra_free_result(res);
        }
      }
      EXPECT_EQ(nuvra_errno(&h_), c.expect_errno) << nuvra_error(&h_);
      EXPECT_STREQ(nuvra_sqlstate(&h_), c.expect_sqlstate);
      if (c.expect_text) {
        EXPECT_STREQ(nuvra_error(&h_), c.expect_text);
      }
      if (c.channel_gone) {
        EXPECT_EQ(h_.net.vio, nullptr);
      }
      // Only the long-message case has error 1234 without an expected text: its 600 characters
      // must come out as 511.
      if (c.expect_errno == 1234 && !c.expect_text) {
        EXPECT_EQ(strlen(nuvra_error(&h_)), 511u);
      }
      nuvra_close(&h_);
    }
    ASSERT_NE(nuvra_init(&h_), nullptr);
  }
}

TEST_F(PeerTest, RowsThatLookLikeEndPackets) {
  // A row whose first value is empty begins with 0x00; a row of 8 bytes or
  // more that begins with 0xFE is a row too (the server lacks the OK-form
  // end packet).
  Bytes fe_row = Bytes("\xfe\x09\x00\x00\x00\x00\x00\x00\x00", 9) + "012345678";
  ScriptedPeer peer(LoginThen([&](Wire &w) {
    w.Read();
    w.seq = 1;
    w.Send(Bytes("\x01"));
    w.Send(ColumnDef("a"));
    w.Send(OldEof());
    w.Send(Bytes("\x00", 1));
    w.Send(fe_row);
    // 0xFB stands for SQL NULL. It must come out as a null pointer, unlike the empty value above,
    // which is a valid string of length 0.
    w.Send(Bytes("\xfb"));
    w.Send(OldEof());
    w.Read();
  }));
  ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
  ASSERT_EQ(nuvra_query(&h_, "SELECT a"), 0) << nuvra_error(&h_);
  NUVRA_RES *res = nuvra_use_result(&h_);
  ASSERT_NE(res, nullptr);
  NUVRA_ROW row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "");
  EXPECT_EQ(nuvra_fetch_lengths(res)[0], 0u);
  row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "012345678");
  row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[0], nullptr);
  EXPECT_EQ(nuvra_fetch_row(res), nullptr);
  // An error number of 0 after the null row confirms a real end of rows, not a failed read.
  EXPECT_EQ(nuvra_errno(&h_), 0u);
  nuvra_free_result(res);
  Reset();
}

TEST_F(PeerTest, SecondResultFailsAndEndsTheStatement) {
  ScriptedPeer peer(LoginThen([&](Wire &w) {
    w.Read();
    w.seq = 1;
    w.Send(Bytes("\x01"));
    w.Send(ColumnDef("a"));
    w.Send(OldEof());
    w.Send(Bytes("\x01x"));
    // The more-results bit in the status of this end packet tells the client that another reply
    // belongs to the same statement.
    w.Send(Bytes("\xfe\x00\x00", 3) + u16(SRV_AUTOCOMMIT | SRV_MORE_RESULTS));
    // The number is sent low byte first: 0x7a 0x04 is 0x047a, or 1146.
    w.Send(Bytes("\xff\x7a\x04#42S02", 9) + "second failed");
    w.Read();
  }));
  ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
  ASSERT_EQ(nuvra_query(&h_, "CALL p()"), 0) << nuvra_error(&h_);
  NUVRA_RES *res = nuvra_store_result(&h_);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(nuvra_num_rows(res), 1u);
  nuvra_free_result(res);
  EXPECT_TRUE(nuvra_more_results(&h_));
  // The statement's results must be read before the next command.
  EXPECT_NE(nuvra_query(&h_, "SELECT 1"), 0);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_COMMANDS_OUT_OF_SYNC));
  // nuvra_next_result returns 1 when the next result is an error and -1 when there is none. The
  // error clears the more-results state, so the second call gets -1.
  EXPECT_EQ(nuvra_next_result(&h_), 1);
  EXPECT_EQ(nuvra_errno(&h_), 1146u);
  EXPECT_STREQ(nuvra_sqlstate(&h_), "42S02");
  EXPECT_STREQ(nuvra_error(&h_), "second failed");
  EXPECT_FALSE(nuvra_more_results(&h_));
  EXPECT_EQ(nuvra_next_result(&h_), -1);
  Reset();
}

TEST_F(PeerTest, ColumnStringsKeepEveryByteTheirLengthsCount) {
  // A server may send names with zero bytes in them: each string is a
  // terminated copy of all the bytes its length counts, never fewer.
  const Bytes name("a\0b", 3);
  ScriptedPeer peer(LoginThen([&](Wire &w) {
    w.Read();
    w.seq = 1;
    w.Send(Bytes("\x01"));
    w.Send(ColumnDef(name));
    w.Send(OldEof());
    w.Send(Bytes("\x01x"));
    w.Send(OldEof());
    w.Read();
  }));
  ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
  ASSERT_EQ(nuvra_query(&h_, "SELECT 1"), 0) << nuvra_error(&h_);
  NUVRA_RES *res = nuvra_store_result(&h_);
  ASSERT_NE(res, nullptr) << nuvra_error(&h_);
  const NUVRA_FIELD *f = nuvra_fetch_field(res);
  ASSERT_EQ(f->name_length, 3u);
  EXPECT_EQ(Bytes(f->name, f->name_length), name);
  // Index 3 is one past the counted bytes, so the copy stays terminated even though strlen would
  // report only 1.
  EXPECT_EQ(f->name[3], '\0');
  ASSERT_EQ(f->org_name_length, 3u);
  EXPECT_EQ(Bytes(f->org_name, f->org_name_length), name);
  EXPECT_EQ(f->org_name[3], '\0');
  EXPECT_STREQ(f->db, "db");
  EXPECT_EQ(f->db_length, 2u);
  nuvra_free_result(res);
  Reset();
}

TEST_F(PeerTest, OldProtocolColumnDefinitions) {
  // Clearing the long-flags bit as well makes the column flags a single byte, so the last string
  // below holds flags 1 and decimals 0.
  unsigned long caps = kCaps & ~CAP_NEW_PROTOCOL & ~CAP_LONG_COLUMN_FLAGS;
  ScriptedPeer peer(LoginThen(
      [&](Wire &w) {
        w.Read();
        w.seq = 1;
        w.Send(Bytes("\x01"));
        // table, name, 3-byte length, 1-byte type, flags and decimals.
        w.Send(lenenc("tab") + lenenc("col") + lenenc(Bytes("\x0b\x00\x00", 3)) +
               lenenc(Bytes("\x03")) + lenenc(Bytes("\x01\x00", 2)));
        w.Send(Bytes("\xfe\x00\x00", 3) + u16(SRV_AUTOCOMMIT));
        w.Send(Bytes("\x02") + "42");
        w.Send(Bytes("\xfe\x00\x00", 3) + u16(SRV_AUTOCOMMIT));
        w.Read();
      },
      caps));
  ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
  ASSERT_EQ(nuvra_query(&h_, "SELECT col"), 0) << nuvra_error(&h_);
  NUVRA_RES *res = nuvra_store_result(&h_);
  ASSERT_NE(res, nullptr) << nuvra_error(&h_);
  NUVRA_FIELD *f = nuvra_fetch_field(res);
  EXPECT_STREQ(f->name, "col");
  // The old definition carries one column name and one table name, so the client fills the
  // original names with the same text and leaves the database empty.
  EXPECT_STREQ(f->org_name, "col");
  EXPECT_STREQ(f->table, "tab");
  EXPECT_STREQ(f->org_table, "tab");
  EXPECT_STREQ(f->db, "");
  EXPECT_EQ(f->length, 11u);
  EXPECT_EQ(f->type, NUVRA_TYPE_LONG);
  // The server sent only flag 1; the client adds the numeric flag itself because of the column's
  // type.
  EXPECT_EQ(f->flags, 1u | COLUMN_NUMERIC_FLAG);
  EXPECT_EQ(f->charsetnr, 0u);
  NUVRA_ROW row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "42");
  nuvra_free_result(res);
  Reset();
}

}  // namespace
