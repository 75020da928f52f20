// Receive ahead: the reader thread of a handle must hand over exactly the
// packets the caller's own reads would have given, stop at the result's
// last packet (so that the next command and its reply are in step), and let
// an error packet or a cut connection surface at the same row with the same
// error. Every case is run with the reader off, on, and on with rows taken
// in pieces (nuvra_take_rows, as formatter threads take them), and the
// three compared.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "../client/scripted_peer.h"
#include "../client/test_server.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "nuvra.h"

namespace {

// Values of 100 KiB to 1 MiB: around and above the reader's 256 KiB
// buffers, so that packets are copied, and others are handed over in place;
// the last one is split over several wire packets.
const char *kCatalog = R"json({
  "databases": [
    {"name": "db", "tables": [
      {"name": "wide", "columns": ["`id` int(11) NOT NULL", "`b` longblob"],
       "rows": [[1, {"text": "a", "repeat": 100000}], [2, {"text": "bc", "repeat": 131050}],
                [3, null], [4, {"text": "d", "repeat": 262130}], [5, ""],
                [6, {"text": "ef", "repeat": 524288}], [7, {"text": "g", "repeat": 17000000}],
                [8, "tail"]]},
      {"name": "empty", "columns": ["`id` int(11) NOT NULL"], "rows": []}
    ]}
  ]
})json";

TestServer *server = nullptr;
std::string key_dir;

