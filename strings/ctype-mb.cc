// Operations shared by the multi-byte sets: walking characters with the
// set's ismbchar, single-byte case mapping that leaves multi-byte characters
// alone, and the byte-weight and byte-value collations of the national sets.

#include <string.h>

#include "ctype-internal.h"
#include "m_ctype.h"

// Walks strings character by character for the multi-byte sets and builds counting, case mapping,
// LIKE matching, searching and sort keys on that walk. Character boundaries come from the set's
// ismbchar, often through char_step, which falls back to one byte so that a loop advances even
// over bytes that form no character. Case mapping sends single bytes through the record's tables
// and copies multi-byte characters unchanged. The two handler tables at the end combine these
// functions with ones shared with the 8-bit sets. No state is kept between calls.
unsigned int vq_mbcharlen_ptr(const CHARSET_INFO *cs, const char *p, const char *e) {
  unsigned int len = cs->cset->mbcharlen(cs, (unsigned char)p[0]);
  // A length of 0 in a set with mbmaxlenlen 2 means the first byte alone does not settle it, so
  // the first two bytes are passed as one number: 0x81 0x30 becomes 0x81 * 256 + 0x30 = 0x8130.
  // With only one byte left the 0 is returned, and callers must allow for it.
  if (len == 0 && cs->mbmaxlenlen == 2 && p + 1 < e)
    len = cs->cset->mbcharlen(cs, (unsigned)(unsigned char)p[0] * 256 + (unsigned char)p[1]);
  return len;
}

namespace {

// Bytes of the character at p: the multi-byte length, or 1.
inline size_t char_step(const CHARSET_INFO *cs, const char *p, const char *e) {
  unsigned int n = cs->cset->ismbchar(cs, p, e);
  return n ? n : 1;
}

}  // namespace

size_t vq_numchars_mb(const CHARSET_INFO *cs, const char *b, const char *e) {
  size_t count = 0;
  while (b < e) {
    b += char_step(cs, b, e);
    count++;
  }
  return count;
}

// Gives the byte offset of character number pos. A position past the end gives the byte length
// plus 2, which no real offset can equal: for three two-byte characters, pos 3 gives 6 and pos 4
// gives 8.
size_t vq_charpos_mb(const CHARSET_INFO *cs, const char *b, const char *e, size_t pos) {
  const char *start = b;
  while (pos--) {
    if (b >= e) return (size_t)(e - start) + 2;
    b += char_step(cs, b, e);
  }
  return (size_t)(b - start);
}

// Measures the prefix of at most nchars valid characters. The returned length stops before the
// first bad or cut-off character, and *error tells that case from simply reaching nchars or the
// end.
size_t vq_well_formed_len_mb(const CHARSET_INFO *cs, const char *b, const char *e,
                             size_t nchars, int *error) {
  const char *start = b;
  *error = 0;
  while (nchars && b < e) {
    // ismbchar gives 0 both for a single byte and for a broken sequence, so the length lookup
    // below must separate them; only a length of exactly 1 is accepted as a single byte.
    unsigned int n = cs->cset->ismbchar(cs, b, e);
    if (n) {
      b += n;
    } else if (vq_mbcharlen_ptr(cs, b, e) == 1) {
      b++;
    } else {
      *error = 1;
      break;
    }
    nchars--;
  }
  return (size_t)(b - start);
}

static bool is_wide(vq_wc_t wc) {
  return (wc >= 0x1100 && wc <= 0x115F) || (wc >= 0x2E80 && wc <= 0xA4CF && wc != 0x303F) ||
         (wc >= 0xAC00 && wc <= 0xD7A3) || (wc >= 0xF900 && wc <= 0xFAFF) ||
         (wc >= 0xFE30 && wc <= 0xFE4F) || (wc >= 0xFF00 && wc <= 0xFF60) ||
         (wc >= 0xFFE0 && wc <= 0xFFE6) || (wc >= 0x20000 && wc <= 0x3FFFD);
}

// Counts display columns: two for a wide code point and one for another, so one ASCII letter
// followed by U+4E00 takes 3 cells.
size_t vq_numcells_mb(const CHARSET_INFO *cs, const char *b, const char *e) {
  size_t cells = 0;
  const unsigned char *p = (const unsigned char *)b, *end = (const unsigned char *)e;
  while (p < end) {
    vq_wc_t wc;
    int n = cs->cset->mb_wc(cs, &wc, p, end);
    // Bytes that do not convert count one cell each, and stepping by one byte keeps the loop
    // moving.
    if (n <= 0) {
      p++;
      cells++;
      continue;
    }
    p += n;
    cells += is_wide(wc) ? 2 : 1;
  }
  return cells;
}

