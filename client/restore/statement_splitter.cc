#include "statement_splitter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes the text state must look at; every other byte is copied through.
struct special_bytes {
  bool in[256] = {};
  special_bytes() {
    for (unsigned char c : std::string_view("'\"`-#/*\n")) in[c] = true;
  }
};
const special_bytes kSpecial;

// Finds the next of K bytes, sixteen bytes at a time where the machine can.
// Built once per scan: setting up the compares costs as much as a block.
template <int K>
class byte_finder {
 public:
  explicit byte_finder(const unsigned char (&set)[K]) {
    for (int k = 0; k < K; ++k) set_[k] = set[k];
#if defined(__SSE2__)
    for (int k = 0; k < K; ++k) want_[k] = _mm_set1_epi8(static_cast<char>(set[k]));
#endif
  }
  // The first position from `from` on where d holds one of the bytes, n
  // when none does.
  size_t find(const unsigned char *d, size_t from, size_t n) const {
#if defined(__SSE2__)
    while (n - from >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + from));
      __m128i hit = _mm_cmpeq_epi8(x, want_[0]);
      for (int k = 1; k < K; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, want_[k]));
      if (int mask = _mm_movemask_epi8(hit)) return from + static_cast<size_t>(__builtin_ctz(mask));
      from += 16;
    }
#endif
    for (; from < n; ++from)
      for (int k = 0; k < K; ++k)
        if (d[from] == set_[k]) return from;
    return n;
  }

 private:
  unsigned char set_[K];
#if defined(__SSE2__)
  __m128i want_[K];
