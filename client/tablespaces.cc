#include "tablespaces.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "nuvra.h"
#include "quoting.h"
#include "session.h"

namespace {

// Server errors that mean INFORMATION_SCHEMA.FILES does not exist: unknown
// table, unknown database, unknown table in that context.
constexpr unsigned int ER_BAD_TABLE_ERROR = 1051;
constexpr unsigned int ER_BAD_DB_ERROR = 1049;
constexpr unsigned int ER_UNKNOWN_TABLE = 1109;

// Positions in the undo-file rows.
enum {
  UNDO_GROUP = 0,
  UNDO_FILE = 1,
  UNDO_INITIAL_SIZE = 3,
  UNDO_ENGINE = 4,
  UNDO_EXTRA = 5,
  UNDO_COLUMNS = 6,
};

// Positions in the data-file rows.
enum {
  DATA_TABLESPACE = 0,
  DATA_FILE = 1,
  DATA_GROUP = 2,
  DATA_EXTENT_SIZE = 3,
  DATA_INITIAL_SIZE = 4,
  DATA_ENGINE = 5,
  DATA_COLUMNS = 6,
};

constexpr const char kUndoBufferSize[] = "UNDO_BUFFER_SIZE=";

struct result_deleter {
  void operator()(NUVRA_RES *res) const { nuvra_free_result(res); }
};
using result_ptr = std::unique_ptr<NUVRA_RES, result_deleter>;

// The bytes of column i of the current row; nothing when NULL.
std::optional<std::string_view> column(NUVRA_RES *res, char **row, unsigned int i) {
  if (!row[i]) return std::nullopt;
  return std::string_view(row[i], nuvra_fetch_lengths(res)[i]);
}

// The text escaped for the inside of a '...' literal on this connection.
std::string escape_for_literal(const dump_run &run, std::string_view text) {
  return escape_literal_text(run.nuvra, text);
}

void comment_with_name(DUMP_FILE *out, const char *format, std::string_view name) {
  print_comment_with_name(out, false, format, std::string(name).c_str());
}

// The value of the UNDO_BUFFER_SIZE item of an extra-information text (up
// to the next ";" or the end), or nothing when there is no such item.
std::optional<std::string_view> undo_buffer_size(std::optional<std::string_view> extra) {
  if (!extra) return std::nullopt;
  const size_t at = extra->find(kUndoBufferSize);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = extra->substr(at + sizeof(kUndoBufferSize) - 1);
  return value.substr(0, value.find(';'));
}

// One CREATE or ALTER statement, clause by clause. A clause whose value the
// server reports as NULL is left out rather than written without a value,
// so that the statement stays valid; the last clause written ends it.
class statement_writer {
 public:
  statement_writer(const dump_run &run, DUMP_FILE *out) : run_(run), out_(out) {}

  void head(const char *verb, const char *object, std::string_view name,
            const char *add_clause, std::optional<std::string_view> file) {
    dump_printf(out_, "\n%s %s %s\n", verb, object,
                quote_name_str(run_, name, false).c_str());
    dump_printf(out_, "  %s '%s'", add_clause,
                escape_for_literal(run_, file.value_or("")).c_str());
  }

  void identifier(const char *clause, std::optional<std::string_view> name) {
    if (!name) return;
    dump_printf(out_, "\n  %s %s", clause, quote_name_str(run_, *name, false).c_str());
  }

  // " " separates clause and value, or "=" for ENGINE.
  void value(const char *clause, const char *sep, std::optional<std::string_view> v) {
    if (!v) return;
    dump_printf(out_, "\n  %s%s%.*s", clause, sep, static_cast<int>(v->size()), v->data());
  }

  void end() {
    dump_puts(out_, ";\n");
    check_io(out_);
  }

