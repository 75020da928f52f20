/*
 * Tests a table key against the run's ignore set; an uninitialised set excludes nothing.
 */
#include "table_filter.h"

#include "dump_run.h"
#include "dump_settings.h"
#include "vq_sys.h"

bool include_table(const dump_run &run, const char *key, size_t length) {
  if (!vq_hash_inited(&run.opt.ignore_table)) return true;
  return vq_hash_search(&run.opt.ignore_table, key, length) == nullptr;
}
