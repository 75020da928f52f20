// The context writers of the stored-object dumpers (triggers, routines,
// events): the statements around a CREATE statement that put the replaying
// session into the SQL mode, time zone, character sets and database
// collation the object was created with, and back.

#include "object_context.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "dump_errors.h"
#include "dump_run.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "owned_result.h"
#include "quoting.h"

namespace {

// Turns a null text into an empty one, because strcmp and a %s conversion must not be given a null
// pointer.
const char *or_empty(const char *s) { return s ? s : ""; }

// The ALTER DATABASE line for collation cl_name; false when it is unknown.
bool write_alter_database(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                          const char *delimiter, const char *cl_name) {
  // The lookup comes before any output, so an unknown collation leaves the file as it was. It also
  // supplies the character set name, which callers don't pass.
  const CHARSET_INFO *cs = get_charset_by_name(cl_name, 0);
  if (!cs) return false;
  std::string quoted_db = quote_name_str(run, db_name, false);
  // Unlike the SET lines below, this is a plain statement outside a version comment, so the
  // replaying server runs it whatever its version.
  dump_printf(sql_file, "ALTER DATABASE %s CHARACTER SET %s COLLATE %s %s\n",
              quoted_db.c_str(), cs->csname, cs->name, delimiter);
  return true;
}

}  // namespace

void switch_cs_variables(DUMP_FILE *sql_file, const char *delimiter,
                         const char *character_set_client,
                         const char *character_set_results,
                         const char *collation_connection) {
  dump_printf(sql_file,
              "/*!50003 SET @saved_cs_client      = @@character_set_client */ %s\n"
              "/*!50003 SET @saved_cs_results     = @@character_set_results */ %s\n"
              "/*!50003 SET @saved_col_connection = @@collation_connection */ %s\n"
              "/*!50003 SET character_set_client  = %s */ %s\n"
              "/*!50003 SET character_set_results = %s */ %s\n"
              "/*!50003 SET collation_connection  = %s */ %s\n",
              delimiter, delimiter, delimiter, character_set_client, delimiter,
              character_set_results, delimiter, collation_connection, delimiter);
}

void restore_cs_variables(DUMP_FILE *sql_file, const char *delimiter) {
  // Reads the user variables that switch_cs_variables set, so both texts must be replayed in the
  // same session, the switch first.
  dump_printf(sql_file,
              "/*!50003 SET character_set_client  = @saved_cs_client */ %s\n"
              "/*!50003 SET character_set_results = @saved_cs_results */ %s\n"
              "/*!50003 SET collation_connection  = @saved_col_connection */ %s\n",
              delimiter, delimiter, delimiter);
}

namespace {

// The variable names are padded so that the "=" of every context line
// stands in the same column, e.g. for sql_mode:
//   /*!50003 SET @saved_sql_mode       = @@sql_mode */ ;
//   /*!50003 SET sql_mode              = 'ANSI_QUOTES' */ ;
//   /*!50003 SET sql_mode              = @saved_sql_mode */ ;
void save_and_set_variable(DUMP_FILE *sql_file, const char *delimiter,
                           const char *variable, const char *value) {
  // "@saved_" is 7 characters and the name is padded to 15, which makes the 22 of the second line
  // and so aligns the "=". The value goes between the quotes without escaping, so it must not
  // contain a quote itself.
  dump_printf(sql_file,
              "/*!50003 SET @saved_%-15s= @@%s */ %s\n"
              "/*!50003 SET %-22s= '%s' */ %s\n",
              variable, variable, delimiter, variable, value, delimiter);
}

void restore_saved_variable(DUMP_FILE *sql_file, const char *delimiter,
                            const char *variable) {
  // The user variable's name is built from `variable`, so the restore must pass the same spelling
  // as the save.
  dump_printf(sql_file, "/*!50003 SET %-22s= @saved_%s */ %s\n", variable,
              variable, delimiter);
}

}  // namespace

void switch_sql_mode(DUMP_FILE *sql_file, const char *delimiter,
                     const char *sql_mode) {
  // The mode is kept in @saved_sql_mode and the zone in @saved_time_zone, so the two pairs can
  // enclose one another, or the character-set pair, without overwriting a saved value.
  save_and_set_variable(sql_file, delimiter, "sql_mode", sql_mode);
}

