// Unicode conversion of the national multi-byte sets.  The tables are the
// published ones as the platform's converter knows them; they are read once,
// on the first conversion, into flat arrays.  Character boundaries never
// depend on these tables (each set's ismbchar/mbcharlen are pure byte
// rules), so escaping and counting work even where the converter is missing;
// only mb_wc/wc_mb then answer "not representable" for non-ASCII text.

#include <iconv.h>
#include <string.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "ctype-internal.h"
#include "m_ctype.h"

// Converts characters of the national multi-byte sets to Unicode and back through tables filled
// from iconv. Each set has one global VQ_NATIONAL_MAP; the first lookup that needs it runs build
// under the map's once flag, and afterwards the tables are only read, so threads can share them.
// build converts candidate byte sequences one at a time into the forward arrays, then derives the
// reverse map from those. vq_national_mb_wc finds the character's length by the set's byte rules
// before looking it up, and vq_national_wc_mb goes the other way. A code point of 0 in the tables
// means no character.
struct VQ_NATIONAL_MAP {
  const char *encoding;  // the converter's name of the set
  bool euc_three;        // has 0x8F-prefixed three-byte characters
  bool gb_four;          // has gb18030 four-byte characters
  std::once_flag once;
  // Only entries from 0x80 up are filled; lower bytes stand for themselves and are answered
  // without the table.
  uint32_t one[256] = {};
  std::vector<uint32_t> two;    // (b0 << 8 | b1) -> code point
  std::vector<uint32_t> three;  // (b1 << 8 | b2) of 0x8F b1 b2 -> code point
  std::vector<uint32_t> four;   // linear index of a four-byte code below 0x90 -> code point
  struct Code {
    uint32_t bytes;  // big-endian, right-aligned
    uint8_t len;
  };
  std::unordered_map<uint32_t, Code> from;

  VQ_NATIONAL_MAP(const char *enc, bool three_bytes, bool four_bytes)
      : encoding(enc), euc_three(three_bytes), gb_four(four_bytes) {}
};

// Construction only stores the name and the two flags; iconv is not opened until a lookup calls
// ensure.
VQ_NATIONAL_MAP vq_national_big5("BIG5", false, false);
VQ_NATIONAL_MAP vq_national_sjis("SJIS", false, false);
VQ_NATIONAL_MAP vq_national_cp932("CP932", false, false);
VQ_NATIONAL_MAP vq_national_gbk("GBK", false, false);
VQ_NATIONAL_MAP vq_national_gb2312("EUC-CN", false, false);
VQ_NATIONAL_MAP vq_national_euckr("EUC-KR", false, false);
VQ_NATIONAL_MAP vq_national_ujis("EUC-JP", true, false);
VQ_NATIONAL_MAP vq_national_eucjpms("EUC-JP-MS", true, false);
VQ_NATIONAL_MAP vq_national_gb18030("GB18030", false, true);

namespace {

// One character through the converter: its code point, or 0.
uint32_t convert_one(iconv_t cd, const unsigned char *bytes, size_t len) {
  char in[4];
  memcpy(in, bytes, len);
  unsigned char out[8];
  char *ip = in, *op = (char *)out;
  size_t il = len, ol = sizeof out;
  // Puts the converter back in its initial state, so that an earlier failed sequence cannot
  // influence this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  // Demands that all input is used and exactly one four-byte code point comes out. A sequence that
  // yields two code points gives 8 bytes and counts as absent.
  if (r == (size_t)-1 || il != 0 || sizeof out - ol != 4) return 0;
  return ((uint32_t)out[0] << 24) | ((uint32_t)out[1] << 16) | ((uint32_t)out[2] << 8) | out[3];
}

void add_reverse(VQ_NATIONAL_MAP *map, uint32_t wc, uint32_t bytes, uint8_t len) {
  // emplace keeps an existing entry, so if several codes share a code point the first one added
  // wins. The loop order in build thus prefers shorter codes, and lower ones among equal lengths.
  if (wc) map->from.emplace(wc, VQ_NATIONAL_MAP::Code{bytes, len});
}

void build(VQ_NATIONAL_MAP *map) {
  iconv_t cd = iconv_open("UCS-4BE", map->encoding);
  // Returning normally still completes the call_once, so opening is not tried again. The arrays
  // stay empty and only ASCII converts.
  if (cd == (iconv_t)-1) return;
  unsigned char b[4];
  for (unsigned c = 0x80; c < 0x100; c++) {
    b[0] = (unsigned char)c;
    map->one[c] = convert_one(cd, b, 1);
  }
  map->two.assign(65536, 0);
  for (unsigned c0 = 0x80; c0 < 0x100; c0++) {
    for (unsigned c1 = 0x21; c1 < 0x100; c1++) {
      b[0] = (unsigned char)c0;
      b[1] = (unsigned char)c1;
      map->two[c0 << 8 | c1] = convert_one(cd, b, 2);
    }
  }
  if (map->euc_three) {
    map->three.assign(65536, 0);
    for (unsigned c1 = 0xA1; c1 < 0xFF; c1++) {
      for (unsigned c2 = 0xA1; c2 < 0xFF; c2++) {
        b[0] = 0x8F;
        b[1] = (unsigned char)c1;
        b[2] = (unsigned char)c2;
        map->three[c1 << 8 | c2] = convert_one(cd, b, 3);
      }
    }
  }
  if (map->gb_four) {
    // A first byte has 10 * 126 * 10 = 12600 codes below it, and the first bytes 0x81 to 0x8F make
    // 15 such blocks, or 189000 entries.
    const unsigned count = (0x90 - 0x81) * 12600;
    map->four.assign(count, 0);
    for (unsigned idx = 0; idx < count; idx++) {
      b[0] = (unsigned char)(0x81 + idx / 12600);
      b[1] = (unsigned char)(0x30 + idx / 1260 % 10);
      b[2] = (unsigned char)(0x81 + idx / 10 % 126);
      b[3] = (unsigned char)(0x30 + idx % 10);
      map->four[idx] = convert_one(cd, b, 4);
    }
  }
  iconv_close(cd);

  for (unsigned c = 0x80; c < 0x100; c++) add_reverse(map, map->one[c], c, 1);
  for (unsigned code = 0; code < map->two.size(); code++)
    add_reverse(map, map->two[code], code, 2);
  for (unsigned code = 0; code < map->three.size(); code++)
    add_reverse(map, map->three[code], 0x8F0000 | code, 3);
  for (unsigned idx = 0; idx < map->four.size(); idx++) {
    // Turns the index back into bytes: 1273 gives 0x81, 0x30 + 1, 0x81 + 127 % 126 = 0x82 and 0x30
    // + 3, that is 81 31 82 33.
    uint32_t bytes = (uint32_t)(0x81 + idx / 12600) << 24 | (uint32_t)(0x30 + idx / 1260 % 10) << 16 |
                     (uint32_t)(0x81 + idx / 10 % 126) << 8 | (uint32_t)(0x30 + idx % 10);
    add_reverse(map, map->four[idx], bytes, 4);
  }
}

void ensure(VQ_NATIONAL_MAP *map) { std::call_once(map->once, build, map); }

}  // namespace

