/*
 * Sorts a statement into a kind by its leading tokens, and finds the table it names. head_tokens
 * strips comments and quoting, the table helpers read a name at a given position, and
 * describe_statement tries the patterns in turn, the first match deciding. What fits no pattern
 * stays statement_kind::other, the most restrictive kind, so a doubtful statement costs
 * parallelism and not correct order.
 */
#include "statement_kind.h"

#include <strings.h>

#include <cstring>
#include <vector>

namespace {

// This also bounds the work: an INSERT with a megabyte of numbers is read only up to its 32nd
// token.
constexpr size_t kHeadTokens = 32;  // enough to name what a statement does

struct token {
  std::string text;  // a word as written, a name unquoted, or one character
  // Keeps quoted names apart from keywords: word_is never matches one, so a table called `ignore`
  // or `on` is not taken for syntax.
  bool name = false; // a quoted name
};

bool word_is(const token &t, const char *w) {
  return !t.name && strcasecmp(t.text.c_str(), w) == 0;
}

// The first tokens of a statement, with version-comment markers and comments
// left out, so that "/*!50003 CREATE*/ /*!50003 TRIGGER `t` ..." reads as
// CREATE TRIGGER t. A string literal ends the list (nothing after it names
// the statement's kind or table).
std::vector<token> head_tokens(std::string_view s) {
  std::vector<token> out;
  size_t i = 0, n = s.size();
  auto is_word = [](unsigned char c) {
    // Bytes from 0x80 up count as word characters, which keeps unquoted UTF-8 names in one piece.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '@' || c >= 0x80;
  };
  while (i < n && out.size() < kHeadTokens) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (s.compare(i, 3, "/*!") == 0) {
      i += 3;
      while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
    } else if (s.compare(i, 2, "*/") == 0) {
      i += 2;
    } else if (c == '#' || (s.compare(i, 2, "--") == 0 && (i + 2 >= n || s[i + 2] <= ' '))) {
      size_t e = s.find('\n', i);
      i = e == std::string_view::npos ? n : e + 1;
    } else if (c == '`') {
      token t;
      t.name = true;
      ++i;
      while (i < n) {
        if (s[i] == '`') {
          // A doubled backtick stands for one within the name: `a``b` becomes a`b.
          if (i + 1 < n && s[i + 1] == '`') {
            t.text += '`';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text += s[i++];
      }
      out.push_back(std::move(t));
    } else if (c == '\'' || c == '"') {
      break;
    } else if (is_word(c)) {
      size_t b = i;
      while (i < n && (is_word(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      out.push_back({std::string(s.substr(b, i - b)), false});
    } else {
      out.push_back({std::string(1, static_cast<char>(c)), false});
      ++i;
    }
  }
  return out;
}

// The table named at toks[i] (possibly db.table); false when none.
bool table_at(const std::vector<token> &toks, size_t i, std::string *db, std::string *table) {
  if (i >= toks.size()) return false;
  // The dot must be an unquoted token, as a quoted name can itself be a single dot.
  if (i + 2 < toks.size() && toks[i + 1].text == "." && !toks[i + 1].name) {
    *db = toks[i].text;
    *table = toks[i + 2].text;
    return true;
  }
  db->clear();
  // Only an unquoted word is split at its dot; in `a.b` the dot is part of the table's name.
  if (!toks[i].name) {
    size_t dot = toks[i].text.find('.');
    if (dot != std::string::npos) {
      *db = toks[i].text.substr(0, dot);
      *table = toks[i].text.substr(dot + 1);
      return true;
    }
  }
  *table = toks[i].text;
  return true;
}

// The table an INSERT or REPLACE writes into.
bool insert_table(const std::vector<token> &toks, std::string *db, std::string *table) {
  if (toks.empty() || !(word_is(toks[0], "INSERT") || word_is(toks[0], "REPLACE"))) return false;
  // For INSERT IGNORE INTO t, i steps over IGNORE and INTO and stops at 3, the table. INTO may be
  // absent.
  size_t i = 1;
  while (i < toks.size() && (word_is(toks[i], "IGNORE") || word_is(toks[i], "LOW_PRIORITY") ||
                             word_is(toks[i], "DELAYED") || word_is(toks[i], "HIGH_PRIORITY")))
    ++i;
  if (i < toks.size() && word_is(toks[i], "INTO")) ++i;
  return table_at(toks, i, db, table);
}

// ALTER TABLE t DISABLE KEYS / ENABLE KEYS.
bool keys_table(const std::vector<token> &toks, std::string *db, std::string *table) {
  if (toks.size() < 5 || !word_is(toks[0], "ALTER") || !word_is(toks[1], "TABLE")) return false;
  if (!table_at(toks, 2, db, table)) return false;
  // The keyword follows the table at 3, or at 5 when the name took three tokens, as in ALTER TABLE
  // `d`.`t` DISABLE KEYS. On a mismatch, db and table have already been filled in.
  size_t at = toks[3].text == "." && !toks[3].name ? 5 : 3;
  return at + 1 < toks.size() && (word_is(toks[at], "DISABLE") || word_is(toks[at], "ENABLE")) &&
         word_is(toks[at + 1], "KEYS");
}

bool contains_ci(std::string_view s, const char *what) {
  size_t n = strlen(what);
  for (size_t i = 0; i + n <= s.size(); ++i)
    if (strncasecmp(s.data() + i, what, n) == 0) return true;
  return false;
}

}  // namespace

statement_info describe_statement(std::string_view text) {
  statement_info info;
  std::vector<token> toks = head_tokens(text);
  if (toks.empty()) {
    info.kind = statement_kind::empty;
    return info;
  }
  auto any_word = [&](const char *w) {
    for (const token &t : toks)
      if (word_is(t, w)) return true;
    return false;
  };
  const token &first = toks[0];
  // Exactly four tokens means one table: LOCK TABLES `a` WRITE, `b` WRITE has seven and ends up as
  // other.
  if (toks.size() == 4 && word_is(first, "LOCK") && word_is(toks[1], "TABLES") &&
      word_is(toks[3], "WRITE")) {
    info.kind = statement_kind::lock_write;
    info.table = toks[2].text;
    return info;
  }
  if (toks.size() == 2 && word_is(first, "UNLOCK") && word_is(toks[1], "TABLES")) {
    info.kind = statement_kind::unlock_tables;
    return info;
  }
  if (insert_table(toks, &info.db, &info.table) || keys_table(toks, &info.db, &info.table)) {
    info.kind = statement_kind::rows;
    return info;
  }
  // A helper that failed may have left a name behind.
  info.db.clear();
  info.table.clear();
  if (word_is(first, "SET")) {
    info.kind = statement_kind::session;
    // The whole text is searched, because the tokens stop at the first string literal and a later
    // assignment would be missed. A match inside a literal or a longer word counts too.
    info.global = contains_ci(text, "GLOBAL") || contains_ci(text, "autocommit");
    return info;
  }
  if (word_is(first, "USE") && toks.size() == 2) {
    info.kind = statement_kind::session;
    info.table = toks[1].text;
    return info;
  }
  if ((word_is(first, "CREATE") || word_is(first, "ALTER")) && toks.size() > 1 &&
      (word_is(toks[1], "DATABASE") || word_is(toks[1], "SCHEMA"))) {
    info.kind = statement_kind::independent;
    return info;
  }
  if (word_is(first, "CREATE") && toks.size() > 2 && word_is(toks[1], "TABLE")) {
    // IF NOT EXISTS moves the table from token 2 to token 5.
    size_t at = toks.size() > 5 && word_is(toks[2], "IF") ? 5 : 2;
    if (table_at(toks, at, &info.db, &info.table)) info.kind = statement_kind::table_ddl;
    return info;
  }
  if (word_is(first, "CREATE") && any_word("TRIGGER")) {
    // The first ON with a token after it names the table. If it lies beyond the tokens read, the
    // trigger stays other.
    for (size_t i = 0; i + 1 < toks.size(); ++i) {
      if (word_is(toks[i], "ON") && table_at(toks, i + 1, &info.db, &info.table)) {
        info.kind = statement_kind::trigger;
        return info;
      }
    }
    return info;
  }
  // The keyword is looked for among all the tokens, since clauses such as DEFINER or ALGORITHM may
  // stand between it and CREATE.
  if (word_is(first, "CREATE") &&
      (any_word("VIEW") || any_word("PROCEDURE") || any_word("FUNCTION") || any_word("EVENT"))) {
    info.kind = statement_kind::independent;
    return info;
  }
  if (word_is(first, "DROP") && toks.size() > 1) {
    if (word_is(toks[1], "VIEW") || word_is(toks[1], "PROCEDURE") ||
        word_is(toks[1], "FUNCTION") || word_is(toks[1], "EVENT")) {
      info.kind = statement_kind::independent;
      return info;
    }
    if (word_is(toks[1], "TABLE")) {
      size_t at = toks.size() > 4 && word_is(toks[2], "IF") ? 4 : 2;
      // The table must be the last token. DROP TABLE IF EXISTS `t` has five, and 4 + 1 matches;
      // DROP TABLE `a`, `b` also has five, but 2 + 1 does not, so a drop of several tables stays
      // other.
      if (table_at(toks, at, &info.db, &info.table) &&
          at + (toks.size() > at + 1 && toks[at + 1].text == "." ? 3 : 1) == toks.size()) {
        info.kind = statement_kind::table_ddl;
        return info;
      }
      info.db.clear();
      info.table.clear();
    }
  }
  return info;
}
