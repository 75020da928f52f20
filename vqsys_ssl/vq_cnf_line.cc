// The grammar of one option-file line: reading, and writing lines that read
// back unchanged.

#include "vq_cnf_line.h"

#include <openssl/crypto.h>

namespace {

// Splits an option-file line into kind, name and value, and builds lines that the same parser
// reads back unchanged. The parser trims the line and chooses by its first character; for an
// option it then cuts the comment, splits at the first "=", removes enclosing quotes and resolves
// escapes, in that order. The two make functions build a candidate, parse it, and hand it over
// only when the result equals what was asked for. A change to the parser therefore also changes
// which lines can be written.
constexpr size_t kMaxGroupName = 4095;

// Latin-1 small letters lie 32 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the division
// sign and 0xFF has no capital in Latin-1, so both stay as they are.
inline unsigned char latin1_upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && vq_cnf_is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && vq_cnf_is_space(s.front())) s.remove_prefix(1);
  return s;
}

// Where an unquoted "#" ends the option text: quotes open and close quoted
// parts, and inside them a backslash escapes the next character.
size_t end_comment_position(std::string_view s) {
  // Holds the quote character that opened the current part, or 0 outside; the other kind of quote
  // is plain text inside it.
  char quote = 0;
  bool escape = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if ((c == '\'' || c == '"') && !escape) {
      if (!quote)
        quote = c;
      else if (quote == c)
        quote = 0;
    }
    if (!quote && c == '#') return i;
    // A backslash that is itself escaped does not escape the next character: in "a\\" # x the
    // second backslash clears the flag, the quote closes, and the "#" starts a comment.
    escape = quote && c == '\\' && !escape;
  }
  return s.size();
}

std::string unescape_value(std::string_view v) {
  std::string out;
  // Enough for the whole result, since a two-character escape yields at most two characters.
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      char n = v[++i];
      switch (n) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 's': out.push_back(' '); break;
        case '"': out.push_back('"'); break;
        case '\'': out.push_back('\''); break;
        case '\\': out.push_back('\\'); break;
        // An unknown escape keeps its backslash, so \d stays \d. A lone backslash at the very end
        // is kept as well.
        default:
          out.push_back('\\');
          out.push_back(n);
          break;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!is_alnum(c) && c != '-' && c != '_') return false;
  return true;
}

// None of the accepted characters is whitespace, a quote, a backslash or "#", so the parser takes
// such a value as it stands.
bool bare_value(std::string_view value) {
  if (value.empty()) return true;
  for (char c : value)
    if (!is_alnum(c) && std::string_view("-_.,:/@+%").find(c) == std::string_view::npos)
      return false;
  return true;
}

void wipe(std::string *s) {
  // Must come before clear(), which resets the length but need not overwrite the bytes.
  if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
  s->clear();
}

}  // namespace

bool vq_cnf_is_space(char c) {
  // Where char is signed, 0xA0 would be negative and miss the comparison.
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0;
}

