// Command-line handling shared by the benchmark programs.
#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "nuvra.h"

struct bench_args {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string user = "root";
  std::string password;
  std::string database = "bench";
  std::string query = "SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`";
  bool compress = false;
  bool checksum = false;
  bool tls = false;
};

// Accepts --host=, --port=, --user=, --password=, --database=, --query=,
// --compress, --checksum, --tls; exits with status 1 and a usage line on anything else.
inline bench_args parse_bench_args(int argc, char **argv, const char *usage) {
  bench_args a;
  for (int i = 1; i < argc; i++) {
    const char *s = argv[i];
    auto value = [&](const char *name) -> const char * {
      size_t n = strlen(name);
      return strncmp(s, name, n) == 0 ? s + n : nullptr;
    };
    const char *v;
    if ((v = value("--host="))) a.host = v;
    else if ((v = value("--port="))) a.port = (unsigned)strtoul(v, nullptr, 10);
    else if ((v = value("--user="))) a.user = v;
    else if ((v = value("--password="))) a.password = v;
    else if ((v = value("--database="))) a.database = v;
    else if ((v = value("--query="))) a.query = v;
    else if (!strcmp(s, "--compress")) a.compress = true;
    else if (!strcmp(s, "--checksum")) a.checksum = true;
    else if (!strcmp(s, "--tls")) a.tls = true;
    else {
      fprintf(stderr, "usage: %s %s\n", argv[0], usage);
      exit(1);
    }
  }
  return a;
}

// Connects as the arguments say (compressed with --compress), with TLS
// only with --tls: the benchmark server offers it, and these programs
// measure the plain transport unless asked (drain_rows reads the socket
// itself and never takes it). On failure
// prints the reason and exits: 4 when no handle can be made, 2 otherwise.
inline NUVRA *connect_or_exit(const bench_args &a) {
  NUVRA *h = nuvra_init(nullptr);
  if (!h) exit(4);
  if (a.compress) nuvra_options(h, NUVRA_OPT_COMPRESS, nullptr);
  unsigned int mode = a.tls ? SSL_MODE_REQUIRED : SSL_MODE_DISABLED;
  nuvra_options(h, NUVRA_OPT_SSL_MODE, &mode);
  if (!nuvra_real_connect(h, a.host.c_str(), a.user.c_str(), a.password.c_str(), a.database.c_str(),
                          a.port, nullptr, 0)) {
    fprintf(stderr, "connect: %u %s\n", nuvra_errno(h), nuvra_error(h));
    exit(2);
  }
  return h;
}

#endif
