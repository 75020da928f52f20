// Many threads, each with its own connection handle, using the library at
// the same time: connecting over TCP and the Unix socket, with and without
// compression and TLS, logging in with the native and the SHA-256 method
// (the cached server key), some reading client settings from an option
// file, reading a table row by row, escaping in their
// connection's character set, while other look-ups of character sets from
// description files complete records for the first time and a missing
// plug-in is looked for.  Every thread checks what it read; under
// ThreadSanitizer (scripts/test --tsan) the run also proves the absence of
// data races.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../client/test_server.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "nuvra.h"

namespace {

constexpr int kThreads = 8;
constexpr int kConnectionsPerThread = 3;
constexpr int kRows = 1500;

// Sets described only by files: each is completed by its first look-up.
const char *const kFileSets[] = {"latin2", "cp1250", "cp1251", "koi8r", "greek",
                                 "hebrew", "latin5", "cp866",  "koi8u", "latin7"};
// Connection character sets: compiled ones and file ones.
const char *const kConnectionSets[] = {"utf8mb4", "latin2", "koi8r", "latin1",
                                       "cp1251",  "utf8",   "greek", "cp1250"};

std::string row_text(int i) {
  std::string s = "row " + std::to_string(i) + " it's \xc3\xbcml\xc3\xa4ut";
  if (i % 7 == 0) s += " \xe6\x97\xa5\xe6\x9c\xac";
  return s;
}

std::string row_blob(int i) {
  std::string b;
  for (int k = 0; k < i % 40; k++) b += static_cast<char>((i * 31 + k * 7) & 0xFF);
  return b;
}

uint64_t fnv(uint64_t h, const char *p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ULL;
  return h;
}

// Digest of the rows as the client reads them: each value, or a marker for
// NULL, after its column number.
uint64_t expected_digest() {
  uint64_t h = 14695981039346656037ULL;
  for (int i = 1; i <= kRows; i++) {
    std::string id = std::to_string(i), text = row_text(i), blob = row_blob(i);
    h = fnv(h, id.data(), id.size());
    if (i % 11 == 0)
      h = fnv(h, "\x01NULL", 5);
    else
      h = fnv(h, text.data(), text.size());
    h = fnv(h, blob.data(), blob.size());
  }
  return h;
}

std::string hex(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string catalog() {
  std::string rows;
  for (int i = 1; i <= kRows; i++) {
    if (i > 1) rows += ",";
    rows += "[" + std::to_string(i) + ", ";
    rows += i % 11 == 0 ? "null" : "\"" + row_text(i) + "\"";
    rows += ", {\"hex\": \"" + hex(row_blob(i)) + "\"}]";
  }
  return R"json({"accounts": [{"user": "root", "password": "pw"},
                          {"user": "sha", "password": "sha pw", "method": "sha256_password"}],
             "databases": [{"name": "d", "tables": [
               {"name": "t", "columns": ["`id` int NOT NULL", "`txt` varchar(80)", "`b` blob"],
                "rows": [)json" +
         rows + "]}]}]}";
}

struct Variant {
  bool socket, compress, tls, sha;
  const char *charset;
  bool own_charset_dir;  // the handle's own directory option
  bool option_file;      // the handle reads client settings from a file
};

Variant variant_of(int n) {
  return Variant{n % 2 == 1, (n / 2) % 2 == 1, (n / 4) % 2 == 1, (n / 3) % 2 == 1,
                 kConnectionSets[n % (sizeof kConnectionSets / sizeof *kConnectionSets)],
                 n % 3 == 0, n % 4 == 1};
}

class Threads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/nuvra_threads_keys_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    key_dir_ = new std::string(tmpl);
    std::ofstream(*key_dir_ + "/client.cnf") << "[client]\nconnect-timeout=30\n";
    server_ = new TestServer;
    ok_ = server_->Start(catalog(), {"--tls", "--key-dir", *key_dir_});
  }
  static void TearDownTestSuite() {
    delete server_;
    std::error_code ec;
    std::filesystem::remove_all(*key_dir_, ec);
    delete key_dir_;
  }
  static TestServer *server_;
  static std::string *key_dir_;
  static bool ok_;
};

TestServer *Threads::server_ = nullptr;
std::string *Threads::key_dir_ = nullptr;
bool Threads::ok_ = false;

// One connection of one thread; an empty answer means all went well.
std::string run_connection(const Variant &v, unsigned int port, const std::string &socket,
                           const std::string &key_dir, const std::string &sets_dir,
                           uint64_t digest) {
  NUVRA *h = nuvra_init(nullptr);
  if (!h) return "nuvra_init failed";
  auto fail = [&](const std::string &what) {
    std::string e = what + ": " + std::to_string(nuvra_errno(h)) + " " + nuvra_error(h);
    nuvra_close(h);
    return e;
  };
  if (v.compress) nuvra_options(h, NUVRA_OPT_COMPRESS, nullptr);
  unsigned int mode = v.tls ? SSL_MODE_VERIFY_CA : SSL_MODE_DISABLED;
  nuvra_options(h, NUVRA_OPT_SSL_MODE, &mode);
  if (v.tls) nuvra_options(h, NUVRA_OPT_SSL_CA, (key_dir + "/ca.pem").c_str());
  if (v.sha) nuvra_options(h, NUVRA_SERVER_PUBLIC_KEY, (key_dir + "/public_key.pem").c_str());
  nuvra_options(h, NUVRA_SET_CHARSET_NAME, v.charset);
  if (v.own_charset_dir) nuvra_options(h, NUVRA_SET_CHARSET_DIR, sets_dir.c_str());
  nuvra_options(h, NUVRA_PLUGIN_DIR, "/nonexistent-plugin-dir");
  if (v.option_file) nuvra_options(h, NUVRA_READ_DEFAULT_FILE, (key_dir + "/client.cnf").c_str());
  const char *user = v.sha ? "sha" : "root";
  const char *password = v.sha ? "sha pw" : "pw";
  NUVRA *c = v.socket ? nuvra_real_connect(h, "localhost", user, password, "d", 0,
                                           socket.c_str(), 0)
                      : nuvra_real_connect(h, "127.0.0.1", user, password, "d", port,
                                           nullptr, 0);
  if (!c) return fail(std::string("connect with ") + v.charset);
  if (strcmp(nuvra_character_set_name(h), v.charset) != 0)
    return fail(std::string("character set ") + nuvra_character_set_name(h));
  if (v.tls != (nuvra_get_ssl_cipher(h) != nullptr)) return fail("TLS state");
  if (v.compress != ((h->client_flag & CAP_COMPRESS) != 0)) return fail("compression");
  if (v.socket != (strcmp(nuvra_get_host_info(h), "Localhost via UNIX socket") == 0))
    return fail("transport");
  unsigned int timeout = 0;
  nuvra_get_option(h, NUVRA_OPT_CONNECT_TIMEOUT, &timeout);
  if (timeout != (v.option_file ? 30u : 0u)) return fail("settings from the option file");

  if (nuvra_query(h, "SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`")) return fail("query");
  NUVRA_RES *res = nuvra_use_result(h);
  if (!res) return fail("use_result");
  uint64_t got = 14695981039346656037ULL;
  int rows = 0;
  while (NUVRA_ROW row = nuvra_fetch_row(res)) {
    unsigned long *len = nuvra_fetch_lengths(res);
    rows++;
    got = fnv(got, row[0], len[0]);
    got = row[1] ? fnv(got, row[1], len[1]) : fnv(got, "\x01NULL", 5);
    got = fnv(got, row[2], len[2]);
  }
  bool read_all = nuvra_errno(h) == 0;
  nuvra_free_result(res);
  if (!read_all) return fail("fetch");
  if (rows != kRows || got != digest) return fail("rows differ (" + std::to_string(rows) + ")");

  // Escaping in the connection's set: the quote of the text gets its backslash.
  std::string text = row_text(1);
  std::vector<char> out(text.size() * 2 + 1);
  unsigned long n = nuvra_real_escape_string(h, out.data(), text.data(), text.size());
  if (std::string(out.data(), n).find("it\\'s") == std::string::npos)
    return fail("escaping");

  // A method the registry does not hold is looked for in the plug-in
  // directory, under the registry's lock, while others log in.
  if (nuvra_load_plugin(h, "no_such_method", 2, 0) != nullptr ||
      nuvra_errno(h) != CR_AUTH_PLUGIN_CANNOT_LOAD)
    return fail("plug-in look-up");
  nuvra_close(h);
  return "";
}

// Look-ups by name and number from every thread at once: the first ones
// read the index and complete the sets from their files.
std::string look_up_sets(int thread) {
  const size_t n = sizeof kFileSets / sizeof *kFileSets;
  for (int round = 0; round < 20; round++) {
    for (size_t k = 0; k < n; k++) {
      const char *name = kFileSets[(k + static_cast<size_t>(thread)) % n];
      CHARSET_INFO *cs = get_charset_by_csname(name, CS_PRIMARY, 0);
      if (!cs) return std::string("set not found: ") + name;
      if (strcmp(cs->csname, name) != 0 || !(cs->state & CS_READY))
        return std::string("wrong record for ") + name;
      if (get_charset(cs->number, 0) != cs) return std::string("by number: ") + name;
      if (strcmp(get_charset_name(cs->number), cs->name) != 0)
        return std::string("name of ") + name;
      // The record is usable: case-insensitive comparison of ASCII text.
      if (vq_strcasecmp(cs, "Prague", "PRAGUE") != 0) return std::string("compare in ") + name;
    }
    if (get_charset_by_name("utf8mb3_bin", 0) != get_charset_by_name("utf8_bin", 0))
      return "utf8mb3 alias";
  }
  return "";
}

TEST_F(Threads, OneHandlePerThread) {
  ASSERT_TRUE(ok_) << "test server did not start";
  ASSERT_EQ(nuvra_library_init(0, nullptr, nullptr), 0);
  const std::string sets_dir = std::string(NUVRA_SOURCE_DIR) + "/share/charsets";
  // The program's own --character-sets-dir, set before any thread starts
  // and before the first look-up.
  const char *saved_dir = charsets_dir;
  charsets_dir = sets_dir.c_str();
  const uint64_t digest = expected_digest();

  std::vector<std::string> errors(kThreads * 2);
  std::barrier start(kThreads * 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int k = 0; k < kConnectionsPerThread && errors[t].empty(); k++)
        errors[t] = run_connection(variant_of(t * kConnectionsPerThread + k), server_->port(),
                                   server_->socket_path(), *key_dir_, sets_dir, digest);
    });
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      errors[kThreads + t] = look_up_sets(t);
    });
  }
  for (std::thread &th : threads) th.join();
  charsets_dir = saved_dir;
  for (size_t i = 0; i < errors.size(); i++) EXPECT_EQ(errors[i], "") << "thread " << i;
}

// The character-set directory a thread sets for its own look-ups is not
// seen by the others.
TEST_F(Threads, CharsetDirectoryIsPerThread) {
  char buf[VQ_CHARSETS_DIR_BUFFER];
  const char *saved = vq_set_thread_charsets_dir("/mine");
  std::string other;
  std::thread([&] {
    char b[VQ_CHARSETS_DIR_BUFFER];
    other = get_charsets_dir(b);
  }).join();
  EXPECT_STREQ(get_charsets_dir(buf), "/mine/");
  EXPECT_NE(other, "/mine/");
  EXPECT_EQ(vq_set_thread_charsets_dir(saved), std::string("/mine"));
}

// Threads that race to the first nuvra_init: the library starts once, and
// every thread finds it complete (the built-in methods registered).
TEST_F(Threads, FirstInitialisationRaces) {
  nuvra_library_end();
  std::barrier start(kThreads);
  std::atomic<int> complete{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      NUVRA *h = nuvra_init(nullptr);
      if (!h) return;
      if (nuvra_client_find_plugin(h, "caching_sha2_password", 2) && nuvra_port != 0 &&
          nuvra_unix_port != nullptr)
        complete++;
      nuvra_close(h);
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(complete.load(), kThreads);
}

}  // namespace