#endif
};

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(s[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (a != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

constexpr std::string_view kDelimiterWord = "delimiter";
constexpr std::string_view kCompletion = "-- Dump completed";
constexpr std::string_view kHeader = "-- Nuvra dump ";

}  // namespace

statement_splitter::statement_splitter(uint64_t max_statement) : max_statement_(max_statement) {}

void statement_splitter::append(std::string_view bytes) {
  // Drop what no statement handed out later can need: everything before the
  // current statement (all of it once the statement is oversize) or the
  // DELIMITER line being read.
  size_t keep = pos_;
  bool in_statement = state_ == state::text || state_ == state::quoted ||
                      ((state_ == state::line_comment || state_ == state::block_comment) &&
                       after_comment_ == state::text);
  if (in_statement && !oversize_) keep = stmt_start_;
  if (state_ == state::delimiter_line) keep = comment_start_;
  if (keep > 0) {
    if (in_statement && oversize_) dropped_ += pos_ - stmt_start_;
    buf_.erase(0, keep);
    pos_ -= keep;
    if (in_statement) stmt_start_ = oversize_ ? pos_ : stmt_start_ - keep;
    if (state_ == state::delimiter_line) comment_start_ = 0;
  }
  buf_.append(bytes.data(), bytes.size());
}

void statement_splitter::finish() { finished_ = true; }

uint64_t statement_splitter::line_after_input() const {
  uint64_t lines = line_;
  for (size_t i = pos_; i < buf_.size(); ++i)
    if (buf_[i] == '\n') ++lines;
  return lines;
}

void statement_splitter::advance(size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (buf_[pos_ + i] == '\n') ++line_;
  pos_ += n;
}

void statement_splitter::start_statement() {
  stmt_start_ = pos_;
  stmt_line_ = line_;
  dropped_ = 0;
  oversize_ = false;
  in_version_ = false;
  state_ = state::text;
}

void statement_splitter::keep_limit() {
  if (oversize_) return;
  if (pos_ - stmt_start_ > max_statement_) {
    // Counted from here on, never kept: the caller only reports it.
    oversize_ = true;
    dropped_ = pos_ - stmt_start_;
    buf_.erase(stmt_start_, pos_ - stmt_start_);
    pos_ = stmt_start_;
  }
}

void statement_splitter::emit(statement *out, size_t end, bool terminated) {
  // Oversize is judged on the text up to the delimiter, blanks included, so
  // that it does not depend on where the input was cut.
  if (!oversize_ && end - stmt_start_ > max_statement_) oversize_ = true;
  size_t e = end;
  if (!oversize_)
    while (e > stmt_start_ && is_blank(static_cast<unsigned char>(buf_[e - 1]))) --e;
  out->text = oversize_ ? std::string_view() : std::string_view(buf_).substr(stmt_start_, e - stmt_start_);
  out->size = dropped_ + (e - stmt_start_);
  out->oversize = oversize_;
  out->terminated = terminated;
  out->line = stmt_line_;
  out->end_line = line_;
  completion_last_ = false;
  any_statement_ = true;
  state_ = state::between;
  in_version_ = false;
}

bool statement_splitter::step_between(statement *out, result *r) {
  (void)out;
  (void)r;
  unsigned char c = static_cast<unsigned char>(buf_[pos_]);
  if (is_blank(c)) {
    advance(1);
    return true;
  }
  auto peek = [&](size_t i) -> unsigned char {
    return pos_ + i < buf_.size() ? static_cast<unsigned char>(buf_[pos_ + i]) : 0;
  };
  // "--", "/*" and their third byte decide what starts here.
  if ((c == '-' || c == '/') && !available(3) && !finished_) return false;
  if (c == '#' || (c == '-' && peek(1) == '-')) {
    if (c == '-') {
      unsigned char third = peek(2);
      if (pos_ + 2 < buf_.size() && third > ' ') {
        start_statement();
        return true;
      }
    }
    // Decide now what kind of line this is, so that the line itself need
    // not be kept.
    size_t need = kCompletion.size() + 4;
    if (!available(need) && !finished_) {
      const char *nl = static_cast<const char *>(
          memchr(buf_.data() + pos_, '\n', buf_.size() - pos_));
      if (!nl) return false;
    }
    std::string_view rest = std::string_view(buf_).substr(pos_, need);
    if (rest.substr(0, kCompletion.size()) == kCompletion) {
      std::string_view after = rest.substr(kCompletion.size());
      if (after.empty() || after[0] == '\n' || after[0] == '\r' || after.substr(0, 4) == " on ")
        completion_last_ = true;
    }
    if (!any_statement_ && rest.substr(0, kHeader.size()) == kHeader) header_seen_ = true;
    after_comment_ = state::between;
    state_ = state::line_comment;
    advance(1);
    return true;
  }
  if (c == '/' && peek(1) == '*') {
    if (peek(2) == '!' || peek(2) == '+') {
      start_statement();
      return true;
    }
    after_comment_ = state::between;
    state_ = state::block_comment;
    advance(2);
    return true;
  }
  if (c == 'd' || c == 'D') {
    if (!available(kDelimiterWord.size() + 1) && !finished_) return false;
    std::string_view rest = std::string_view(buf_).substr(pos_);
    if (starts_with_ci(rest, kDelimiterWord) &&
        (rest.size() == kDelimiterWord.size() ||
         is_blank(static_cast<unsigned char>(rest[kDelimiterWord.size()])))) {
      comment_start_ = pos_;
      stmt_line_ = line_;
      pos_ += kDelimiterWord.size();
      state_ = state::delimiter_line;
      return true;
    }
  }
  if (buf_.compare(pos_, delimiter_.size(), delimiter_) == 0) {
    advance(delimiter_.size());  // an empty statement
    return true;
  }
  if (!available(delimiter_.size()) && !finished_ &&
      delimiter_.compare(0, buf_.size() - pos_, buf_, pos_, buf_.size() - pos_) == 0)
    return false;
  start_statement();
  return true;
}

bool statement_splitter::step_text(statement *out, result *r) {
  const unsigned char d0 = static_cast<unsigned char>(delimiter_[0]);
  const size_t n = buf_.size();
  const unsigned char *data = reinterpret_cast<const unsigned char *>(buf_.data());
  const unsigned char stops[] = {d0, '\'', '"', '`', '-', '#', '/', '*', '\n'};
  const byte_finder<9> finder(stops);
  while (pos_ < n) {
    pos_ = finder.find(data, pos_, n);
    if (pos_ >= n) break;
    unsigned char c = data[pos_];
    if (c == d0 && !in_version_) {
      if (!available(delimiter_.size()) && !finished_) return false;
      if (buf_.compare(pos_, delimiter_.size(), delimiter_) == 0) {
        emit(out, pos_, true);
        advance(delimiter_.size());
        *r = result::statement;
        return true;
      }
    }
    if (!kSpecial.in[c]) {
      ++pos_;
      continue;
    }
    auto peek = [&](size_t i) -> unsigned char {
      return pos_ + i < n ? static_cast<unsigned char>(buf_[pos_ + i]) : 0;
    };
    switch (c) {
      case '\n':
        ++line_;
        ++pos_;
        continue;
      case '\'':
      case '"':
      case '`':
        // Read on through the quoted text here: a row holds many of them,
        // and each is a short stretch of the same statement.
        quote_ = static_cast<char>(c);
        state_ = state::quoted;
        ++pos_;
        if (!step_quoted()) return false;
        if (state_ != state::text) return true;  // the input ends inside it
        continue;
      case '#':
        if (in_version_) break;
        after_comment_ = state::text;
        state_ = state::line_comment;
        ++pos_;
        return true;
      case '-':
        if (in_version_) break;
        if (!available(3) && !finished_) return false;
        if (peek(1) == '-' && (pos_ + 2 >= n || peek(2) <= ' ')) {
          after_comment_ = state::text;
          state_ = state::line_comment;
          pos_ += 2;
          return true;
        }
        break;
      case '/':
        if (in_version_) break;
        if (!available(3) && !finished_) return false;
        if (peek(1) == '*') {
          if (peek(2) == '!' || peek(2) == '+') {
            in_version_ = true;
            pos_ += 3;
            continue;
          }
          after_comment_ = state::text;
          state_ = state::block_comment;
          pos_ += 2;
          return true;
        }
        break;
      case '*':
        if (!in_version_) break;
        if (!available(2) && !finished_) return false;
        if (peek(1) == '/') {
          in_version_ = false;
          pos_ += 2;
          continue;
        }
        break;
      default:
        break;
    }
    ++pos_;
  }
  return true;
}

namespace {

// Inside a quoted text only the quote, the backslash (when it escapes) and
// the line feed matter. Returns the position of the closing quote, or where
// the scan stopped: at n, or at a quote or backslash that needs the next
// byte to decide (*more set) when `more_input` says one may still come.
// *lines counts the line feeds passed, escaped ones included.
size_t scan_quoted(const unsigned char *d, size_t pos, size_t n, unsigned char quote,
                   bool escapes, bool more_input, uint64_t *lines, bool *more) {
  const unsigned char bs = escapes ? '\\' : quote;
  *more = false;
  // One escape or doubled quote every few bytes is the common case (binary
  // and text columns), so every hit of a 16-byte block is taken from its
  // mask rather than by loading the block again after each one.
#if defined(__SSE2__)
  const __m128i vq = _mm_set1_epi8(static_cast<char>(quote));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(bs));
  const __m128i vn = _mm_set1_epi8('\n');
  while (n - pos >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + pos));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, vq), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vn))));
    size_t next = pos + 16;
    while (mask) {
      unsigned i = static_cast<unsigned>(__builtin_ctz(mask));
      size_t p = pos + i;
      unsigned char c = d[p];
      if (c == '\n') {
        ++*lines;
        mask &= mask - 1;
        continue;
      }
      // A backslash or a quote: the byte after it decides.
      if (p + 1 >= n) {
        if (more_input) *more = true;
        return more_input ? p : (c == bs && c != quote ? n : p);
      }
      if (c == bs && c != quote) {
        if (d[p + 1] == '\n') ++*lines;
      } else if (d[p + 1] != quote) {
        return p;  // the closing quote
      }
      // An escape pair or a doubled quote: both bytes are text.
      if (i + 2 >= 16) {
        next = p + 2;
        break;
      }
      mask &= ~0u << (i + 2);
    }
    pos = next;
  }
