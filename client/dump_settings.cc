// The release of the one settings record of the process (g_dump, defined
// with the option table that points into it in options_table.cc).

#include "dump_settings.h"

#include <unistd.h>

#include "dump_file.h"
#include "options.h"
#include "vq_getopt.h"
#include "vq_sys.h"

static_assert(unsigned(DUMP_SSL_MODE_DISABLED) == unsigned(SSL_MODE_DISABLED) &&
                  unsigned(DUMP_SSL_MODE_VERIFY_IDENTITY) ==
                      unsigned(SSL_MODE_VERIFY_IDENTITY),
              "TLS mode codes must match the client library's");

void free_resources() {
  dump_settings &d = g_dump;
  if (d.md_result_file && d.md_result_file != dump_file_stdout())
    dump_file_close(d.md_result_file);
  d.md_result_file = nullptr;
  clear_client_password(d);
  if (d.ignore_table_created) {
    vq_hash_free(&d.ignore_table);
    d.ignore_table_created = false;
  }
  if (d.defaults_argv) {
    free_defaults(d.defaults_argv);
    d.defaults_argv = nullptr;
  }
  // The --ignore-error text is the engine's copy: the engine releases it.
  vq_cleanup_options(dump_long_options);
  d.opt_ignore_error = nullptr;
  if (d.ignore_error_created) {
    delete_dynamic(&d.ignore_error);
    d.ignore_error_created = false;
  }
  if (d.progress_fd > 2) close(d.progress_fd);
  d.progress_fd = 2;
  vq_end();
}