vq_cnf_line vq_cnf_parse_line(std::string_view line) {
  vq_cnf_line out;
  // Trailing whitespace (the line end with it) never counts, except that a
  // directive keyword must be followed by some.
  std::string_view lead = trim_left(line);
  std::string_view ptr = trim_right(lead);
  out.text = ptr;
  if (ptr.empty() || ptr.front() == '#' || ptr.front() == ';') {
    out.kind = VQ_CNF_BLANK;
  } else if (ptr.front() == '!') {
    out.kind = VQ_CNF_DIRECTIVE;
    // The keywords are lower case only and must be followed by whitespace,
    // the line end included.
    std::string_view d = trim_left(lead.substr(1));
    for (std::string_view keyword : {"includedir", "include"}) {
      // The character after the keyword decides: in "!includedir /x" the word include is followed
      // by "d" and does not match. "!include" at the end of the text, with no line end, has
      // nothing after it and leaves the name empty.
      if (d.size() > keyword.size() && d.substr(0, keyword.size()) == keyword &&
          vq_cnf_is_space(d[keyword.size()])) {
        out.name.assign(keyword);
        out.value.assign(trim_right(trim_left(d.substr(keyword.size()))));
        out.has_value = !out.value.empty();
        break;
      }
    }
  } else if (ptr.front() == '[') {
    size_t close = ptr.find(']');
    if (close == std::string_view::npos) {
      out.kind = VQ_CNF_BAD_GROUP;
    } else {
      // Whitespace after the "[" stays in the name: "[ client ]" gives " client".
      std::string_view gname = trim_right(ptr.substr(1, close - 1));
      if (gname.size() > kMaxGroupName) gname = gname.substr(0, kMaxGroupName);
      out.kind = VQ_CNF_GROUP;
      out.name.assign(gname);
    }
  } else {
    out.kind = VQ_CNF_OPTION;
    // Cut before the search for "=", so "a # b=c" is the option a without a value.
    std::string_view opt = ptr.substr(0, end_comment_position(ptr));
    size_t eq = opt.find('=');
    if (eq == std::string_view::npos) {
      out.name.assign(trim_right(opt));
    } else {
      out.name.assign(trim_right(opt.substr(0, eq)));
      std::string_view value = trim_right(trim_left(opt.substr(eq + 1)));
      // The length test keeps a single quote character from counting as both ends. Quotes go
      // before escapes are resolved, so "a\"b" gives a"b.
      if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      out.has_value = true;
      out.value = unescape_value(value);
    }
  }
  return out;
}

std::string vq_cnf_option_text(const vq_cnf_line &line) {
  std::string option = "--";
  option += line.name;
  if (line.has_value) {
    option.push_back('=');
    option += line.value;
  }
  return option;
}

bool vq_cnf_group_matches(std::string_view wanted, std::string_view file_group) {
  while (!file_group.empty() && file_group.back() == ' ') file_group.remove_suffix(1);
  // Equal lengths rule out prefix matches and keep the index within both names.
  if (file_group.empty() || wanted.size() != file_group.size()) return false;
  for (size_t k = 0; k < wanted.size(); k++)
    if (latin1_upper(static_cast<unsigned char>(wanted[k])) !=
        latin1_upper(static_cast<unsigned char>(file_group[k])))
      return false;
  return true;
}

bool vq_cnf_make_group_line(std::string_view name, std::string *line) {
  // The explicit length 2 is needed because a literal that starts with a zero byte would otherwise
  // count as empty.
  if (name.empty() || name.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos)
    return false;
  std::string candidate = "[";
  candidate += name;
  candidate += "]\n";
  vq_cnf_line back = vq_cnf_parse_line(candidate);
  // Refuses what the parser would change: "a]b" reads back as "a", and "a " loses its space.
  if (back.kind != VQ_CNF_GROUP || back.name != name) return false;
  *line = std::move(candidate);
  return true;
}

bool vq_cnf_make_option_line(std::string_view name, std::string_view value,
                             std::string *line) {
  if (!plain_name(name) || value.find('\0') != std::string_view::npos) return false;
  // One allocation, so that no copy of a secret is left behind in freed
  // memory when the text grows.
  std::string candidate;
  // Worst case: every value byte escaped to two, plus "=", two quotes and the line feed.
  candidate.reserve(name.size() + 2 * value.size() + 4);
  candidate += name;
  candidate.push_back('=');
  if (bare_value(value)) {
    candidate += value;
  } else {
    candidate.push_back('"');
    for (char c : value) {
      switch (c) {
        case '\\': candidate += "\\\\"; break;
        case '"': candidate += "\\\""; break;
        case '\n': candidate += "\\n"; break;
        case '\r': candidate += "\\r"; break;
        case '\t': candidate += "\\t"; break;
        case '\b': candidate += "\\b"; break;
        default: candidate.push_back(c); break;
      }
    }
    candidate.push_back('"');
  }
  candidate.push_back('\n');
  // The reader is the judge: a line it would read differently is not
  // written at all.
  vq_cnf_line back = vq_cnf_parse_line(candidate);
  bool same = back.kind == VQ_CNF_OPTION && back.name == name && back.has_value &&
              back.value == value;
  // The parsed copy holds the value too, so it is wiped whether or not the line is accepted.
  wipe(&back.value);
  if (same) line->assign(candidate);
  wipe(&candidate);
  return same;
}