#endif
  while (pos < n) {
    unsigned char c = d[pos];
    if (c == '\n') {
      ++*lines;
    } else if (c == quote || c == bs) {
      if (pos + 1 >= n) {
        if (more_input) *more = true;
        return more_input ? pos : (c == bs && c != quote ? n : pos);
      }
      if (c == bs && c != quote) {
        if (d[pos + 1] == '\n') ++*lines;
      } else if (d[pos + 1] != quote) {
        return pos;
      }
      pos += 2;
      continue;
    }
    ++pos;
  }
  return n;
}

}  // namespace

bool statement_splitter::step_quoted() {
  const size_t n = buf_.size();
  const bool escapes = backslash_escapes_ && quote_ != '`';
  const unsigned char *data = reinterpret_cast<const unsigned char *>(buf_.data());
  bool more = false;
  size_t p = scan_quoted(data, pos_, n, static_cast<unsigned char>(quote_), escapes, !finished_,
                         &line_, &more);
  pos_ = p;
  if (more) return false;
  if (p >= n) return true;
  ++pos_;  // past the closing quote
  state_ = state::text;
  return true;
}

bool statement_splitter::step_line_comment() {
  const char *start = buf_.data() + pos_;
  const char *nl = static_cast<const char *>(memchr(start, '\n', buf_.size() - pos_));
  if (!nl) {
    pos_ = buf_.size();
    return true;
  }
  pos_ += static_cast<size_t>(nl - start);
  // The line feed ends the comment; inside a statement it stays part of it.
  advance(1);
  state_ = after_comment_;
  return true;
}

