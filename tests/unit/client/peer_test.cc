// Malformed and unusual server replies that a well-behaved server never
// sends, played by a scripted peer on a local TCP socket: the client must
// answer each with the right error and neither crash nor hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "errmsg.h"
#include "nuvra.h"

void scramble(char *to, const char *message, const char *password);

namespace {

using Bytes = std::string;

constexpr unsigned long kCaps = 0x1 | CAP_LONG_COLUMN_FLAGS | CAP_CONNECT_WITH_DB |
                                CAP_NEW_PROTOCOL | 0x2000 | 0x8000 | CAP_MULTI_RESULTS |
                                0x40000 | CAP_PLUGIN_AUTH | CAP_CONNECT_ATTRS |
                                CAP_LENENC_AUTH_DATA;
const Bytes kChallenge = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
                         "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14";

// One side of a connection: packets with sequence numbers.
struct Wire {
  int fd = -1;
  unsigned char seq = 0;

  bool ReadFull(char *buf, size_t n) {
    while (n) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      ssize_t r = read(fd, buf, n);
      if (r <= 0) return false;
      buf += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  Bytes Read() {
    unsigned char hdr[4];
    if (!ReadFull(reinterpret_cast<char *>(hdr), 4)) return Bytes("\xff\xff", 2);
    size_t len = hdr[0] | (hdr[1] << 8) | (hdr[2] << 16);
    seq = static_cast<unsigned char>(hdr[3] + 1);
    Bytes b(len, '\0');
    if (len && !ReadFull(b.data(), len)) return Bytes("\xff\xff", 2);
    return b;
  }
  void Send(const Bytes &payload) {
    Bytes pkt;
    pkt += static_cast<char>(payload.size() & 0xff);
    pkt += static_cast<char>((payload.size() >> 8) & 0xff);
    pkt += static_cast<char>((payload.size() >> 16) & 0xff);
    pkt += static_cast<char>(seq++);
    pkt += payload;
    if (write(fd, pkt.data(), pkt.size()) < 0) {
    }
  }
};

Bytes u16(unsigned v) { return Bytes{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
Bytes lenenc(const Bytes &s) { return Bytes(1, static_cast<char>(s.size())) + s; }

Bytes Greeting(unsigned long caps, const char *plugin, int scramble_len_byte = 21,
               size_t cut = 0) {
  Bytes g;
  g += '\x0a';
  g += std::string("8.0.36-peer") + '\0';
  g += Bytes("\x2a\x00\x00\x00", 4);
  g += kChallenge.substr(0, 8);
  g += '\0';
  g += u16(caps & 0xffff);
  g += '\x21';
  g += u16(SRV_AUTOCOMMIT);
  g += u16((caps >> 16) & 0xffff);
  g += static_cast<char>(scramble_len_byte);
  g += Bytes(10, '\0');
  g += kChallenge.substr(8) + '\0';
  if (plugin) g += std::string(plugin) + '\0';
  if (cut) g.resize(g.size() - cut);
  return g;
}

Bytes Ok(unsigned status = SRV_AUTOCOMMIT) {
  return Bytes("\x00\x00\x00", 3) + u16(status) + u16(0);
}

Bytes ColumnDef(const std::string &name, unsigned type = NUVRA_TYPE_VAR_STRING) {
  Bytes c = lenenc("def") + lenenc("db") + lenenc("t") + lenenc("t") + lenenc(name) +
            lenenc(name) + '\x0c';
  c += u16(33) + Bytes("\x14\x00\x00\x00", 4) + static_cast<char>(type) + u16(0) + '\0' +
       Bytes(2, '\0');
  return c;
}

Bytes OldEof() { return Bytes("\xfe\x00\x00", 3) + u16(SRV_AUTOCOMMIT); }

// A one-connection peer on 127.0.0.1 running `script` in its own thread.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(Wire &)> script) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    listen(listen_fd_, 1);
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, script] {
      struct pollfd p = {listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      Wire w;
      w.fd = accept(listen_fd_, nullptr, nullptr);
      if (w.fd < 0) return;
      script(w);
      // Let the client see the end of the conversation.
      shutdown(w.fd, SHUT_RDWR);
      close(w.fd);
    });
  }
  ~ScriptedPeer() {
    thread_.join();
    close(listen_fd_);
  }
  unsigned int port() const { return port_; }

