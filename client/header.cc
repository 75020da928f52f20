/*
 * Writes the SQL text that opens and closes a dump. The header saves the restoring session's
 * variables in @OLD_ user variables before changing them, and the footer sets them back from
 * there, so both must test the same conditions: a restore without its save would read an unset
 * variable. Those conditions come from the settings, apart from set_charset, which the run may
 * change and so is read from the run.
 */
#include "header.h"

#include <time.h>

#include <cstdlib>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "quoting.h"

void write_header(const dump_run &run, DUMP_FILE *sql_file, const char *db_name) {
  const dump_settings &opt = run.opt;
  if (opt.opt_xml) {
    dump_puts(sql_file,
              "<?xml version=\"1.0\"?>\n"
              "<nuvradump xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n");
    check_io(sql_file);
    return;
  }
  // Nothing is saved in compact mode, so write_footer returns early on the same test.
  if (opt.opt_compact) return;

  bool freemem = false;
  // The returned text may or may not be a new allocation; freemem tells which, and only then is it
  // freed, once the Host line has used it.
  char *safe_db = fix_identifier_with_newline(db_name, &freemem);
  print_comment(sql_file, false, "-- Nuvra dump %s  Distrib %s, for %s (%s)\n--\n",
                NUVRADUMP_VERSION, NUVRADUMP_SERVER_VERSION, NUVRADUMP_SYSTEM_TYPE,
                NUVRADUMP_MACHINE_TYPE);
  print_comment(sql_file, false, "-- Host: %s    Database: %s\n",
                opt.opt_host ? opt.opt_host : "localhost", safe_db);
  if (freemem) free(safe_db);
  print_comment(sql_file, false, "-- ------------------------------------------------------\n");
  const char *server_info = run.nuvra ? nuvra_get_server_info(run.nuvra) : nullptr;
  print_comment(sql_file, false, "-- Server version\t%s\n", server_info ? server_info : "");

  if (run.set_charset)
    dump_printf(sql_file,
                "\n/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;"
                "\n/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;"
                "\n/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;"
                "\n/*!40101 SET NAMES %s */;\n",
                opt.default_charset);
  if (opt.opt_tz_utc)
    dump_puts(sql_file,
              "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n"
              "/*!40103 SET TIME_ZONE='+00:00' */;\n");
  if (!opt.opt_tab)
    dump_puts(sql_file,
              "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
              "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n");
  // The comma appears only when there are modes to add: without --tab, a mode text of ANSI gives
  // 'NO_AUTO_VALUE_ON_ZERO,ANSI', and an empty one gives 'NO_AUTO_VALUE_ON_ZERO'.
  const char *modes = opt.compatible_mode_normal_str;
  dump_printf(sql_file,
              "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='%s%s%s' */;\n"
              "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n",
              opt.opt_tab ? "" : "NO_AUTO_VALUE_ON_ZERO", *modes ? "," : "", modes);
  check_io(sql_file);
}

// For the main output, run_dump_phase calls this after dbDisconnect, so nothing here may query the
// server.
void write_footer(const dump_run &run, DUMP_FILE *sql_file) {
  const dump_settings &opt = run.opt;
  if (opt.opt_xml) {
    dump_puts(sql_file, "</nuvradump>\n");
    check_io(sql_file);
    return;
  }
  if (opt.opt_compact) return;

  if (opt.opt_tz_utc) dump_puts(sql_file, "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n");
  dump_puts(sql_file, "\n/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n");
  if (!opt.opt_tab)
    dump_puts(sql_file,
              "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
              "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n");
  if (run.set_charset)
    dump_puts(sql_file,
              "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n"
              "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\n"
              "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\n");
  // Restored after the other variables, so that notes stay suppressed while those statements run.
  dump_puts(sql_file, "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n");
  dump_putc(sql_file, '\n');

  if (opt.opt_dump_date) {
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    // struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 print as
    // 2024-01. The hour is padded with a space, not a zero.
    print_comment(sql_file, false, "-- Dump completed on %04d-%02d-%02d %2d:%02d:%02d\n",
                  tm_now.tm_year + 1900, tm_now.tm_mon + 1, tm_now.tm_mday, tm_now.tm_hour,
                  tm_now.tm_min, tm_now.tm_sec);
  } else {
    print_comment(sql_file, false, "-- Dump completed\n");
  }
  check_io(sql_file);
}