bool statement_splitter::step_block_comment() {
  const size_t n = buf_.size();
  while (pos_ < n) {
    char c = buf_[pos_];
    if (c == '\n') ++line_;
    if (c == '*') {
      if (!available(2) && !finished_) return false;
      if (pos_ + 1 < n && buf_[pos_ + 1] == '/') {
        pos_ += 2;
        state_ = after_comment_;
        return true;
      }
    }
    ++pos_;
  }
  return true;
}

bool statement_splitter::step_delimiter_line(statement *out, result *r) {
  const char *start = buf_.data() + pos_;
  const char *nl = static_cast<const char *>(memchr(start, '\n', buf_.size() - pos_));
  if (!nl && !finished_) {
    pos_ = buf_.size();  // the line is kept from comment_start_
    return false;
  }
  size_t line_end = nl ? static_cast<size_t>(nl - buf_.data()) : buf_.size();
  // The argument starts after the word "delimiter" and its blanks.
  size_t i = comment_start_ + kDelimiterWord.size();
  while (i < line_end && (buf_[i] == ' ' || buf_[i] == '\t')) ++i;
  std::string word;
  if (i < line_end && (buf_[i] == '\'' || buf_[i] == '"' || buf_[i] == '`')) {
    char q = buf_[i++];
    size_t close = buf_.find(q, i);
    if (close == std::string::npos || close > line_end) close = line_end;
    word.assign(buf_, i, close - i);
  } else {
    size_t e = i;
    while (e < line_end && !is_blank(static_cast<unsigned char>(buf_[e]))) ++e;
    word.assign(buf_, i, e - i);
  }
  pos_ = line_end;
  if (nl) advance(1);
  state_ = state::between;
  if (word.empty() || word.find('\\') != std::string::npos) {
    out->text = std::string_view();
    out->line = stmt_line_;
    out->end_line = stmt_line_;
    out->size = 0;
    out->oversize = false;
    out->terminated = false;
    *r = result::bad_delimiter;
    return true;
  }
  delimiter_ = word;
  return true;
}

statement_splitter::result statement_splitter::next(statement *out) {
  for (;;) {
    if (pos_ >= buf_.size()) {
      if (!finished_) return result::need_input;
      bool in_statement = state_ == state::text || state_ == state::quoted ||
                          ((state_ == state::line_comment || state_ == state::block_comment) &&
                           after_comment_ == state::text);
      if (state_ == state::delimiter_line) {
        result r = result::need_input;
        step_delimiter_line(out, &r);
        if (r == result::bad_delimiter) return r;
        continue;
      }
      if (in_statement) {
        emit(out, pos_, false);
        return result::statement;
      }
      state_ = state::between;
      return result::end;
    }
    result r = result::need_input;
    bool progressed = true;
    switch (state_) {
      case state::between: progressed = step_between(out, &r); break;
      case state::text: progressed = step_text(out, &r); break;
      case state::quoted: progressed = step_quoted(); break;
      case state::line_comment: progressed = step_line_comment(); break;
      case state::block_comment: progressed = step_block_comment(); break;
      case state::delimiter_line: progressed = step_delimiter_line(out, &r); break;
    }
    if (r != result::need_input) return r;
    bool in_statement = state_ == state::text || state_ == state::quoted ||
                        ((state_ == state::line_comment || state_ == state::block_comment) &&
                         after_comment_ == state::text);
    if (in_statement) keep_limit();
    if (!progressed) return result::need_input;
  }
}
