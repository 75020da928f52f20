/*
 * Builds the --tab file names, opens and closes the schema files, and has the server export a
 * table's rows with SELECT ... INTO OUTFILE. Both kinds of file get their path by joining the
 * expanded directory to the escaped table name, but only the data file needs it absolute. The
 * export statement grows in one string, with option values passing through add_load_option and,
 * unless hexadecimal, field_escape. Open and export failures are reported first and then returned,
 * so callers must still check the result when the error policy lets the run go on.
 */
#include "tab.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "header.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "special_tables.h"
#include "table_dump.h"
#include "vq_sys.h"

namespace {

// The schema and data file of one table, or an empty path when the
// directory cannot be made absolute (reported).
std::string table_file_path(const dump_settings &opt, const char *table, const char *ext,
                            bool absolute) {
  std::string dir;
  if (!tab_directory(opt.opt_tab, absolute, &dir)) {
    // Saved at once, because the calls that build and print the message may change errno.
    const int err = errno;
    maybe_die(1, "Can't get working directory (Errcode: %d - %s)", err,
              vq_strerror(err));
    // Callers can take an empty string as failure: a path that was built holds at least the
    // extension.
    return std::string();
  }
  return dir + tab_file_name(table, ext);
}

// The character set the server converts the rows to on export: the rows go
// out unconverted unless a character set was chosen for the dump.
const char *export_charset_name(const dump_settings &opt) {
  // The option layer keeps no flag for an explicit --default-character-set;
  // the built-in "utf8" with no --compatible mode is taken as the default.
  if (opt.opt_compatible_mode == 0 && opt.default_charset &&
      strcmp(opt.default_charset, "utf8") == 0)
    return "binary";
  return opt.default_charset;
}

}  // namespace

std::string tab_file_name(const char *table, const char *ext) {
  std::string name;
  name.reserve(strlen(table) + strlen(ext));
  for (const char *p = table; *p; p++) {
    if (*p == '/')
      name += "@002f";
    else
      name += *p;
  }
  name += ext;
  return name;
}

bool tab_directory(const char *dir, bool absolute, std::string *out) {
  std::string path;
  if (dir[0] == '~') {
    const char *rest = dir + 1;
    const char *slash = strchr(rest, '/');
    // For "~bob/d" the length is 3, so "bob" is looked up and "/d" is appended to the home
    // directory; for "~/d" it is 0 and home_dir is used.
    const size_t user_len = slash ? static_cast<size_t>(slash - rest) : strlen(rest);
    const char *home = nullptr;
    if (user_len == 0) {
      home = home_dir;
    } else {
      std::string user(rest, user_len);
      if (struct passwd *pw = getpwnam(user.c_str())) home = pw->pw_dir;
    }
    if (home) {
      path = home;
      path += rest + user_len;
    } else {
      path = dir;
    }
  } else {
    path = dir;
  }
  // An empty directory is the current one, never the root directory.
  if (!path.empty() && path.back() != '/') path += '/';
  // An empty path is still relative here, since path[0] of an empty string is the zero byte, so it
  // becomes the working directory.
  if (absolute && path[0] != '/') {
    char cwd[4096];
    if (vq_getwd(cwd, sizeof(cwd), MYF(0))) return false;
    path.insert(0, cwd);
  }
  *out = std::move(path);
  return true;
}

DUMP_FILE *open_sql_file_for_table(const dump_run &run, const char *table, int mode) {
  const std::string path = table_file_path(run.opt, table, ".sql", false);
  if (path.empty()) return nullptr;
  // Any mode other than TAB_OPEN_APPEND empties an existing file.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC |
                    (mode == TAB_OPEN_APPEND ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    const int err = errno;
    maybe_die(1, "Can't create/write to file '%s' (Errcode: %d - %s)",
              path.c_str(), err, vq_strerror(err));
    return nullptr;
  }
  DUMP_FILE *f = dump_file_for_fd(fd, true);
  // Without a stream the descriptor still belongs to this function, so it is closed before the run
  // ends.
  if (!f) {
    ::close(fd);
    die(4, "Out of memory");
  }
  return f;
}

void close_sql_file_for_table(DUMP_FILE *sql_file) {
  if (!sql_file) return;
  // The stream cannot be asked once it is closed, so the number of an earlier write error is
  // fetched first; errno serves when only the close failed.
  const int err_before = dump_file_error(sql_file) ? dump_file_errno(sql_file) : 0;
  if (dump_file_close(sql_file) != 0)
    die(5, "Got errno %d on write", err_before ? err_before : errno);
}