 private:
  const dump_run &run_;
  DUMP_FILE *out_;
};

// Returns 0, or 1 after a reported failure.
int dump_logfile_groups(const dump_run &run, DUMP_FILE *out, const char *ts_where) {
  NUVRA *nuvra = run.nuvra;
  std::string query =
      "SELECT LOGFILE_GROUP_NAME, FILE_NAME, TOTAL_EXTENTS, INITIAL_SIZE, ENGINE, EXTRA "
      "FROM INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'UNDO LOG' AND FILE_NAME IS NOT NULL "
      "AND LOGFILE_GROUP_NAME IS NOT NULL";
  if (ts_where) {
    query +=
        " AND LOGFILE_GROUP_NAME IN (SELECT DISTINCT LOGFILE_GROUP_NAME FROM "
        "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'";
    query += ts_where;
    query += ")";
  }
  query +=
      " GROUP BY LOGFILE_GROUP_NAME, FILE_NAME, ENGINE, TOTAL_EXTENTS, INITIAL_SIZE "
      "ORDER BY LOGFILE_GROUP_NAME";

  NUVRA_RES *raw = nullptr;
  if (nuvra_query(nuvra, query.c_str()) || !(raw = nuvra_store_result(nuvra))) {
    const unsigned int err = nuvra_errno(nuvra);
    if (err == ER_BAD_TABLE_ERROR || err == ER_BAD_DB_ERROR || err == ER_UNKNOWN_TABLE) {
      print_comment(out, false,
                    "\n--\n-- Not dumping tablespaces as no INFORMATION_SCHEMA.FILES "
                    "table on this server\n--\n");
      return -1;
    }
    // Through the policy: a dump that silently lacks its tablespaces must
    // not end with success.
    maybe_die(2, "Error: '%s' when trying to dump tablespaces", nuvra_error(nuvra));
    return 1;
  }
  result_ptr res(raw);
  if (nuvra_num_fields(raw) < UNDO_COLUMNS) {
    maybe_die(2, "Error: '%s' when trying to dump tablespaces",
              "too few columns in the list of undo files");
    return 1;
  }

  statement_writer stmt(run, out);
  std::optional<std::string> previous;
  while (NUVRA_ROW row = nuvra_fetch_row(raw)) {
    const std::string_view group = column(raw, row, UNDO_GROUP).value_or("");
    if (!previous || *previous != group) {
      comment_with_name(out, "\n--\n-- Logfile group: %s\n--\n", group);
      stmt.head("CREATE", "LOGFILE GROUP", group, "ADD UNDOFILE",
                column(raw, row, UNDO_FILE));
      stmt.value("UNDO_BUFFER_SIZE", " ", undo_buffer_size(column(raw, row, UNDO_EXTRA)));
      previous = std::string(group);
    } else {
      stmt.head("ALTER", "LOGFILE GROUP", group, "ADD UNDOFILE",
                column(raw, row, UNDO_FILE));
    }
    stmt.value("INITIAL_SIZE", " ", column(raw, row, UNDO_INITIAL_SIZE));
    stmt.value("ENGINE", "=", column(raw, row, UNDO_ENGINE));
    stmt.end();
  }
  return 0;
}

// Returns 0, or 1 after a reported failure.
int dump_data_files(const dump_run &run, DUMP_FILE *out, const char *ts_where) {
  std::string query =
      "SELECT DISTINCT TABLESPACE_NAME, FILE_NAME, LOGFILE_GROUP_NAME, EXTENT_SIZE, "
      "INITIAL_SIZE, ENGINE FROM INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'";
  if (ts_where) query += ts_where;
  query += " ORDER BY TABLESPACE_NAME, LOGFILE_GROUP_NAME";

  NUVRA_RES *raw = nullptr;
  if (nuvra_query_with_error_report(run.nuvra, &raw, query.c_str())) return 1;
  result_ptr res(raw);
  if (nuvra_num_fields(raw) < DATA_COLUMNS) {
    maybe_die(2, "Error: '%s' when trying to dump tablespaces",
              "too few columns in the list of data files");
    return 1;
  }

  statement_writer stmt(run, out);
  std::optional<std::string> previous;
  while (NUVRA_ROW row = nuvra_fetch_row(raw)) {
    const std::string_view name = column(raw, row, DATA_TABLESPACE).value_or("");
    if (!previous || *previous != name) {
      comment_with_name(out, "\n--\n-- Tablespace: %s\n--\n", name);
      stmt.head("CREATE", "TABLESPACE", name, "ADD DATAFILE", column(raw, row, DATA_FILE));
      stmt.identifier("USE LOGFILE GROUP", column(raw, row, DATA_GROUP));
      stmt.value("EXTENT_SIZE", " ", column(raw, row, DATA_EXTENT_SIZE));
      previous = std::string(name);
    } else {
      stmt.head("ALTER", "TABLESPACE", name, "ADD DATAFILE", column(raw, row, DATA_FILE));
    }
    stmt.value("INITIAL_SIZE", " ", column(raw, row, DATA_INITIAL_SIZE));
    stmt.value("ENGINE", "=", column(raw, row, DATA_ENGINE));
    stmt.end();
  }
  return 0;
}

// "'a','b'" for the names, each escaped for its literal.
std::string literal_list(const dump_run &run, char *const *names, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; i++) {
    if (i) list += ',';
    list += '\'';
    list += escape_for_literal(run, names[i]);
    list += '\'';
  }
  return list;
}

}  // namespace

int dump_tablespaces(dump_run &run, const char *ts_where) {
  // The XML document has no element for these SQL statements; writing them
  // into it would break the document.
  if (run.opt.opt_xml) return 0;
  DUMP_FILE *out = run.md_result_file;
  const int groups = dump_logfile_groups(run, out, ts_where);
  if (groups < 0) return 0;  // no INFORMATION_SCHEMA.FILES on this server
  if (groups) return 1;
  return dump_data_files(run, out, ts_where);
}

int dump_all_tablespaces(dump_run &run) { return dump_tablespaces(run, nullptr); }

int dump_tablespaces_for_tables(dump_run &run, const char *db, char **table_names, int count) {
  if (count < 1) return 0;
  std::string where =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM "
      "INFORMATION_SCHEMA.PARTITIONS WHERE TABLE_SCHEMA='";
  where += escape_for_literal(run, db);
  where += "' AND TABLE_NAME IN (";
  where += literal_list(run, table_names, static_cast<size_t>(count));
  where += "))";
  return dump_tablespaces(run, where.c_str());
}

int dump_tablespaces_for_databases(dump_run &run, char **databases) {
  size_t count = 0;
  while (databases[count]) count++;
  if (count == 0) return 0;
  std::string where =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM "
      "INFORMATION_SCHEMA.PARTITIONS WHERE TABLE_SCHEMA IN (";
  where += literal_list(run, databases, count);
  where += "))";
  return dump_tablespaces(run, where.c_str());
}