 private:
  int listen_fd_;
  unsigned int port_;
  std::thread thread_;
};

// Logs in with the native method; `after` then plays the replies.
std::function<void(Wire &)> LoginThen(std::function<void(Wire &)> after,
                                      unsigned long caps = kCaps) {
  return [after, caps](Wire &w) {
    w.Send(Greeting(caps, "nuvra_native_password"));
    w.Read();
    w.Send(Ok());
    after(w);
  };
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nuvra_init(&h_), nullptr); }
  void TearDown() override { nuvra_close(&h_); }
  // Closes the connection (the peer then sees COM_QUIT and ends) and
  // starts a fresh handle.
  void Reset() {
    nuvra_close(&h_);
    ASSERT_NE(nuvra_init(&h_), nullptr);
  }
  bool Connect(const ScriptedPeer &peer, const char *password = "") {
    return nuvra_real_connect(&h_, "127.0.0.1", "u", password, nullptr, peer.port(),
                              nullptr, 0) != nullptr;
  }
  NUVRA h_;
};

TEST(ScrambleTest, NativeTokenOfAKnownChallenge) {
  char token[20];
  scramble(token, kChallenge.data(), "secret");
  EXPECT_EQ(Bytes(token, 20),
            Bytes("\xb3\x2b\xb3\xa5\x83\xe1\x34\x0c\x0a\x11\x08\xd5\x8b\x1b\xe4\x97\x81\xad"
                  "\x8c\x2f",
                  20));
}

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
      nuvra_close(&h_);
      ASSERT_NE(nuvra_init(&h_), nullptr);
    }
    ASSERT_GT(response.size(), 40u);
    size_t user_end = response.find('\0', 32);
    EXPECT_EQ(response.substr(32, user_end - 32), "u");
    Bytes rest = response.substr(user_end + 1);
    if (*password) {
      char token[20];
      scramble(token, kChallenge.data(), password);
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
  int scramble_len_byte;
  size_t cut;
  unsigned int expect_errno;
};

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
    EXPECT_EQ(h_.net.vio, nullptr);
  }
}

TEST_F(PeerTest, ChallengeRunningPastTheEndStartsWithoutChallenge) {
  // A challenge length that runs past the packet end: the native method
  // gets no challenge, sends the response without data and answers the
  // switch request with the token for the new challenge.
  Bytes first, token;
  const Bytes challenge2 = "ABCDEFGHIJKLMNOPQRST";
  {
    ScriptedPeer peer([&](Wire &w) {
      w.Send(Greeting(kCaps, nullptr, 100));
      first = w.Read();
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
  EXPECT_EQ(token, Bytes(want, 20));
}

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
  EXPECT_EQ(answer, Bytes("open sesame") + '\0');
}

struct ReplyCase {
  const char *name;
  std::function<void(Wire &)> reply;  // after the query arrives
  bool row_by_row;
  unsigned int expect_errno;
  const char *expect_sqlstate;
  const char *expect_text;  // null: not checked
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
         c[c.size() - 9] = '\x08';
         w.Send(c);
       },
       false, CR_MALFORMED_PACKET, "HY000", nullptr, false},
      {"buffered value past the packet end",
       [](Wire &w) {
         w.Send(Bytes("\x01"));
         w.Send(ColumnDef("a"));
         w.Send(OldEof());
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
        w.seq = 1;
        c.reply(w);
        w.Read();
      }));
      ASSERT_TRUE(Connect(peer)) << nuvra_error(&h_);
      int q = nuvra_query(&h_, "SELECT 1");
      if (q == 0) {
        NUVRA_RES *res = c.row_by_row ? nuvra_use_result(&h_) : nuvra_store_result(&h_);
        if (res) {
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
    w.Send(Bytes("\xfe\x00\x00", 3) + u16(SRV_AUTOCOMMIT | SRV_MORE_RESULTS));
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
  EXPECT_EQ(nuvra_next_result(&h_), 1);
  EXPECT_EQ(nuvra_errno(&h_), 1146u);
  EXPECT_STREQ(nuvra_sqlstate(&h_), "42S02");
  EXPECT_STREQ(nuvra_error(&h_), "second failed");
  EXPECT_FALSE(nuvra_more_results(&h_));
  EXPECT_EQ(nuvra_next_result(&h_), -1);
  Reset();
}

TEST_F(PeerTest, OldProtocolColumnDefinitions) {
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
  EXPECT_STREQ(f->org_name, "col");
  EXPECT_STREQ(f->table, "tab");
  EXPECT_STREQ(f->org_table, "tab");
  EXPECT_STREQ(f->db, "");
  EXPECT_EQ(f->length, 11u);
  EXPECT_EQ(f->type, NUVRA_TYPE_LONG);
  EXPECT_EQ(f->flags, 1u | COLUMN_NUMERIC_FLAG);
  EXPECT_EQ(f->charsetnr, 0u);
  NUVRA_ROW row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "42");
  nuvra_free_result(res);
  Reset();
}

}  // namespace
