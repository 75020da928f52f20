/*
 * Copies the settings a run may change, then frees its cursor and connection at destruction.
 */
#include "dump_run.h"

#include "dump_errors.h"
#include "session.h"

dump_run::dump_run(const dump_settings &settings)
    : opt(settings),
      md_result_file(settings.md_result_file),
      set_charset(settings.opt_set_charset),
      compatible_mode(settings.opt_compatible_mode),
      flush_logs(settings.opt_flush_logs) {}

dump_run::~dump_run() {
  if (table_cursor) nuvra_free_result(table_cursor);
  table_cursor = nullptr;
  close_connection(*this);
  // A binding to another run stays; only a pointer to this dying run is cleared.
  if (bound_dump_run() == this) bind_error_policy(nullptr);
}
