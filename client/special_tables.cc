/*
 * Recognises the specially treated tables by name alone, without asking the server: the three
 * table predicates first require database "nuvra", and every name comparison goes through
 * eq_dump_cs.
 */
#include "special_tables.h"

#include "dump_settings.h"
#include "m_ctype.h"

bool eq_dump_cs(const dump_settings &opt, const char *a, const char *b) {
  const CHARSET_INFO *cs = opt.charset_info ? opt.charset_info : &vq_charset_latin1;
  return vq_strcasecmp(cs, a, b) == 0;
}

// Under --all-databases "NUVRA" with "Proc" matches too; when nuvra is dumped without that option
// the answer is false.
bool sys_routines_left_out(const dump_settings &opt, const char *db, const char *table) {
  return opt.opt_all_databases && eq_dump_cs(opt, db, "nuvra") && eq_dump_cs(opt, table, "proc");
}

bool general_log_or_slow_log_tables(const dump_settings &opt, const char *db,
                                    const char *table) {
  return eq_dump_cs(opt, db, "nuvra") &&
         (eq_dump_cs(opt, table, "general_log") || eq_dump_cs(opt, table, "slow_log"));
}

bool replication_metadata_tables(const dump_settings &opt, const char *db, const char *table) {
  return eq_dump_cs(opt, db, "nuvra") &&
         (eq_dump_cs(opt, table, "slave_master_info") ||
          eq_dump_cs(opt, table, "slave_relay_log_info") ||
          eq_dump_cs(opt, table, "gtid_executed"));
}