int vq_mb_ctype_mb(const CHARSET_INFO *cs, int *ctype, const unsigned char *s,
                   const unsigned char *e) {
  if (s >= e) {
    *ctype = 0;
    return VQ_CS_TOOSMALL;
  }
  // The return value is the number of bytes consumed, so a caller can step through a string with
  // it.
  unsigned int n = cs->cset->ismbchar(cs, (const char *)s, (const char *)e);
  if (n) {
    // A multi-byte character of the national sets is a letter of its script.
    *ctype = VQ_CT_U | VQ_CT_L;
    return (int)n;
  }
  *ctype = cs->ctype[*s + 1];
  return 1;
}

// Maps a NUL-terminated string in place. The length never changes, because multi-byte characters
// are skipped whole and a single byte is replaced by a single byte.
static size_t case_str_mb(const CHARSET_INFO *cs, const unsigned char *map, char *str) {
  char *p = str;
  const char *end = str + strlen(str);
  while (p < end) {
    unsigned int n = cs->cset->ismbchar(cs, p, end);
    if (n) {
      p += n;
    } else {
      *p = (char)map[(unsigned char)*p];
      p++;
    }
  }
  return (size_t)(p - str);
}

size_t vq_caseup_str_mb(const CHARSET_INFO *cs, char *str) {
  return case_str_mb(cs, cs->to_upper, str);
}

size_t vq_casedn_str_mb(const CHARSET_INFO *cs, char *str) {
  return case_str_mb(cs, cs->to_lower, str);
}

static size_t case_mb(const CHARSET_INFO *cs, const unsigned char *map, char *src,
                      size_t srclen, char *dst, size_t dstlen) {
  const char *p = src, *end = src + srclen;
  size_t n = 0;
  while (p < end) {
    unsigned int len = cs->cset->ismbchar(cs, p, end);
    if (len) {
      // A character that does not fit whole ends the output, so dst never finishes with half a
      // character.
      if (n + len > dstlen) break;
      // memmove allows src and dst to be the same buffer or to overlap.
      memmove(dst + n, p, len);
      n += len;
      p += len;
    } else {
      if (n + 1 > dstlen) break;
      dst[n++] = (char)map[(unsigned char)*p++];
    }
  }
  return n;
}

size_t vq_caseup_mb(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst, size_t dstlen) {
  return case_mb(cs, cs->to_upper, src, srclen, dst, dstlen);
}

size_t vq_casedn_mb(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst, size_t dstlen) {
  return case_mb(cs, cs->to_lower, src, srclen, dst, dstlen);
}

int vq_strcasecmp_mb(const CHARSET_INFO *cs, const char *a, const char *b) {
  const unsigned char *map = cs->to_upper;
  const char *ae = a + strlen(a), *be = b + strlen(b);
  while (a < ae) {
    unsigned int n = cs->cset->ismbchar(cs, a, ae);
    if (n) {
      // Multi-byte characters have no case here: they must match exactly.
      for (unsigned int i = 0; i < n; i++, a++, b++) {
        if (*a != *b) return (int)(unsigned char)*a - (int)(unsigned char)*b;
      }
    } else {
      // Here a has a single byte where b has a multi-byte character, so a sorts after b without
      // consulting the map.
      if (cs->cset->ismbchar(cs, b, be)) return 1;
      int d = (int)map[(unsigned char)*a++] - (int)map[(unsigned char)*b++];
      if (d) return d;
    }
  }
  // With a used up, the result is 0 if b has ended too, and otherwise negative, so a proper prefix
  // sorts first.
  return -(int)(unsigned char)*b;
}

