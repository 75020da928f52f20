// The statement splitter of the restore program: the same input fed whole
// and in pieces must give the same statements, lines and delimiter events,
// every statement must be a piece of the input, and with a small limit the
// oversize statements must come out with the same sizes.
//
// Input: byte 0 gives the piece size (1 + byte % 64), byte 1 bit 0 turns
// backslash escapes off and its bits 1-7 the statement limit (0: none,
// otherwise that many times 8 bytes); the rest is the SQL text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "statement_splitter.h"

namespace {

struct event {
  int kind;
  std::string text;
  uint64_t line, end_line, size;
  bool oversize, terminated;
  bool operator==(const event &o) const {
    return kind == o.kind && text == o.text && line == o.line && end_line == o.end_line &&
           size == o.size && oversize == o.oversize && terminated == o.terminated;
  }
};

std::vector<event> run(std::string_view input, size_t piece, bool escapes, uint64_t limit) {
  statement_splitter s(limit);
  s.set_backslash_escapes(escapes);
  std::vector<event> out;
  size_t fed = 0;
  for (;;) {
    statement_splitter::statement st;
    auto r = s.next(&st);
    if (r == statement_splitter::result::end) break;
    if (r == statement_splitter::result::need_input) {
      FUZZ_CHECK(fed <= input.size(), "fed past the input");
      if (fed == input.size()) {
        s.finish();
        continue;
      }
      size_t n = std::min(piece, input.size() - fed);
      s.append(input.substr(fed, n));
      fed += n;
      continue;
    }
    out.push_back({static_cast<int>(r), std::string(st.text), st.line, st.end_line, st.size,
                   st.oversize, st.terminated});
    FUZZ_CHECK(st.line <= st.end_line, "statement ends before it starts");
    if (r == statement_splitter::result::statement) {
      FUZZ_CHECK(st.oversize || st.size == st.text.size(), "size differs from the text");
      FUZZ_CHECK(st.oversize || st.size <= limit, "kept a statement over the limit");
      FUZZ_CHECK(st.text.empty() || input.find(st.text) != std::string_view::npos,
                 "statement text not in the input");
    }
    FUZZ_CHECK(out.size() <= input.size() + 1, "more statements than bytes");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 64;
  const bool escapes = !(data[1] & 1);
  const uint64_t limit = (data[1] >> 1) ? uint64_t(data[1] >> 1) * 8 : UINT64_MAX;
  std::string_view input(reinterpret_cast<const char *>(data + 2), size - 2);
  std::vector<event> whole = run(input, input.size() + 1, escapes, limit);
  std::vector<event> pieces = run(input, piece, escapes, limit);
  FUZZ_CHECK(whole == pieces, "pieces of %zu bytes split differently", piece);
  return 0;
}
