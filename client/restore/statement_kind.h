#ifndef CLIENT_RESTORE_STATEMENT_KIND_H
#define CLIENT_RESTORE_STATEMENT_KIND_H

// What a statement of a dump does, as far as a parallel restore must know:
// whether it belongs to a table's rows, which table it names, and whether it
// may run while other tables' rows load. Read from the statement's first
// words, with version-comment markers and comments skipped, so that
// "/*!50003 CREATE*/ /*!50017 DEFINER=...*/ /*!50003 TRIGGER `t` ..." is a
// CREATE TRIGGER. Pure.

#include <string>
#include <string_view>

enum class statement_kind {
  empty,          // only comments
  lock_write,     // LOCK TABLES t WRITE (one table)
  unlock_tables,  // UNLOCK TABLES
  rows,           // INSERT/REPLACE into table, ALTER TABLE table DISABLE/ENABLE KEYS
  session,        // SET, USE (table: the database of USE)
  independent,    // CREATE/ALTER DATABASE, views, routines, events (not DROP TRIGGER)
  table_ddl,      // CREATE TABLE t, DROP TABLE t (one table): after t's rows
  trigger,        // CREATE TRIGGER ... ON t: after t's rows
  other,          // anything else: after every table's rows
};

struct statement_info {
  statement_kind kind = statement_kind::other;
  std::string db;      // the database the table is qualified with, or empty
  std::string table;   // the table named (lock_write, rows, table_ddl, trigger), or the USE database
  bool global = false; // a SET that names GLOBAL or autocommit (not a session setting to replay)
};

statement_info describe_statement(std::string_view text);

#endif