namespace {

// LIKE matcher that never splits a multi-byte character; `map` folds single
// bytes (null: exact).
int wild_match_mb(const CHARSET_INFO *cs, const unsigned char *map, const char *str,
                  const char *str_end, const char *wild, const char *wild_end, int escape,
                  int w_one, int w_many, int depth) {
  auto same_char = [&](const char *&s, const char *&w) -> bool {
    // Compares the characters at s and w and advances both on success.
    size_t lw = char_step(cs, w, wild_end);
    size_t ls = char_step(cs, s, str_end);
    // Characters of different byte lengths can never be equal, and equal lengths make the memcmp
    // below cover both characters exactly.
    if (lw != ls) return false;
    if (lw == 1) {
      bool eq = map ? map[(unsigned char)*s] == map[(unsigned char)*w] : *s == *w;
      if (!eq) return false;
    } else if (memcmp(s, w, lw) != 0) {
      return false;
    }
    s += ls;
    w += lw;
    return true;
  };
  // Each w_many followed by more pattern adds a level of recursion; the limit bounds the stack,
  // and 1 reports no match at this position.
  if (depth > 1000) return 1;
  int result = -1;
  while (wild != wild_end) {
    // wild and str stand at character starts here because same_char moves over whole characters. A
    // trail byte that happens to equal w_one, w_many or escape is therefore not taken for a
    // pattern sign.
    while (*wild != w_many && *wild != w_one) {
      // An escape that ends the pattern has nothing to protect and is compared as an ordinary
      // character.
      if (*wild == escape && wild + 1 != wild_end) wild++;
      if (str == str_end || !same_char(str, wild)) return 1;
      if (wild == wild_end) return str != str_end;
      result = 1;
    }
    if (*wild == w_one) {
      // Each w_one takes one whole character, whatever its byte length.
      do {
        if (str == str_end) return result;
        str += char_step(cs, str, str_end);
      } while (++wild < wild_end && *wild == w_one);
      if (wild == wild_end) break;
    }
    if (*wild == w_many) {
      wild++;
      // Folds a run of mixed signs into one: further w_many signs add nothing, while each w_one
      // still takes a character. For '%_%_' two characters are consumed here.
      for (; wild != wild_end; wild++) {
        if (*wild == w_many) continue;
        if (*wild == w_one) {
          if (str == str_end) return -1;
          str += char_step(cs, str, str_end);
          continue;
        }
        break;
      }
      // Nothing follows the w_many, so it covers the rest of the subject, including an empty rest.
      if (wild == wild_end) return 0;
      if (str == str_end) return -1;
      if (*wild == escape && wild + 1 != wild_end) wild++;
      const char *cmp = wild;
      for (;;) {
        const char *s = str, *w = cmp;
        while (s < str_end && !same_char(s, w)) {
          str += char_step(cs, str, str_end);
          s = str;
          w = cmp;
        }
        if (s >= str_end) return -1;
        str = s;
        int tmp = wild_match_mb(cs, map, str, str_end, w, wild_end, escape, w_one, w_many,
                                depth + 1);
        if (tmp <= 0) return tmp;
        if (str == str_end) return -1;
      }
    }
  }
  return str != str_end ? 1 : 0;
}

}  // namespace

// Folds single bytes with the collation's weights, so bytes of equal weight match each other.
int vq_wildcmp_mb(const CHARSET_INFO *cs, const char *str, const char *str_end,
                  const char *wildstr, const char *wildend, int escape, int w_one,
                  int w_many) {
  return wild_match_mb(cs, cs->sort_order, str, str_end, wildstr, wildend, escape, w_one,
                       w_many, 0);
}

// Passing no map makes single bytes match only when identical.
int vq_wildcmp_mb_bin(const CHARSET_INFO *cs, const char *str, const char *str_end,
                      const char *wildstr, const char *wildend, int escape, int w_one,
                      int w_many) {
  return wild_match_mb(cs, nullptr, str, str_end, wildstr, wildend, escape, w_one, w_many, 0);
}

unsigned int vq_instr_mb(const CHARSET_INFO *cs, const char *b, size_t b_length,
                         const char *s, size_t s_length, vq_match_t *match,
                         unsigned int nmatch) {
  if (s_length > b_length) return 0;
  // An empty needle is found at offset 0, even in an empty haystack.
  if (!s_length) {
    if (nmatch) match[0].beg = match[0].end = match[0].mb_len = 0;
    return 1;
  }
  // The last start at which s_length bytes still fit; the check above keeps the subtraction from
  // wrapping.
  const char *p = b, *last = b + (b_length - s_length);
  const char *end = b + b_length;
  while (p <= last) {
    if (cs->coll->strnncoll(cs, (const unsigned char *)p, s_length, (const unsigned char *)s,
                            s_length, false) == 0) {
      const unsigned chars = nmatch ? (unsigned)cs->cset->numchars(cs, s, s + s_length) : 0;
      return vq_instr_found(match, nmatch, (unsigned)(p - b), (unsigned)(p - b + s_length), chars);
    }
    // Moving by whole characters prevents a match that starts on a trail byte.
    p += char_step(cs, p, end);
  }
  return 0;
}

