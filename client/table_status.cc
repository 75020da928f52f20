/*
 * Fetches the status row of one table and derives the engine name and ignore flags from it.
 * read_table_status hands over an open result together with its first row. check_if_ignore_table
 * copies what it needs from that row, then frees the result.
 */
#include "table_status.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "quoting.h"
#include "table_dump.h"

namespace {

// Server error number of a statement the server cannot parse.
constexpr unsigned int ER_PARSE_ERROR = 1064;

}  // namespace

NUVRA_RES *read_table_status(const dump_run &run, const char *table_name,
                             const char *shown_name, NUVRA_ROW *row) {
  NUVRA *nuvra = run.nuvra;
  std::string query = "show table status like ";
  query += quote_for_like_str(table_name);
  NUVRA_RES *res = nullptr;
  if (nuvra_query_with_error_report(nuvra, &res, query.c_str())) {
    // A parse error also returns null, only without this warning.
    if (nuvra_errno(nuvra) != ER_PARSE_ERROR)
      verbose_msg("-- Warning: Couldn't get status information for table %s (%s)\n",
                  shown_name, nuvra_error(nuvra));
    return nullptr;
  }
  *row = nuvra_fetch_row(res);
  if (!*row) {
    print_message_in_order("Error: Couldn't read status information for table %s (%s)\n",
                           shown_name, nuvra_error(nuvra));
    // The caller gets null, so the result has to be released here.
    nuvra_free_result(res);
    return nullptr;
  }
  return res;
}

char check_if_ignore_table(dump_run &run, const char *table_name, char *table_type) {
  char result = 0;
  NUVRA_ROW row = nullptr;
  NUVRA_RES *res = read_table_status(run, table_name, table_name, &row);
  if (!res) return result;
  // A NULL engine column, or a status too narrow to have one, counts as a view.
  if (nuvra_num_fields(res) < 2 || !row[1]) {
    strcpy(table_type, "VIEW");
  } else {
    size_t len = strlen(row[1]);
    // Cuts a long name so that the terminator still fits in the TABLE_TYPE_LEN bytes.
    if (len > TABLE_TYPE_LEN - 1) len = TABLE_TYPE_LEN - 1;
    memcpy(table_type, row[1], len);
    table_type[len] = '\0';
    if (!run.opt.opt_no_data &&
        (!vq_strcasecmp(&vq_charset_latin1, table_type, "MRG_VqISAM") ||
         !strcmp(table_type, "MRG_ISAM") || !strcmp(table_type, "FEDERATED")))
      result = IGNORE_ROWS;
  }
  nuvra_free_result(res);
  return result;
}
