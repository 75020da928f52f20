// Session-state blocks of OK packets: the six item lists, the handle's
// database and character set, and how malformed blocks end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../client/test_server.h"
#include "client_internal.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "nuvra.h"

namespace {

using Bytes = std::string;

// Puts a length in front of the bytes: one byte below 251, otherwise the marker 0xfc and two
// bytes, low byte first, so 300 bytes get fc 2c 01. Inputs must stay below 65536 bytes, or the
// length wraps.
Bytes lenenc(const Bytes &s) {
  Bytes out;
  if (s.size() < 251) {
    out += static_cast<char>(s.size());
  } else {
    out += '\xfc';
    out += static_cast<char>(s.size() & 0xff);
    out += static_cast<char>((s.size() >> 8) & 0xff);
  }
  return out + s;
}

// An entry is a kind byte, the length of its body, then the body. Var("autocommit", "OFF") has a
// body of 11 + 4 = 15 bytes and so starts with 00 0f 0a. The kind is built with Bytes(1, '\0')
// because a literal zero byte would convert to an empty string.
Bytes Var(const Bytes &name, const Bytes &value) {
  return Bytes(1, '\0') + lenenc(lenenc(name) + lenenc(value));
}
// Two lengths, the entry's and the name's: Schema("shop") is 01 05 04 and the four letters.
Bytes Schema(const Bytes &db) { return "\x01" + lenenc(lenenc(db)); }
Bytes StateChange(const Bytes &entity) { return "\x02" + lenenc(entity); }
// The zero byte inside the body counts towards the outer length, but the parsed item is expected
// to be the text alone.
Bytes Gtids(const Bytes &text) { return "\x03" + lenenc(Bytes(1, '\0') + lenenc(text)); }
Bytes Trx(char kind, const Bytes &text) { return Bytes(1, kind) + lenenc(lenenc(text)); }

// An OK packet carrying message `info` and, when `block` is given, the
// state-changed bit and that block (its length put in front).
Bytes Ok(const Bytes &info, const Bytes *block) {
  unsigned status = SRV_AUTOCOMMIT | (block ? SRV_STATE_CHANGED : 0);
  // The explicit length keeps the zero bytes, which a plain C string conversion would cut off.
  Bytes p("\x00\x00\x00", 3);
  p += static_cast<char>(status & 0xff);
  p += static_cast<char>(status >> 8);
  p += Bytes("\x00\x00", 2);
  p += lenenc(info);
  if (block) p += lenenc(*block);
  return p;
}

class SessionTrackParse : public ::testing::Test {
 protected:
  // There is no handshake here, so the capability bits are set by hand before the parser runs.
  void SetUp() override {
    ASSERT_NE(nuvra_init(&h_), nullptr);
    h_.server_capabilities = CAP_NEW_PROTOCOL | CAP_SESSION_TRACK;
  }
  void TearDown() override {
    // read_pos points into packet_, which the fixture owns, so it is cleared before the handle is
    // closed.
    h_.net.read_pos = nullptr;
    nuvra_close(&h_);
  }

  // Parses `packet` as the handle's last packet; true on failure.
  bool Parse(const Bytes &packet) {
    // Held in a member because the handle keeps a pointer to the bytes after this call returns.
    packet_ = packet;
    h_.net.read_pos = reinterpret_cast<unsigned char *>(packet_.data());
    return read_ok_ex(&h_, packet_.size());
  }
  bool ParseBlock(const Bytes &block, const Bytes &info = "") {
    return Parse(Ok(info, &block));
  }

  // Rewinds the list of one kind and walks it until a call returns nonzero. A system variable
  // yields two items in a row, its name and then its value.
  std::vector<Bytes> Items(enum_session_state_type kind) {
    std::vector<Bytes> out;
    const char *data;
    size_t length;
    for (int r = nuvra_session_track_get_first(&h_, kind, &data, &length); r == 0;
         r = nuvra_session_track_get_next(&h_, kind, &data, &length))
      out.emplace_back(data, length);
    return out;
  }

