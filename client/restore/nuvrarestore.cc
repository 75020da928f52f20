// nuvrarestore: puts a dump written by nuvradump back into a Nuvra server.

#include "restore_options.h"
#include "restore_run.h"
#include "restore_settings.h"
#include "vq_sys.h"

int main(int argc, char **argv) {
  vq_progname = "nuvrarestore";
  vq_init();
  const char *file = nullptr;
  int status = restore_get_options(&argc, &argv, &file);
  if (status < 0) status = run_restore(g_restore, file);
  free_restore_settings();
  return status;
}