// Turns the literal start of a LIKE pattern into lower and upper bounds of res_length bytes each.
bool vq_like_range_mb(const CHARSET_INFO *cs, const char *s, size_t s_length, char w_prefix,
                      char w_one, char w_many, size_t res_length, char *min_str,
                      char *max_str, size_t *min_length, size_t *max_length) {
  const char *end = s + s_length;
  char *min_org = min_str, *min_end = min_str + res_length;
  while (s < end && min_str < min_end) {
    // The escape itself is dropped and the character after it is copied as a literal, even if it
    // is w_one or w_many.
    if (*s == w_prefix && s + 1 < end) {
      s++;
    } else if (*s == w_one || *s == w_many) {
      *min_length = (size_t)(min_str - min_org);
      *max_length = res_length;
      // From the first wildcard on, the lower bound gets the smallest byte and the upper bound the
      // largest. w_one ends the prefix as w_many does, since the byte length of the character it
      // stands for is unknown.
      while (min_str < min_end) {
        *min_str++ = 0;
        *max_str++ = (char)0xFF;
      }
      return false;
    }
    size_t n = char_step(cs, s, end);
    // A character that would cross the end of the buffers is left out whole.
    if (min_str + n > min_end) break;
    memcpy(min_str, s, n);
    memcpy(max_str, s, n);
    min_str += n;
    max_str += n;
    s += n;
  }
  *min_length = *max_length = (size_t)(min_str - min_org);
  while (min_str < min_end) *min_str++ = *max_str++ = ' ';
  return false;
}

// Bytes are compared without regard to character boundaries, so the 8-bit routine serves
// unchanged.
int vq_strnncoll_mb_bin(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                        const unsigned char *b, size_t blen, bool b_is_prefix) {
  return vq_strnncoll_8bit_bin(cs, a, alen, b, blen, b_is_prefix);
}

int vq_strnncollsp_mb_bin(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                          const unsigned char *b, size_t blen) {
  return vq_strnncollsp_8bit_bin(cs, a, alen, b, blen);
}

// Writes a sort key for at most nweights characters, not bytes: a two-byte character uses one of
// nweights but two bytes of dst.
size_t vq_strnxfrm_mb(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                      unsigned int nweights, const unsigned char *src, size_t srclen,
                      unsigned int flags) {
  size_t limit = dstlen;
  size_t n = 0;
  const char *p = (const char *)src, *end = (const char *)src + srclen;
  while (p < end && nweights) {
    size_t len = char_step(cs, p, end);
    if (n + len > limit) break;
    for (size_t i = 0; i < len; i++) {
      unsigned char c = (unsigned char)p[i];
      // Only single bytes are weighted; multi-byte characters keep their raw bytes, as does
      // everything in a set without sort_order.
      dst[n++] = (len == 1 && cs->sort_order) ? cs->sort_order[c] : c;
    }
    p += len;
    nweights--;
  }
  // The characters still missing from nweights are filled with the weight of a space, one byte
  // each, as far as dst has room.
  if (flags & VQ_STRXFRM_PAD_WITH_SPACE) {
    unsigned char pad = cs->sort_order ? cs->sort_order[' '] : ' ';
    while (nweights-- && n < limit) dst[n++] = pad;
  }
  return n;
}

void vq_hash_sort_mb_bin(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                         unsigned long *nr1, unsigned long *nr2) {
  vq_hash_sort_8bit_bin(cs, key, len, nr1, nr2);
}

// The entries are positional and must follow the order of the struct's fields. The empty first
// slot means no init step, so a record using this table must already have its sort_order.
const VQ_COLLATION_HANDLER vq_collation_mb_simple_handler = {
    nullptr,
    vq_strnncoll_simple,
    vq_strnncollsp_simple,
    vq_strnxfrm_mb,
    vq_strnxfrmlen_simple,
    vq_like_range_mb,
    vq_wildcmp_mb,
    vq_strcasecmp_mb,
    vq_instr_mb,
    vq_hash_sort_simple,
    vq_propagate_simple,
};

// Differs from the table above in comparison, LIKE matching, case-insensitive comparison and
// hashing, which work here without weights.
const VQ_COLLATION_HANDLER vq_collation_mb_bin_handler = {
    nullptr,
    vq_strnncoll_mb_bin,
    vq_strnncollsp_mb_bin,
    vq_strnxfrm_mb,
    vq_strnxfrmlen_simple,
    vq_like_range_mb,
    vq_wildcmp_mb_bin,
    vq_strcasecmp_bin,
    vq_instr_mb,
    vq_hash_sort_mb_bin,
    vq_propagate_simple,
};