void restore_sql_mode(DUMP_FILE *sql_file, const char *delimiter) {
  restore_saved_variable(sql_file, delimiter, "sql_mode");
}

void switch_time_zone(DUMP_FILE *sql_file, const char *delimiter,
                      const char *time_zone) {
  save_and_set_variable(sql_file, delimiter, "time_zone", time_zone);
}

void restore_time_zone(DUMP_FILE *sql_file, const char *delimiter) {
  restore_saved_variable(sql_file, delimiter, "time_zone");
}

int switch_db_collation(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                        const char *delimiter, const char *current_db_cl_name,
                        const char *required_db_cl_name, bool *db_cl_altered) {
  // Equal names return before any lookup, so a collation unknown to the client passes when the
  // database already has it. Names that differ only in letter case count as different and write
  // the line.
  if (strcmp(current_db_cl_name, required_db_cl_name) == 0) {
    *db_cl_altered = false;
    return 0;
  }
  // On failure *db_cl_altered keeps its old content, so a caller must not rely on it after a
  // return of 1.
  if (!write_alter_database(run, sql_file, db_name, delimiter, required_db_cl_name))
    return 1;
  *db_cl_altered = true;
  return 0;
}

int restore_db_collation(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                         const char *delimiter, const char *db_cl_name) {
  // Turns the helper's true for success into 0 for success, the convention of switch_db_collation.
  return write_alter_database(run, sql_file, db_name, delimiter, db_cl_name) ? 0 : 1;
}

bool switch_collation_checked(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                              const char *delimiter, const char *db_cl_name,
                              const char *object_db_cl, const char *kind,
                              const char *name, bool *db_cl_altered) {
  // A null object collation becomes "", which differs from any real database collation and so goes
  // to the lookup instead of being taken as a match.
  if (switch_db_collation(run, sql_file, db_name, delimiter, db_cl_name,
                          or_empty(object_db_cl), db_cl_altered) == 0)
    return true;
  // maybe_die may come back, so false must still be returned to tell the caller that the object's
  // context was not set up.
  maybe_die(2, "Unknown collation '%s' of %s %s", or_empty(object_db_cl), kind,
            name);
  return false;
}

bool restore_collation_checked(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                               const char *delimiter, const char *db_cl_name) {
  if (restore_db_collation(run, sql_file, db_name, delimiter, db_cl_name) == 0)
    return true;
  maybe_die(2, "Unknown collation '%s' of database %s", db_cl_name, db_name);
  return false;
}

bool switch_object_context(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                           const char *delimiter, const char *db_cl_name,
                           const char *object_db_cl, const char *client_cs,
                           const char *connection_cl, const char *kind,
                           const char *name, bool *db_cl_altered) {
  // The collation comes first because it is the step that can fail. On a false return no SET lines
  // have been written, so there are no character-set variables to put back.
  if (!switch_collation_checked(run, sql_file, db_name, delimiter, db_cl_name,
                                object_db_cl, kind, name, db_cl_altered))
    return false;
  // client_cs is passed twice on purpose: the object carries one character set, used for both the
  // client and the results variable.
  switch_cs_variables(sql_file, delimiter, or_empty(client_cs),
                      or_empty(client_cs), or_empty(connection_cl));
  return true;
}

bool restore_object_context(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                            const char *delimiter, const char *db_cl_name,
                            bool db_cl_altered) {
  // Undoes the steps in reverse: the variables were set last, so they go back first, and the
  // database collation follows.
  restore_cs_variables(sql_file, delimiter);
  // An unaltered database ends the test at once: nothing more is written and the result is true.
  // db_cl_altered must be the flag the matching switch set.
  return !db_cl_altered ||
         restore_collation_checked(run, sql_file, db_name, delimiter, db_cl_name);
}

void switch_object_sql_mode(DUMP_FILE *sql_file, const char *delimiter,
                            const char *sql_mode) {
  // Works on a copy, because remove_sql_mode edits in place and the caller's text is const. The 19
  // below is the length of the mode name and must change with it.
  std::string modes = or_empty(sql_mode);
  remove_sql_mode(&modes, "NO_AUTO_CREATE_USER", 19);
  switch_sql_mode(sql_file, delimiter, modes.c_str());
}