vq_wc_t vq_national_to_uni(VQ_NATIONAL_MAP *map, const unsigned char *s, unsigned len) {
  ensure(map);
  switch (len) {
    case 1:
      return s[0] < 0x80 ? s[0] : map->one[s[0]];
    case 2:
      return map->two.empty() ? 0 : map->two[(unsigned)s[0] << 8 | s[1]];
    case 3:
      return (s[0] == 0x8F && !map->three.empty()) ? map->three[(unsigned)s[1] << 8 | s[2]] : 0;
    case 4: {
      if (s[0] < 0x81 || s[1] < 0x30 || s[2] < 0x81 || s[3] < 0x30) return 0;
      // The inverse of the index split in build: 81 31 82 33 gives 0 + 1260 + 10 + 3 = 1273. The
      // checks above keep the subtractions from going below zero.
      unsigned idx = (unsigned)(s[0] - 0x81) * 12600 + (unsigned)(s[1] - 0x30) * 1260 +
                     (unsigned)(s[2] - 0x81) * 10 + (unsigned)(s[3] - 0x30);
      return idx < map->four.size() ? map->four[idx] : 0;
    }
    default:
      return 0;
  }
}

// Writes up to four bytes to out, which must have room for them, and returns their number, or 0 if
// the set lacks the character.
unsigned vq_national_from_uni(VQ_NATIONAL_MAP *map, vq_wc_t wc, unsigned char *out) {
  if (wc < 0x80) {
    out[0] = (unsigned char)wc;
    return 1;
  }
  ensure(map);
  auto it = map->from.find((uint32_t)wc);
  if (it == map->from.end()) return 0;
  unsigned len = it->second.len;
  // Unpacks the high byte first: with len 3 the shifts are 16, 8 and 0.
  for (unsigned i = 0; i < len; i++)
    out[i] = (unsigned char)(it->second.bytes >> (8 * (len - 1 - i)));
  return len;
}

int vq_national_mb_wc(VQ_NATIONAL_MAP *map, const CHARSET_INFO *cs, vq_wc_t *wc,
                      const unsigned char *s, const unsigned char *e) {
  if (s >= e) return VQ_CS_TOOSMALL;
  if (s[0] < 0x80) {
    *wc = s[0];
    return 1;
  }
  unsigned n = cs->cset->ismbchar(cs, (const char *)s, (const char *)e);
  if (n) {
    vq_wc_t v = vq_national_to_uni(map, s, n);
    if (!v) return VQ_CS_ILSEQ;
    *wc = v;
    return (int)n;
  }
  unsigned want = vq_mbcharlen_ptr(cs, (const char *)s, (const char *)e);
  // The length depends on a second byte that is not there yet, so the answer asks for two bytes
  // instead of calling the input invalid.
  if (want == 0 && cs->mbmaxlenlen == 2 && s + 1 >= e) return VQ_CS_TOOSMALL2;
  // ismbchar has refused the sequence: if it runs past e it is merely cut off, otherwise its bytes
  // are wrong.
  if (want > 1) return (s + want > e) ? VQ_CS_TOOSMALLN((int)want) : VQ_CS_ILSEQ;
  if (want == 0) return VQ_CS_ILSEQ;
  vq_wc_t v = vq_national_to_uni(map, s, 1);
  if (!v) return VQ_CS_ILSEQ;
  *wc = v;
  return 1;
}

int vq_national_wc_mb(VQ_NATIONAL_MAP *map, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  if (s >= e) return VQ_CS_TOOSMALL;
  unsigned char buf[4];
  // Encoding into a local buffer first means that s is left untouched when the character does not
  // fit.
  unsigned n = vq_national_from_uni(map, wc, buf);
  if (!n) return VQ_CS_ILSEQ;
  if (s + n > e) return VQ_CS_TOOSMALLN((int)n);
  memcpy(s, buf, n);
  return (int)n;
}
