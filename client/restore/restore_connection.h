#ifndef CLIENT_RESTORE_RESTORE_CONNECTION_H
#define CLIENT_RESTORE_RESTORE_CONNECTION_H

// One server connection of a restore: opened with every connection setting
// of g_restore, never sending local files, and the statement call that
// reads (and drops) every result a statement returns. Owned by one thread
// at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "nuvra.h"

struct restore_settings;

// What a failed statement left: the server's (or library's) error.
struct statement_error {
  unsigned int errnum = 0;
  char sqlstate[6] = {0};
  const char *message = "";  // valid until the connection's next call
  bool connection_lost = false;
};

class restore_connection {
 public:
  restore_connection() = default;
  ~restore_connection() { close(); }
  restore_connection(const restore_connection &) = delete;
  restore_connection &operator=(const restore_connection &) = delete;

  // Connects. On failure returns false with *why holding the message
  // "<program>: Got error: <n>: <text> when trying to connect" and its line
  // feed. warn: print the warnings about doubtful settings (once per run,
  // not per connection).
  bool open(const restore_settings &s, bool warn, std::string *why);
  void close();

  // Sends one statement and reads all its results. Returns true on success;
  // otherwise *err describes the failure.
  bool run(std::string_view statement, statement_error *err);

  // The server's max_allowed_packet, asked once after connecting (0 when it
  // could not be read).
  uint64_t server_max_packet() const { return server_max_packet_; }
  // True when the session reads strings without backslash escapes now.
  bool no_backslash_escapes() const;
  NUVRA *handle() { return h_; }

 private:
  NUVRA handle_;
  NUVRA *h_ = nullptr;
  bool inited_ = false;
  uint64_t server_max_packet_ = 0;
};

#endif
