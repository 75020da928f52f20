// SQL string escaping for every collation the program knows (the compiled-in
// ones and those of the description files in share/charsets), through every walk
// this machine can run, against the byte-by-byte reference of the unit
// tests: the same result (length, or overflow), the same bytes (so every
// multi-byte character is copied whole or not at all, also where the
// output ends), the terminator, and nothing read or written outside the
// exactly sized buffers.
//
// Input: bytes 0-1 a collation number (little-endian; the first collation
// from that number on is used), byte 2 the walk and the form
// (backslash escaping, or quote doubling with one of three quotes), bytes
// 3-4 the output capacity (0: the caller guarantees room), the rest is the
// text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../unit/charset/escape_reference.h"
#include "fuzz_support.h"
#include "m_ctype.h"
#include "vq_escape_engine.h"

namespace {

// The collations, by number.
std::vector<CHARSET_INFO *> *collations;

const CHARSET_INFO *collation_from(unsigned number) {
  for (CHARSET_INFO *cs : *collations)
    if (cs->number >= number) return cs;
  return collations->front();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  charsets_dir = NUVRA_SOURCE_DIR "/share/charsets/";
  collations = new std::vector<CHARSET_INFO *>;
  for (unsigned n = 1; n < VQ_ALL_CHARSETS_SIZE; n++)
    if (CHARSET_INFO *cs = get_charset(n, 0)) collations->push_back(cs);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const CHARSET_INFO *cs = collation_from((data[0] | data[1] << 8) % VQ_ALL_CHARSETS_SIZE);
  const int engines = vq_escape_best_engine() + 1;
  const vq_escape_engine engine = static_cast<vq_escape_engine>((data[2] & 0x0F) % engines);
  const int form = (data[2] >> 4) % 4;  // 0 backslashes; 1-3 quote doubling
  const char quote = "'\"`"[form ? form - 1 : 0];
  const std::string in(reinterpret_cast<const char *>(data) + 5, size - 5);
  const unsigned raw_capacity = data[3] | data[4] << 8;
  const size_t capacity = raw_capacity ? (raw_capacity - 1) % (2 * in.size() + 2) + 1 : 0;

  std::string want;
  const size_t want_result = reference_escape(cs, want, capacity, in, form != 0, quote);

  // Exactly sized heap buffers, so that the address sanitizer sees a byte
  // read or written one too far.
  std::unique_ptr<char[]> input(new char[in.size() ? in.size() : 1]);
  memcpy(input.get(), in.data(), in.size());
  const size_t room = capacity ? capacity : 2 * in.size() + 1;
  std::unique_ptr<char[]> out(new char[room]);

  const vq_escape_engine old = vq_escape_limit_engine(engine);
  const size_t got = form ? escape_quotes_for_nuvra(cs, out.get(), capacity, input.get(),
                                                    in.size(), quote)
                          : escape_string_for_nuvra(cs, out.get(), capacity, input.get(),
                                                    in.size());
  vq_escape_limit_engine(old);

  FUZZ_CHECK(got == want_result, "%s form %d engine %d capacity %zu: result %zu, want %zu",
             cs->name, form, engine, capacity, got, want_result);
  FUZZ_CHECK(memcmp(out.get(), want.data(), want.size()) == 0,
             "%s form %d engine %d capacity %zu: bytes differ", cs->name, form, engine,
             capacity);
  FUZZ_CHECK(out[want.size()] == '\0', "%s form %d engine %d capacity %zu: no terminator",
             cs->name, form, engine, capacity);
  return 0;
}
