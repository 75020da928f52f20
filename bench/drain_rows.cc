// The wire limit: logs in through the client library, sends the SELECT, then
// reads the result set's bytes straight off the socket in large reads and
// throws them away, looking only at packet headers to find the end.

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "bench_common.h"
#include "nuvra.h"
#include "violite.h"

int main(int argc, char **argv) {
  bench_args a = parse_bench_args(argc, argv, "[--host=H] [--port=N] [--user=U] [--password=P] [--database=D] [--query=Q]");
  a.compress = false;  // the raw reader below understands only plain framing
  NUVRA *h = connect_or_exit(a);
  if (nuvra_send_query(h, a.query.data(), (unsigned long)a.query.size())) {
    fprintf(stderr, "query: %u %s\n", nuvra_errno(h), nuvra_error(h));
    return 2;
  }
  int fd = h->net.vio->nuvra_socket.fd;
  bool deprecate_eof = (h->client_flag & CAP_OK_INSTEAD_OF_EOF) != 0;

  std::vector<unsigned char> buf(1 << 20);
  size_t have = 0, pos = 0;
  uint64_t total = 0, packets = 0;
  // Phases: 0 column count, 1 column definitions, 2 their EOF, 3 rows.
  int phase = 0;
  unsigned long columns = 0, seen = 0;
  bool done = false;
  while (!done) {
    if (have - pos < 5) {  // need a header plus a first byte
      memmove(buf.data(), buf.data() + pos, have - pos);
      have -= pos;
      pos = 0;
      ssize_t n = read(fd, buf.data() + have, buf.size() - have);
      if (n <= 0) {
        fprintf(stderr, "read failed after %llu bytes\n", (unsigned long long)total);
        return 2;
      }
      have += (size_t)n;
      total += (uint64_t)n;
      continue;
    }
    size_t len = buf[pos] | (buf[pos + 1] << 8) | ((size_t)buf[pos + 2] << 16);
    unsigned char first = buf[pos + 4];
    packets++;
    if (first == 0xFF && phase != 3) {
      fprintf(stderr, "server error\n");
      return 2;
    }
    switch (phase) {
      case 0:
        columns = first;  // fewer than 251 columns in any benchmark table
        phase = 1;
        break;
      case 1:
        if (++seen == columns) phase = deprecate_eof ? 3 : 2;
        break;
      case 2:
        phase = 3;
        break;
      default:
        if ((first == 0xFE && len < 0xFFFFFF) || (first == 0xFF && len < 0xFFFFFF)) done = true;
        break;
    }
    // Skip the payload, reading through whatever is not buffered yet.
    size_t skip = 4 + len;
    if (have - pos >= skip) {
      pos += skip;
    } else {
      skip -= have - pos;
      pos = have = 0;
      while (skip > 0) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) {
          fprintf(stderr, "read failed after %llu bytes\n", (unsigned long long)total);
          return 2;
        }
        total += (uint64_t)n;
        if ((size_t)n > skip) {
          pos = skip;
          have = (size_t)n;
          skip = 0;
        } else {
          skip -= (size_t)n;
        }
      }
    }
  }
  printf("bytes %llu packets %llu\n", (unsigned long long)total, (unsigned long long)packets);
  // The connection is mid-protocol for the library's view: leave without QUIT.
  fflush(stdout);
  _exit(0);
}
