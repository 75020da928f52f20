// The rule-based Unicode collations: for each of utf8, utf8mb4, ucs2, utf16
// and utf32 one collation per language of the fixed list below, numbered
// from the set's first number, plus gb18030_unicode_520_ci.

#include "ctype-internal.h"
#include "m_ctype.h"

// The language order of every rule-based range.
#define VQ_UCA_LANGUAGES(X, set, base, handler, minlen, maxlen, bits) \
  X(set, base + 0, unicode, handler, minlen, maxlen, bits)             \
  X(set, base + 1, icelandic, handler, minlen, maxlen, bits)           \
  X(set, base + 2, latvian, handler, minlen, maxlen, bits)             \
  X(set, base + 3, romanian, handler, minlen, maxlen, bits)            \
  X(set, base + 4, slovenian, handler, minlen, maxlen, bits)           \
  X(set, base + 5, polish, handler, minlen, maxlen, bits)              \
  X(set, base + 6, estonian, handler, minlen, maxlen, bits)            \
  X(set, base + 7, spanish, handler, minlen, maxlen, bits)             \
  X(set, base + 8, swedish, handler, minlen, maxlen, bits)             \
  X(set, base + 9, turkish, handler, minlen, maxlen, bits)             \
  X(set, base + 10, czech, handler, minlen, maxlen, bits)              \
  X(set, base + 11, danish, handler, minlen, maxlen, bits)             \
  X(set, base + 12, lithuanian, handler, minlen, maxlen, bits)         \
  X(set, base + 13, slovak, handler, minlen, maxlen, bits)             \
  X(set, base + 14, spanish2, handler, minlen, maxlen, bits)           \
  X(set, base + 15, roman, handler, minlen, maxlen, bits)              \
  X(set, base + 16, persian, handler, minlen, maxlen, bits)            \
  X(set, base + 17, esperanto, handler, minlen, maxlen, bits)          \
  X(set, base + 18, hungarian, handler, minlen, maxlen, bits)          \
  X(set, base + 19, sinhala, handler, minlen, maxlen, bits)            \
  X(set, base + 20, german2, handler, minlen, maxlen, bits)            \
  X(set, base + 21, croatian, handler, minlen, maxlen, bits)           \
  X(set, base + 22, unicode_520, handler, minlen, maxlen, bits)        \
  X(set, base + 23, vietnamese, handler, minlen, maxlen, bits)

// Defines one complete collation record; the set and language are pasted into both the variable
// and the SQL-visible name, so utf8 with polish gives vq_charset_utf8_polish_ci and
// "utf8_polish_ci". Renaming a language in the list therefore renames the collation too. The
// closing semicolon belongs to the macro, because the language list puts no separator between its
// expansions. bits is parenthesised so that a combined value such as CS_NONASCII | CS_SUPPLEMENT
// joins the common state flags as one operand.
#define VQ_UCA_RECORD(set, num, lang, handler, minlen, maxlen, bits) \
  CHARSET_INFO vq_charset_##set##_##lang##_ci = {                    \
      .number = num,                                                 \
      .state = CS_COMPILED | CS_STRNXFRM | CS_UNICODE | (bits),      \
      .csname = #set,                                                \
      .name = #set "_" #lang "_ci",                                  \
      .comment = "",                                                 \
      .ctype = vq_ctype_ascii,                                       \
      .to_lower = vq_to_lower_ascii,                                 \
      .to_upper = vq_to_upper_ascii,                                 \
      .caseinfo = &vq_unicase_default,                               \
      .strxfrm_multiply = 8,                                         \
      .caseup_multiply = 1,                                          \
      .casedn_multiply = 1,                                          \
      .mbminlen = minlen,                                            \
      .mbmaxlen = maxlen,                                            \
      .mbmaxlenlen = 1,                                              \
      .min_sort_char = 9,                                            \
      .max_sort_char = 0xFFFF,                                       \
      .pad_char = ' ',                                               \
      .levels_for_compare = 1,                                       \
      .levels_for_order = 1,                                         \
      .cset = &handler,                                              \
      .coll = &vq_collation_uca_handler,                             \
  };

