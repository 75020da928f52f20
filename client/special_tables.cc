#include "special_tables.h"

#include "dump_settings.h"
#include "m_ctype.h"

bool eq_dump_cs(const char *a, const char *b) {
  const CHARSET_INFO *cs =
      g_dump.charset_info ? g_dump.charset_info : &vq_charset_latin1;
  return vq_strcasecmp(cs, a, b) == 0;
}

bool sys_routines_left_out(const char *db, const char *table) {
  return g_dump.opt_all_databases && eq_dump_cs(db, "nuvra") && eq_dump_cs(table, "proc");
}

bool general_log_or_slow_log_tables(const char *db, const char *table) {
  return eq_dump_cs(db, "nuvra") &&
         (eq_dump_cs(table, "general_log") || eq_dump_cs(table, "slow_log"));
}

bool replication_metadata_tables(const char *db, const char *table) {
  return eq_dump_cs(db, "nuvra") &&
         (eq_dump_cs(table, "slave_master_info") ||
          eq_dump_cs(table, "slave_relay_log_info") ||
          eq_dump_cs(table, "gtid_executed"));
}