void remove_sql_mode(std::string *sql_mode, const char *name, size_t name_len) {
  std::string &modes = *sql_mode;
  const std::string_view item(name, name_len);
  size_t pos = 0;
  // A hit counts only with a comma or an end of the list on both sides; otherwise the search
  // resumes one byte further. Looking for ANSI in "ANSI_QUOTES,ANSI", the hit at 0 fails because
  // "_" follows, and the one at 12 is taken.
  while ((pos = modes.find(item, pos)) != std::string::npos) {
    const size_t end = pos + name_len;
    const bool starts_item = pos == 0 || modes[pos - 1] == ',';
    const bool ends_item = end == modes.size() || modes[end] == ',';
    if (starts_item && ends_item) break;
    pos++;
  }
  if (pos == std::string::npos) return;
  // Exactly one comma goes with the item. Taking B from "A,B" erases from 1 and leaves "A"; taking
  // A erases two bytes and leaves "B". A sole item has no comma, so the erase starts at 0 and
  // empties the list.
  if (pos + name_len == modes.size())
    modes.erase(pos == 0 ? 0 : pos - 1);  // last item: with the comma before
  else
    modes.erase(pos, name_len + 1);       // with the comma after
}

std::optional<std::string> cover_definer_clause(const char *stmt,
                                                size_t stmt_len,
                                                const char *definer_version,
                                                const char *stmt_version,
                                                const char *keyword,
                                                size_t keyword_len) {
  static const char kDefiner[] = " DEFINER";
  // latin1 has one byte per character, so positions in the statement are byte offsets whatever
  // character set its text is in.
  const CHARSET_INFO *cs = &vq_charset_latin1;
  vq_match_t match;
  if (cs->coll->instr(cs, stmt, stmt_len, kDefiner, sizeof(kDefiner) - 1,
                      &match, 1) != 2)
    return std::nullopt;
  const size_t definer_at = match.beg;
  // The search starts at the clause, so a keyword earlier in the statement is not taken. It reuses
  // `match`, which is why definer_at was copied out first.
  if (cs->coll->instr(cs, stmt + definer_at, stmt_len - definer_at, keyword,
                      keyword_len, &match, 1) != 2)
    return std::nullopt;
  const size_t keyword_at = definer_at + match.beg;

  std::string out;
  out.reserve(stmt_len + 23);
  out.append(stmt, definer_at);
  out += "*/ /*!";
  out += definer_version;
  out.append(stmt + definer_at, keyword_at - definer_at);
  out += "*/ /*!";
  out += stmt_version;
  out.append(stmt + keyword_at, stmt_len - keyword_at);
  return out;
}

int fetch_db_collation(const dump_run &run, const char *db_name, char *db_cl_name) {
  NUVRA *nuvra = run.nuvra;
  // @@collation_database follows the session's current database, so the "use" has to succeed
  // before the select. The session stays in db_name afterwards.
  std::string query = "use ";
  query += quote_name_str(run, db_name, true);
  if (nuvra_query_with_error_report(nuvra, nullptr, query.c_str())) return 1;

  NUVRA_RES *res = nullptr;
  if (nuvra_query_with_error_report(nuvra, &res, "select @@collation_database"))
    return 1;
  owned_result owned(res);
  // Failure is the starting assumption; only a fully checked row changes it.
  int err = 1;
  NUVRA_ROW row;
  // The order of the tests matters: the row is fetched only when there is exactly one with at
  // least one column, and row[0] is read only once the row is known not to be null. A NULL column
  // is reported like a missing row.
  if (nuvra_num_rows(res) == 1 && nuvra_num_fields(res) > 0 &&
      (row = nuvra_fetch_row(res)) != nullptr && row[0]) {
    snprintf(db_cl_name, DB_COLLATION_LEN, "%s", row[0]);
    err = 0;
  } else {
    maybe_die(2, "Couldn't read the collation of database %s", db_name);
  }
  // After a reported failure this is still 1 and db_cl_name has not been written, so the caller
  // must not use the buffer.
  return err;
}