// Takes the same parameters as VQ_UCA_RECORD so that both can be passed as X to the language list;
// only set and lang are used. The trailing comma separates the array elements.
#define VQ_UCA_POINTER(set, num, lang, handler, minlen, maxlen, bits) &vq_charset_##set##_##lang##_ci,

// Walks the language list twice: first to define the records, then to collect their addresses.
// Both walks use the same order, so element i of the array is the collation numbered base + i; for
// utf8, element 5 is polish with number 192 + 5 = 197. The records must come first, as the array
// takes their addresses.
#define VQ_UCA_SET(set, base, handler, minlen, maxlen, bits)                              \
  VQ_UCA_LANGUAGES(VQ_UCA_RECORD, set, base, handler, minlen, maxlen, bits)               \
  CHARSET_INFO *const vq_uca_##set[VQ_UCA_COLLATIONS_PER_SET] = {                         \
      VQ_UCA_LANGUAGES(VQ_UCA_POINTER, set, base, handler, minlen, maxlen, bits)};

// Must equal the number of entries in the language list. A smaller value makes the array
// initialiser fail to compile, while a larger one compiles and leaves null pointers at the end. It
// may stand below VQ_UCA_SET because a macro body is expanded only where the macro is used.
#define VQ_UCA_COLLATIONS_PER_SET 24

// A const array at namespace scope has internal linkage in C++. Declaring it extern first gives
// the later definition external linkage, so other sources can refer to it. A new set needs such a
// line as well as its VQ_UCA_SET call.
extern CHARSET_INFO *const vq_uca_utf8[VQ_UCA_COLLATIONS_PER_SET];
extern CHARSET_INFO *const vq_uca_utf8mb4[VQ_UCA_COLLATIONS_PER_SET];
extern CHARSET_INFO *const vq_uca_ucs2[VQ_UCA_COLLATIONS_PER_SET];
extern CHARSET_INFO *const vq_uca_utf16[VQ_UCA_COLLATIONS_PER_SET];
extern CHARSET_INFO *const vq_uca_utf32[VQ_UCA_COLLATIONS_PER_SET];

// Each call takes 24 consecutive numbers from its base: utf8 192 to 215, utf8mb4 224 to 247, ucs2
// 128 to 151, utf16 101 to 124 and utf32 160 to 183. The ranges do not overlap, and adding a
// language lengthens all five at once; utf16 has room for only three more before it reaches 128.
VQ_UCA_SET(utf8, 192, vq_charset_utf8_handler, 1, 3, 0)
VQ_UCA_SET(utf8mb4, 224, vq_charset_utf8mb4_handler, 1, 4, CS_SUPPLEMENT)
VQ_UCA_SET(ucs2, 128, vq_charset_ucs2_handler, 2, 2, CS_NONASCII)
VQ_UCA_SET(utf16, 101, vq_charset_utf16_handler, 2, 4, CS_NONASCII)
VQ_UCA_SET(utf32, 160, vq_charset_utf32_handler, 4, 4, CS_NONASCII | CS_SUPPLEMENT)

CHARSET_INFO vq_charset_gb18030_unicode_520_ci = {
    .number = 250,
    .state = CS_COMPILED | CS_STRNXFRM | CS_UNICODE | CS_NONASCII,
    .csname = "gb18030",
    .name = "gb18030_unicode_520_ci",
    .comment = "",
    .ctype = vq_ctype_ascii,
    .to_lower = vq_to_lower_ascii,
    .to_upper = vq_to_upper_ascii,
    .caseinfo = &vq_unicase_default,
    .strxfrm_multiply = 8,
    .caseup_multiply = 1,
    .casedn_multiply = 1,
    .mbminlen = 1,
    .mbmaxlen = 4,
    .mbmaxlenlen = 2,
    .min_sort_char = 9,
    .max_sort_char = 0xFFFF,
    .pad_char = ' ',
    .levels_for_compare = 1,
    .levels_for_order = 1,
    .cset = &vq_charset_gb18030_handler,
    .coll = &vq_collation_uca_handler,
};
