// Runs one SELECT through the client library row by row and touches every
// value (its length and its first and last byte), writing nothing: the
// library's share of a dump's cost. With --checksum it also hashes every byte
// of every value (NULL distinct from empty), which bench/run uses to check
// that a dump loads back unchanged; that hashing is not part of the timing.
// With --tls over TLS: what reading and decrypting the rows on one thread
// costs, the limit of a TLS dump's receiving side.

#include <stdint.h>
#include <stdio.h>

#include "bench_common.h"
#include "nuvra.h"

int main(int argc, char **argv) {
  bench_args a = parse_bench_args(
      argc, argv, "[--host=H] [--port=N] [--user=U] [--password=P] [--database=D] [--query=Q] [--compress] [--checksum] [--tls]");
  NUVRA *h = connect_or_exit(a);
  if (nuvra_real_query(h, a.query.data(), (unsigned long)a.query.size())) {
    fprintf(stderr, "query: %u %s\n", nuvra_errno(h), nuvra_error(h));
    return 2;
  }
  NUVRA_RES *res = nuvra_use_result(h);
  if (!res) {
    fprintf(stderr, "result: %u %s\n", nuvra_errno(h), nuvra_error(h));
    return 2;
  }
  unsigned fields = nuvra_num_fields(res);
  uint64_t rows = 0, bytes = 0;
  uint64_t sum = 1469598103934665603ULL;  // FNV-1a over every value
  NUVRA_ROW row;
  while ((row = nuvra_fetch_row(res))) {
    unsigned long *len = nuvra_fetch_lengths(res);
    for (unsigned i = 0; i < fields; i++) {
      if (!row[i]) {
        sum = (sum ^ 0x100) * 1099511628211ULL;
        continue;
      }
      const unsigned char *p = (const unsigned char *)row[i];
      bytes += len[i];
      if (a.checksum) {
        for (unsigned long k = 0; k < len[i]; k++) sum = (sum ^ p[k]) * 1099511628211ULL;
        sum = (sum ^ 0x101) * 1099511628211ULL;
      } else if (len[i]) {
        sum += p[0] ^ p[len[i] - 1];
      }
    }
    rows++;
  }
  int status = 0;
  if (nuvra_errno(h)) {
    fprintf(stderr, "fetch: %u %s\n", nuvra_errno(h), nuvra_error(h));
    status = 2;
  }
  nuvra_free_result(res);
  nuvra_close(h);
  printf("rows %llu bytes %llu checksum %016llx\n", (unsigned long long)rows, (unsigned long long)bytes,
         (unsigned long long)sum);
  return status;
}