  NUVRA h_;
  Bytes packet_;
};

using List = std::vector<Bytes>;

TEST_F(SessionTrackParse, EveryKindLandsInItsListInArrivalOrder) {
  // Long enough to need the two-byte length form for the text, for its entry and for the whole
  // block.
  Bytes long_gtids(300, 'g');
  Bytes block = Var("autocommit", "OFF") + Schema("shop") + StateChange("1") +
                Gtids(long_gtids) + Trx('\x04', "SET TRANSACTION READ ONLY;") +
                Trx('\x05', "T_______") + Var("time_zone", "+00:00") +
                Trx('\x05', "I___W___");
  ASSERT_FALSE(ParseBlock(block, "Rows matched: 1"));
  EXPECT_STREQ(h_.info, "Rows matched: 1");
  EXPECT_EQ(Items(SESSION_TRACK_SYSTEM_VARIABLES),
            (List{"autocommit", "OFF", "time_zone", "+00:00"}));
  EXPECT_EQ(Items(SESSION_TRACK_SCHEMA), (List{"shop"}));
  EXPECT_EQ(Items(SESSION_TRACK_STATE_CHANGE), (List{"1"}));
  EXPECT_EQ(Items(SESSION_TRACK_GTIDS), (List{long_gtids}));
  EXPECT_EQ(Items(SESSION_TRACK_TRANSACTION_CHARACTERISTICS),
            (List{"SET TRANSACTION READ ONLY;"}));
  EXPECT_EQ(Items(SESSION_TRACK_TRANSACTION_STATE), (List{"T_______", "I___W___"}));
  EXPECT_STREQ(h_.db, "shop");
}

// Two calls return a and b; the third reports the end with 1 and clears both outputs. The handle's
// database is the later of the two names.
TEST_F(SessionTrackParse, CursorStartsAtFirstItemWithoutGetFirst) {
  ASSERT_FALSE(ParseBlock(Schema("a") + Schema("b")));
  const char *data;
  size_t length;
  ASSERT_EQ(nuvra_session_track_get_next(&h_, SESSION_TRACK_SCHEMA, &data, &length), 0);
  EXPECT_EQ(Bytes(data, length), "a");
  ASSERT_EQ(nuvra_session_track_get_next(&h_, SESSION_TRACK_SCHEMA, &data, &length), 0);
  EXPECT_EQ(Bytes(data, length), "b");
  EXPECT_EQ(nuvra_session_track_get_next(&h_, SESSION_TRACK_SCHEMA, &data, &length), 1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(h_.db, "b");
}

TEST_F(SessionTrackParse, UnknownKindIsSkippedByItsLength) {
  // The body is 5 bytes, 01 78 01 02 fc, which would read as kinds or a length marker if the
  // parser looked inside. The schema entry behind it shows that parsing resumes at the right byte.
  Bytes unknown = "\x09" + lenenc(lenenc("x") + "\x01\x02\xfc");
  ASSERT_FALSE(ParseBlock(unknown + Schema("after")));
  EXPECT_EQ(Items(SESSION_TRACK_SCHEMA), (List{"after"}));
  for (int k = SESSION_TRACK_BEGIN; k <= SESSION_TRACK_END; k++) {
    if (k != SESSION_TRACK_SCHEMA) {
      EXPECT_TRUE(Items(static_cast<enum_session_state_type>(k)).empty()) << k;
    }
  }
}

TEST_F(SessionTrackParse, OkWithoutStateChangeEmptiesTheLists) {
  ASSERT_FALSE(ParseBlock(Schema("shop") + Var("autocommit", "ON")));
  // This packet has neither the state-changed bit nor a block, yet parsing it must drop the items
  // of the packet before.
  ASSERT_FALSE(Parse(Ok("", nullptr)));
  EXPECT_TRUE(Items(SESSION_TRACK_SCHEMA).empty());
  EXPECT_TRUE(Items(SESSION_TRACK_SYSTEM_VARIABLES).empty());
  EXPECT_EQ(h_.info, nullptr);
  EXPECT_STREQ(h_.db, "shop");  // the database stays what the server said
}

TEST_F(SessionTrackParse, CallsRefuseBadKindAndNullHandle) {
  ASSERT_FALSE(ParseBlock(Schema("shop")));
  // Nonzero starting values show that a refused call overwrites both outputs.
  const char *data = "stale";
  size_t length = 7;
  EXPECT_EQ(nuvra_session_track_get_first(&h_, static_cast<enum_session_state_type>(6),
                                          &data, &length),
            1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(nuvra_session_track_get_first(nullptr, SESSION_TRACK_SCHEMA, &data, &length), 1);
  EXPECT_EQ(nuvra_session_track_get_first(&h_, SESSION_TRACK_GTIDS, &data, &length), 1);
  EXPECT_EQ(data, nullptr);
}

// Every length must fit: a malformed block fails the parse with 2027 and
// keeps what was stored before the bad entry.
TEST_F(SessionTrackParse, MalformedBlocksEndWithMalformedPacket) {
  // OK header with SRV_STATE_CHANGED and an empty message.
  const Bytes head = Bytes("\x00\x00\x00\x02\x40\x00\x00", 7) + lenenc("");
  // Stands before the bad entry to show how far the parser got. Where the block length itself is
  // wrong, 0x20 claims 32 bytes while these 7 follow, and nothing may be stored.
  const Bytes good = Schema("kept");
  struct Case {
    const char *what;
    Bytes packet;
    bool keeps_good;
  } cases[] = {
      {"block length past the packet end", head + "\x20" + good, false},
      {"no block after the message", head, false},
      {"value string past the block end",
       head + lenenc(good + Bytes(1, '\0') + "\x07" + lenenc("name") + "\x09" + "v"), true},
      {"kind cut short", head + lenenc(good + "\xfc\x01"), true},
      {"unknown kind longer than the block", head + lenenc(good + "\x07\x05" + "ab"), true},
      {"entity length cut short", head + lenenc(good + "\x01\xfd\x01"), true},
      {"database name past the block end", head + lenenc(good + "\x01\x03\x08xy"), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The database name outlives a parse, so the one left by the previous case is cleared;
    // otherwise the checks below could see an old value.
    vq_free(h_.db);
    h_.db = nullptr;
    EXPECT_TRUE(Parse(c.packet));
    EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned>(CR_MALFORMED_PACKET));
    if (c.keeps_good) {
      EXPECT_EQ(Items(SESSION_TRACK_SCHEMA), (List{"kept"}));
      EXPECT_STREQ(h_.db, "kept");
    } else {
      EXPECT_TRUE(Items(SESSION_TRACK_SCHEMA).empty());
      EXPECT_EQ(h_.db, nullptr);
    }
  }
}

TEST_F(SessionTrackParse, OutOfMemoryEndsTheParse) {
  // With 0 the next allocation of the system layer fails. The countdown is switched off before the
  // assertions, so that reporting and teardown allocate normally.
  vq_set_alloc_fail_countdown(0);
  bool failed = ParseBlock(Schema("shop"));
  vq_set_alloc_fail_countdown(-1);
  EXPECT_TRUE(failed);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned>(CR_OUT_OF_MEMORY));
  EXPECT_TRUE(Items(SESSION_TRACK_SCHEMA).empty());
}

// The message hook is a plain function without a context argument, so the text is gathered in a
// variable outside the test.
std::string captured_messages;
void capture_message(const char *text, myf) {
  captured_messages += text;
  captured_messages += '\n';
}

TEST_F(SessionTrackParse, OnlyCharacterSetClientChangesTheHandlesSet) {
  // Compared by pointer below to show that the set was not replaced. It must not be sjis already,
  // or the final change could not be seen.
  const CHARSET_INFO *before = h_.charset;
  ASSERT_NE(before, nullptr);
  ASSERT_STRNE(before->csname, "sjis");

  ASSERT_FALSE(ParseBlock(Var("character_set_connection", "sjis") +
                          Var("character_set_results", "sjis")));
  EXPECT_EQ(h_.charset, before);
  EXPECT_EQ(Items(SESSION_TRACK_SYSTEM_VARIABLES).size(), 4u);

  // An unknown set keeps the old one, with the lookup's warning.
  vq_error_hook_t saved = vq_error_handler_hook;
  vq_error_handler_hook = capture_message;
  captured_messages.clear();
  bool failed = ParseBlock(Var("character_set_client", "nosuchset"));
  // The hook is shared by the whole process, so it is restored before an assertion can leave the
  // test. An unknown set is no parse error.
  vq_error_handler_hook = saved;
  ASSERT_FALSE(failed);
  EXPECT_EQ(h_.charset, before);
  EXPECT_NE(captured_messages.find("nosuchset"), std::string::npos) << captured_messages;

  ASSERT_FALSE(ParseBlock(Var("character_set_client", "sjis")));
  ASSERT_NE(h_.charset, nullptr);
  EXPECT_STREQ(h_.charset->csname, "sjis");
  EXPECT_EQ(Items(SESSION_TRACK_SYSTEM_VARIABLES), (List{"character_set_client", "sjis"}));
}

// Through the protocol test server: "USE" and "SET NAMES" answered with
// session-state blocks.
TEST(SessionTrackServer, UseAndSetNamesUpdateTheHandle) {
  TestServer server;
  ASSERT_TRUE(server.Start(R"json({"session_track": true, "databases": [
      {"name": "db", "tables": []}, {"name": "other", "tables": []}]})json"));
  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  ASSERT_NE(nuvra_real_connect(&h, "127.0.0.1", "root", "", "db", server.port(), nullptr, 0),
            nullptr)
      << nuvra_error(&h);
  EXPECT_STREQ(h.db, "db");

  ASSERT_EQ(nuvra_query(&h, "USE other"), 0) << nuvra_error(&h);
  EXPECT_STREQ(h.db, "other");

  // 0x81 0x5C is one character in sjis: its second byte is no backslash.
  const char sjis_text[] = "\x81\x5c";
  char out[8];
  // Under the connection's first set 0x5C counts as a backslash and gets another in front, 3 bytes
  // in all. After SET NAMES the same call returns the 2 bytes unchanged.
  unsigned long n = nuvra_real_escape_string(&h, out, sjis_text, 2);
  EXPECT_EQ(std::string(out, n), "\x81\\\x5c");
  ASSERT_EQ(nuvra_query(&h, "SET NAMES sjis"), 0) << nuvra_error(&h);
  EXPECT_STREQ(h.charset->csname, "sjis");
  n = nuvra_real_escape_string(&h, out, sjis_text, 2);
  EXPECT_EQ(std::string(out, n), "\x81\x5c");

  const char *data;
  size_t length;
  ASSERT_EQ(nuvra_session_track_get_first(&h, SESSION_TRACK_SYSTEM_VARIABLES, &data, &length), 0);
  EXPECT_EQ(std::string(data, length), "character_set_client");

  // A changed connection set alone leaves the escaping set as it is.
  ASSERT_EQ(nuvra_query(&h, "SET character_set_connection = latin1"), 0) << nuvra_error(&h);
  EXPECT_STREQ(h.charset->csname, "sjis");
  nuvra_close(&h);
}

}  // namespace