class ServerEnvironment : public ::testing::Environment {
 public:
  // The character sets come from the source tree, as for the other tests of
  // this program, whichever test reads their index first.
  void SetUp() override { charsets_dir = NUVRA_SOURCE_DIR "/share/charsets"; }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

TestServer &Server() {
  if (!server) {
    char tmpl[] = "/tmp/nuvra_ra_keys_XXXXXX";
    key_dir = mkdtemp(tmpl);
    server = new TestServer;
    EXPECT_TRUE(server->Start(kCatalog, {"--bulk-rows", "20000", "--tls", "--key-dir", key_dir}));
  }
  return *server;
}

enum class Transport { kTcp, kTls, kCompressed, kSocket };

// What a caller saw of one statement's rows.
struct Seen {
  unsigned long rows = 0;
  uint64_t digest = 1469598103934665603ull;  // FNV-1a over lengths and bytes
  unsigned int error = 0;
  std::string message;
  unsigned long pieces = 0;  // taken with nuvra_take_rows (not compared)
  bool operator==(const Seen &o) const {
    return rows == o.rows && digest == o.digest && error == o.error && message == o.message;
  }
};

void Mix(uint64_t &h, const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
}

enum class Mode { kOff, kAhead, kTaking };

// Buffers of the reader: two, so that the reader and the caller take turns
// on every one; taking, room for the pieces held as well.
unsigned int BuffersFor(Mode m) { return m == Mode::kTaking ? 6 : 2; }

void MixRow(Seen &s, NUVRA_ROW row, const unsigned long *len, unsigned int n) {
  for (unsigned int i = 0; i < n; i++) {
    Mix(s.digest, &len[i], sizeof(len[i]));
    if (row[i]) {
      Mix(s.digest, row[i], len[i]);
      EXPECT_EQ(row[i][len[i]], '\0');
    } else {
      Mix(s.digest, "N", 1);
    }
  }
  s.rows++;
}

// Every row of the statement, row by row (taking: in pieces where they are
// waiting, up to 300 rows a piece, three pieces held at a time and given
// back oldest first); `stop_after` rows and then the result is freed (its
// rest drained) instead of read.
Seen ReadRows(NUVRA *h, const char *query, unsigned long stop_after = ~0ul,
              Mode mode = Mode::kAhead) {
  Seen s;
  if (nuvra_query(h, query) != 0) {
    s.error = nuvra_errno(h);
    s.message = nuvra_error(h);
    return s;
  }
  NUVRA_RES *res = nuvra_use_result(h);
  if (!res) {
    s.error = nuvra_errno(h);
    s.message = nuvra_error(h);
    return s;
  }
  const unsigned int n = nuvra_num_fields(res);
  std::deque<NUVRA_TAKEN_ROWS> held;
  std::vector<char *> taken_row(n + 1);
  std::vector<unsigned long> taken_len(n);
  while (s.rows < stop_after) {
    NUVRA_TAKEN_ROWS piece;
    if (mode == Mode::kTaking &&
        nuvra_take_rows(res, std::min(300ul, stop_after - s.rows), &piece) > 0) {
      size_t cursor = 0;
      const unsigned long before = s.rows;
      while (nuvra_taken_row(&piece, &cursor, taken_row.data(), taken_len.data()) == 0)
        MixRow(s, taken_row.data(), taken_len.data(), n);
      EXPECT_EQ(s.rows - before, piece.count);
      s.pieces++;
      held.push_back(piece);
      if (held.size() > 3) {
        nuvra_release_rows(h, &held.front());
        held.pop_front();
      }
      continue;
    }
    NUVRA_ROW row = nuvra_fetch_row(res);
    if (!row) break;
    MixRow(s, row, nuvra_fetch_lengths(res), n);
  }
  for (NUVRA_TAKEN_ROWS &piece : held) nuvra_release_rows(h, &piece);
  s.error = nuvra_errno(h);
  s.message = nuvra_error(h);
  nuvra_free_result(res);
  return s;
}

NUVRA *Connect(NUVRA *h, Transport t, Mode mode) {
  EXPECT_NE(nuvra_init(h), nullptr);
  unsigned int ssl = t == Transport::kTls ? SSL_MODE_VERIFY_CA : SSL_MODE_DISABLED;
  nuvra_options(h, NUVRA_OPT_SSL_MODE, &ssl);
  if (t == Transport::kTls) nuvra_options(h, NUVRA_OPT_SSL_CA, (key_dir + "/ca.pem").c_str());
  if (t == Transport::kCompressed) nuvra_options(h, NUVRA_OPT_COMPRESS, nullptr);
  // A reader that read past the end would wait for a reply that never
  // comes; the time-out turns that into a failure instead of a hang.
  unsigned int timeout = 20;
  nuvra_options(h, NUVRA_OPT_READ_TIMEOUT, &timeout);
  TestServer &srv = Server();
  NUVRA *c = t == Transport::kSocket
                 ? nuvra_real_connect(h, nullptr, "root", "", nullptr, 0,
                                      srv.socket_path().c_str(), 0)
                 : nuvra_real_connect(h, "127.0.0.1", "root", "", nullptr, srv.port(), nullptr, 0);
  EXPECT_NE(c, nullptr) << nuvra_error(h);
  if (c && mode != Mode::kOff) {
    EXPECT_EQ(nuvra_receive_ahead(h, BuffersFor(mode)), 0);
  }
  return c;
}

struct Conversation {
  std::vector<Seen> seen;
};

// Statements back to back on one connection: whole results, small and
// large, results left early, and statements in between, each of which
// must find the connection in step.
Conversation Talk(Transport t, Mode mode) {
  Conversation c;
  NUVRA h;
  if (!Connect(&h, t, mode)) return c;
  c.seen.push_back(ReadRows(&h, "SELECT * FROM bench.t", ~0ul, mode));
  c.seen.push_back(ReadRows(&h, "SELECT * FROM db.wide", ~0ul, mode));
  c.seen.push_back(ReadRows(&h, "SELECT * FROM db.empty", ~0ul, mode));
  c.seen.push_back(ReadRows(&h, "SELECT * FROM bench.t", 700, mode));  // the rest drained
  c.seen.push_back(ReadRows(&h, "SELECT * FROM db.wide", 2, mode));
  c.seen.push_back(ReadRows(&h, "SELECT * FROM bench.t", ~0ul, mode));
  EXPECT_EQ(nuvra_query(&h, "SET @a = 1"), 0) << nuvra_error(&h);
  // Closed with a result half read: the reader is stopped, nothing hangs.
  EXPECT_EQ(nuvra_query(&h, "SELECT * FROM bench.t"), 0);
  NUVRA_RES *res = nuvra_use_result(&h);
  EXPECT_NE(res, nullptr);
  for (int i = 0; i < 5 && res; i++) EXPECT_NE(nuvra_fetch_row(res), nullptr);
  nuvra_close(&h);
  nuvra_free_result(res);
  return c;
}

class ReceiveAheadTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(ReceiveAheadTransport, SameRowsAndStopsAtEveryResultsEnd) {
  Conversation off = Talk(GetParam(), Mode::kOff);
  ASSERT_EQ(off.seen.size(), 6u);
  EXPECT_EQ(off.seen[0].rows, 20000u);
  EXPECT_EQ(off.seen[1].rows, 8u);
  EXPECT_EQ(off.seen[3].rows, 700u);
  for (Mode mode : {Mode::kAhead, Mode::kTaking}) {
    SCOPED_TRACE(mode == Mode::kAhead ? "receiving ahead" : "taking pieces");
    Conversation on = Talk(GetParam(), mode);
    ASSERT_EQ(on.seen.size(), off.seen.size());
    if (mode == Mode::kTaking) {
      EXPECT_GT(on.seen[0].pieces, 20u) << "rows waiting are taken in pieces";
    }
    for (size_t i = 0; i < off.seen.size(); i++) {
      EXPECT_EQ(off.seen[i].error, 0u) << i << ": " << off.seen[i].message;
      EXPECT_TRUE(on.seen[i] == off.seen[i]) << "statement " << i << ": rows " << on.seen[i].rows
                                             << " against " << off.seen[i].rows << ", error "
                                             << on.seen[i].error << " " << on.seen[i].message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, ReceiveAheadTransport,
                         ::testing::Values(Transport::kTcp, Transport::kTls,
                                           Transport::kCompressed, Transport::kSocket));

// Scripted endings of a result: what the caller sees with the reader on
// must be what it sees without, and the connection must go on (or end) the
// same way.
using namespace scripted_peer;

struct Ending {
  const char *name;
  bool error_packet;  // else the connection is cut after the rows
  bool more;          // an end packet announcing a second result
  bool malformed;     // a row short of a value, then the end packet
};

Bytes Row(int i) { return lenenc(std::to_string(i)) + lenenc(std::string(200 + i % 300, 'x')); }

void PlayResult(Wire &w, const Ending &e, int rows) {
  w.Read();  // the statement
  w.Send("\x02");
  w.Send(ColumnDef("id"));
  w.Send(ColumnDef("v"));
  w.Send(OldEof());
  for (int i = 0; i < rows; i++) w.Send(Row(i));
  if (e.malformed) {
    w.Send(lenenc("only one value"));
    w.Send(OldEof());
  } else if (e.error_packet) {
    w.Send(Bytes("\xff", 1) + u16(1317) + "#70100Query execution was interrupted");
  } else if (e.more) {
    w.Send(Bytes("\xfe\x00\x00", 3) + u16(SRV_AUTOCOMMIT | SRV_MORE_RESULTS));
    // The second result follows at once, with no command in between.
    w.Send("\x01");
    w.Send(ColumnDef("n"));
    w.Send(OldEof());
    w.Send(lenenc("42"));
    w.Send(OldEof());
  } else {
    return;  // cut: the peer closes
  }
  // The next statement is answered only once it has arrived: a reader
  // waiting for more of the last result would hold it up.
  Bytes next = w.Read();
  if (next.size() > 1 && next.substr(1) == "SELECT 2") w.Send(Ok());
}

struct Outcome {
  Seen first;
  int next_result = -2;
  Seen second;
  int next_query = -1;
  unsigned int next_error = 0;
  bool operator==(const Outcome &o) const {
    return first == o.first && next_result == o.next_result && second == o.second &&
           next_query == o.next_query && next_error == o.next_error;
  }
};

Outcome Play(const Ending &e, int rows, Mode mode) {
  ScriptedPeer peer(LoginThen([&](Wire &w) {
    PlayResult(w, e, rows);
  }));
  Outcome out;
  NUVRA h;
  EXPECT_NE(nuvra_init(&h), nullptr);
  EXPECT_NE(nuvra_real_connect(&h, "127.0.0.1", "u", "", nullptr, peer.port(), nullptr,
                               CAP_MULTI_RESULTS),
            nullptr)
      << nuvra_error(&h);
  if (mode != Mode::kOff) {
    EXPECT_EQ(nuvra_receive_ahead(&h, BuffersFor(mode)), 0);
  }
  out.first = ReadRows(&h, "SELECT 1", ~0ul, mode);
  if (e.more) {
    out.next_result = nuvra_next_result(&h);
    NUVRA_RES *res = nuvra_use_result(&h);
    if (res) {
      while (NUVRA_ROW row = nuvra_fetch_row(res)) {
        out.second.rows++;
        Mix(out.second.digest, row[0], nuvra_fetch_lengths(res)[0]);
      }
      nuvra_free_result(res);
    }
  }
  out.next_query = nuvra_query(&h, "SELECT 2");
  out.next_error = nuvra_errno(&h);
  nuvra_close(&h);
  return out;
}

TEST(ReceiveAheadEnding, SameRowsAndErrorAtTheEnd) {
  const Ending kEndings[] = {
      {"error packet", true, false, false},
      {"cut connection", false, false, false},
      {"second result", false, true, false},
      {"malformed row", false, false, true},
  };
  // Row counts that end inside the first buffer, right around its end and
  // several buffers on.
  for (const Ending &e : kEndings) {
    for (int rows : {0, 3, 500, 620, 5000}) {
      SCOPED_TRACE(std::string(e.name) + ", " + std::to_string(rows) + " rows");
      Outcome off = Play(e, rows, Mode::kOff);
      EXPECT_EQ(off.first.rows, static_cast<unsigned long>(rows));
      const Outcome ahead = Play(e, rows, Mode::kAhead);
      for (Mode mode : {Mode::kAhead, Mode::kTaking}) {
        SCOPED_TRACE(mode == Mode::kAhead ? "receiving ahead" : "taking pieces");
        Outcome on = mode == Mode::kAhead ? ahead : Play(e, rows, mode);
        if (e.malformed) {
          // After a malformed row the connection is out of step, and the
          // next statement fails differently with the reader on (the end
          // packet it read is gone); taking pieces must change nothing.
          EXPECT_TRUE(on.first == off.first);
          EXPECT_TRUE(on == ahead);
          continue;
        }
        EXPECT_TRUE(on == off) << "rows " << on.first.rows << " against " << off.first.rows
                               << ", error " << on.first.error << " '" << on.first.message
                               << "' against " << off.first.error << " '"
                               << off.first.message << "', next " << on.next_query << "/"
                               << on.next_error << " against " << off.next_query << "/"
                               << off.next_error;
      }
      if (e.malformed) {
        EXPECT_EQ(off.first.error, static_cast<unsigned int>(CR_UNKNOWN_ERROR));
      } else if (e.error_packet) {
        EXPECT_EQ(off.first.error, 1317u);
        EXPECT_EQ(off.next_query, 0);
      } else if (e.more) {
        EXPECT_EQ(off.second.rows, 1u);
        EXPECT_EQ(off.next_query, 0);
      } else {
        EXPECT_EQ(off.first.error, static_cast<unsigned int>(CR_SERVER_LOST));
      }
    }
  }
}

TEST(ReceiveAheadOption, RefusedWhileAResultStreamsAndOffAgain) {
  NUVRA h;
  ASSERT_NE(Connect(&h, Transport::kTcp, Mode::kAhead), nullptr);
  ASSERT_EQ(nuvra_query(&h, "SELECT * FROM bench.t"), 0);
  NUVRA_RES *res = nuvra_use_result(&h);
  ASSERT_NE(res, nullptr);
  EXPECT_NE(nuvra_fetch_row(res), nullptr);
  EXPECT_EQ(nuvra_receive_ahead(&h, 0), 1);
  EXPECT_EQ(nuvra_errno(&h), static_cast<unsigned int>(CR_COMMANDS_OUT_OF_SYNC));
  nuvra_free_result(res);
  EXPECT_EQ(nuvra_receive_ahead(&h, 0), 0);
  EXPECT_EQ(ReadRows(&h, "SELECT * FROM bench.t").rows, 20000u);
  nuvra_close(&h);
}

}  // namespace
