// nuvradump: writes a logical backup of databases of a Nuvra server.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "dump_phase.h"
#include "dump_settings.h"
#include "options.h"
#include "vq_sys.h"

int main(int argc, char **argv) {
  vq_progname = "nuvradump";
  vq_init();

  if (int status = get_options(&argc, &argv)) {
    free_resources();
    return status;
  }

  if (g_dump.opt_log_error) {
    // The progress stays on the standard error the user watches; only
    // the messages go to the log.
    if (g_dump.opt_progress != PROGRESS_OFF)
      g_dump.progress_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // Try the file first: once freopen has failed, stderr is gone and the
    // reason could no longer be told.
    FILE *probe = vq_fopen(g_dump.opt_log_error, "a+", MYF(VQ_WME));
    if (probe) fclose(probe);
    if (!probe ||
        !(g_dump.stderror_file = freopen(g_dump.opt_log_error, "a+", stderr))) {
      free_resources();
      return 2;
    }
  }

  return run_dump_phase(argc, argv);
}