void field_escape(DYNAMIC_STRING *in, const char *option_value) {
  std::string literal;
  // The worst case is every byte doubled, plus two enclosing quotes and one backslash for a
  // trailing lone one.
  literal.reserve(2 * strlen(option_value) + 3);
  literal += '\'';
  // Backslash sequences the user typed (\t, \n, \') are the server's to
  // read: only a quote that no odd run of backslashes protects is doubled.
  bool escaped = false;
  for (const char *p = option_value; *p; p++) {
    if (*p == '\\') {
      // Pairs of backslashes cancel out: in \' the quote is left alone, while in \\' it is
      // doubled, giving \\''.
      escaped = !escaped;
    } else {
      if (*p == '\'' && !escaped) literal += '\'';
      escaped = false;
    }
    literal += *p;
  }
  // A trailing lone backslash would escape the closing quote.
  if (escaped) literal += '\\';
  literal += '\'';
  dynstr_append_mem_checked(in, literal.data(), literal.size());
}

void add_load_option(DYNAMIC_STRING *str, const char *option,
                     const char *option_value) {
  // Null leaves the clause out, whereas an empty value still writes it, with '' as the literal.
  if (!option_value) return;
  dynstr_append_checked(str, option);
  // Only a lowercase "0x" prefix counts; "0X09" is quoted like ordinary text.
  if (strncmp(option_value, "0x", 2) == 0)
    dynstr_append_checked(str, option_value);
  else
    field_escape(str, option_value);
}

int dump_table_to_tab_file(const dump_settings &opt, NUVRA *nuvra, const table_dump &table) {
  // The path is absolute because the server opens this file, and its working directory need not be
  // this program's.
  const std::string path = table_file_path(opt, table.name.c_str(), ".txt", true);
  if (path.empty()) return 1;
  // The server refuses to overwrite a file.
  (void)unlink(path.c_str());

  // Room for every byte escaped to two, plus the terminating zero.
  std::vector<char> escaped(2 * path.size() + 1);
  const unsigned long escaped_len = nuvra_real_escape_string_quote(
      nuvra, escaped.data(), path.data(), path.size(), '\'');
  if (escaped_len == static_cast<unsigned long>(-1)) {
    DB_error(nuvra, "when executing 'SELECT INTO OUTFILE'");
    return 1;
  }

  DYNAMIC_STRING query;
  init_dynamic_string_checked(&query,
                              "SELECT /*!40001 SQL_NO_CACHE */ * INTO OUTFILE '",
                              1024, 1024);
  dynstr_append_mem_checked(&query, escaped.data(), escaped_len);
  dynstr_append_checked(&query, "' /*!50138 CHARACTER SET ");
  dynstr_append_checked(&query, export_charset_name(opt));
  dynstr_append_checked(&query, " */");

  // FIELDS is written once, ahead of whichever of its four clauses follow; the LINES clause brings
  // its own keyword.
  if (opt.opt_fields_terminated_by || opt.opt_fields_enclosed_by ||
      opt.opt_fields_optionally_enclosed_by || opt.opt_fields_escaped_by)
    dynstr_append_checked(&query, " FIELDS");
  add_load_option(&query, " TERMINATED BY ", opt.opt_fields_terminated_by);
  add_load_option(&query, " ENCLOSED BY ", opt.opt_fields_enclosed_by);
  add_load_option(&query, " OPTIONALLY ENCLOSED BY ",
                  opt.opt_fields_optionally_enclosed_by);
  add_load_option(&query, " ESCAPED BY ", opt.opt_fields_escaped_by);
  add_load_option(&query, " LINES TERMINATED BY ", opt.opt_lines_terminated_by);

  dynstr_append_checked(&query, " FROM ");
  dynstr_append_checked(&query, table.result_table.c_str());
  if (opt.opt_where) {
    dynstr_append_checked(&query, " WHERE ");
    dynstr_append_checked(&query, opt.opt_where);
  } else if (sys_routines_left_out(opt, table.db.c_str(), table.name.c_str())) {
    dynstr_append_checked(&query, " WHERE db != 'sys'");
  }
  if (table.order_by) {
    dynstr_append_checked(&query, " ORDER BY ");
    dynstr_append_checked(&query, table.order_by);
  }

  const bool failed = nuvra_real_query(nuvra, query.str, query.length) != 0;
  // Freed before the result is examined, so the failure and success returns both leave nothing
  // allocated.
  dynstr_free(&query);
  if (failed) {
    DB_error(nuvra, "when executing 'SELECT INTO OUTFILE'");
    return 1;
  }
  return 0;
}

bool open_schema_file(const dump_run &run, const char *table, const char *db,
                      DUMP_FILE **sql_file) {
  // Success without --tab means the caller goes on writing to the stream it already has.
  if (!run.opt.opt_tab) return true;
  DUMP_FILE *file = open_sql_file_for_table(run, table, TAB_OPEN_WRITE);
  if (!file) return false;
  write_header(run, file, db);
  *sql_file = file;
  return true;
}
