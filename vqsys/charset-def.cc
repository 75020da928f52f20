// The collations compiled into the program, in the order they enter the
// registry (grouped by character set).

#include "m_ctype.h"

// Hands each compiled-in collation to add_compiled_collation, one pointer at a time.
// vq_add_compiled_collations alternates short local lists with five external arrays of this fixed
// length, and add_all walks each from its first entry to its last. The sequence of those calls is
// therefore the registration order, and moving a call or an entry changes it. One pass makes 161
// registrations: 41 from the local lists and 5 * 24 = 120 from the arrays.
#define VQ_UCA_COLLATIONS_PER_SET 24

// Collations used below but not declared here, such as the latin1 ones and vq_charset_bin, get
// their declarations from m_ctype.h.
extern CHARSET_INFO vq_charset_big5_chinese_ci, vq_charset_big5_bin;
extern CHARSET_INFO vq_charset_latin2_czech_cs;
extern CHARSET_INFO vq_charset_ujis_japanese_ci, vq_charset_ujis_bin;
extern CHARSET_INFO vq_charset_sjis_japanese_ci, vq_charset_sjis_bin;
extern CHARSET_INFO vq_charset_tis620_thai_ci, vq_charset_tis620_bin;
extern CHARSET_INFO vq_charset_euckr_korean_ci, vq_charset_euckr_bin;
extern CHARSET_INFO vq_charset_gb2312_chinese_ci, vq_charset_gb2312_bin;
extern CHARSET_INFO vq_charset_gbk_chinese_ci, vq_charset_gbk_bin;
extern CHARSET_INFO vq_charset_utf8_general_nuvra500_ci;
extern CHARSET_INFO vq_charset_cp1250_czech_cs;
extern CHARSET_INFO vq_charset_ucs2_general_ci, vq_charset_ucs2_bin,
    vq_charset_ucs2_general_nuvra500_ci;
extern CHARSET_INFO vq_charset_utf16_general_ci, vq_charset_utf16_bin;
extern CHARSET_INFO vq_charset_utf16le_general_ci, vq_charset_utf16le_bin;
extern CHARSET_INFO vq_charset_utf32_general_ci, vq_charset_utf32_bin;
extern CHARSET_INFO vq_charset_cp932_japanese_ci, vq_charset_cp932_bin;
extern CHARSET_INFO vq_charset_eucjpms_japanese_ci, vq_charset_eucjpms_bin;
extern CHARSET_INFO vq_charset_gb18030_chinese_ci, vq_charset_gb18030_bin,
    vq_charset_gb18030_unicode_520_ci;
// The linker does not compare array bounds, so each definition must really hold this many entries;
// with a shorter one add_all would read past its end.
extern CHARSET_INFO *const vq_uca_utf8[VQ_UCA_COLLATIONS_PER_SET];
extern CHARSET_INFO *const vq_uca_utf8mb4[VQ_UCA_COLLATIONS_PER_SET];
extern CHARSET_INFO *const vq_uca_ucs2[VQ_UCA_COLLATIONS_PER_SET];
extern CHARSET_INFO *const vq_uca_utf16[VQ_UCA_COLLATIONS_PER_SET];
extern CHARSET_INFO *const vq_uca_utf32[VQ_UCA_COLLATIONS_PER_SET];

namespace {

// n must not exceed the length of list, which arrives as a bare pointer; zero adds nothing.
// Entries are passed on without a null check.
void add_all(CHARSET_INFO *const *list, int n) {
  for (int i = 0; i < n; i++) add_compiled_collation(list[i]);
}

}  // namespace

// Nothing here remembers an earlier call, so a second one would submit every collation again.
void vq_add_compiled_collations() {
  CHARSET_INFO *const head[] = {
      &vq_charset_big5_chinese_ci,   &vq_charset_big5_bin,
      &vq_charset_latin2_czech_cs,
      &vq_charset_latin1,            &vq_charset_latin1_bin,
      &vq_charset_latin1_german2_ci,
      &vq_charset_ujis_japanese_ci,  &vq_charset_ujis_bin,
      &vq_charset_sjis_japanese_ci,  &vq_charset_sjis_bin,
      &vq_charset_tis620_thai_ci,    &vq_charset_tis620_bin,
      &vq_charset_euckr_korean_ci,   &vq_charset_euckr_bin,
      &vq_charset_gb2312_chinese_ci, &vq_charset_gb2312_bin,
      &vq_charset_gbk_chinese_ci,    &vq_charset_gbk_bin,
      &vq_charset_utf8_general_ci,   &vq_charset_utf8_bin,
  };
  // The division gives the entry count, 20 here, and follows the list when it is edited. It works
  // only where the array itself is in scope, not on add_all's pointer parameter.
  add_all(head, sizeof head / sizeof head[0]);
  add_all(vq_uca_utf8, VQ_UCA_COLLATIONS_PER_SET);
  CHARSET_INFO *const mid[] = {
      &vq_charset_utf8_general_nuvra500_ci,
      &vq_charset_cp1250_czech_cs,
      &vq_charset_ucs2_general_ci,
      &vq_charset_ucs2_bin,
  };
  add_all(mid, sizeof mid / sizeof mid[0]);
  add_all(vq_uca_ucs2, VQ_UCA_COLLATIONS_PER_SET);
  // Starts with a ucs2 collation, which thereby directly follows the ucs2 array added just before.
  CHARSET_INFO *const utf8mb4[] = {
      &vq_charset_ucs2_general_nuvra500_ci,
      &vq_charset_utf8mb4_general_ci,
      &vq_charset_utf8mb4_bin,
  };
  add_all(utf8mb4, sizeof utf8mb4 / sizeof utf8mb4[0]);
  add_all(vq_uca_utf8mb4, VQ_UCA_COLLATIONS_PER_SET);
  CHARSET_INFO *const utf16[] = {&vq_charset_utf16_general_ci, &vq_charset_utf16_bin};
  // This count is written by hand: a third entry in utf16 would be skipped unless the 2 changes
  // too.
  add_all(utf16, 2);
  add_all(vq_uca_utf16, VQ_UCA_COLLATIONS_PER_SET);
  CHARSET_INFO *const rest[] = {
      &vq_charset_utf16le_general_ci, &vq_charset_utf16le_bin,
      &vq_charset_utf32_general_ci,   &vq_charset_utf32_bin,
  };
  add_all(rest, sizeof rest / sizeof rest[0]);
  add_all(vq_uca_utf32, VQ_UCA_COLLATIONS_PER_SET);
  // These eight come last, after all five external arrays.
  CHARSET_INFO *const tail[] = {
      &vq_charset_bin,
      &vq_charset_cp932_japanese_ci,      &vq_charset_cp932_bin,
      &vq_charset_eucjpms_japanese_ci,    &vq_charset_eucjpms_bin,
      &vq_charset_gb18030_chinese_ci,     &vq_charset_gb18030_bin,
      &vq_charset_gb18030_unicode_520_ci,
  };
  add_all(tail, sizeof tail / sizeof tail[0]);
}
