// tis620: the Thai national set TIS-620, with tis620_thai_ci (default) and
// tis620_bin.  The Thai collation orders by the table's single weights; the
// reordering of leading vowels is not applied (this program never sorts).

#include "ctype-internal.h"
#include "ctype-tab-8bit.h"
#include "m_ctype.h"

CHARSET_INFO vq_charset_tis620_thai_ci = {
    .number = 18,
    .state = CS_COMPILED | CS_PRIMARY | CS_STRNXFRM,
    .csname = "tis620",
    .name = "tis620_thai_ci",
    .comment = "TIS620 Thai",
    .ctype = ctype_tis620,
    .to_lower = to_lower_tis620,
    .to_upper = to_upper_tis620,
    .sort_order = sort_order_tis620,
    .tab_to_uni = to_uni_tis620,
    .strxfrm_multiply = 1,
    .caseup_multiply = 1,
    .casedn_multiply = 1,
    .mbminlen = 1,
    .mbmaxlen = 1,
    .mbmaxlenlen = 1,
    .min_sort_char = 0,
    .max_sort_char = 255,
    .pad_char = ' ',
    .levels_for_compare = 1,
    .levels_for_order = 1,
    .cset = &vq_charset_8bit_handler,
    .coll = &vq_collation_8bit_simple_ci_handler,
};

CHARSET_INFO vq_charset_tis620_bin = {
    .number = 89,
    .state = CS_COMPILED | CS_BINSORT,
    .csname = "tis620",
    .name = "tis620_bin",
    .comment = "TIS620 Thai",
    .ctype = ctype_tis620,
    .to_lower = to_lower_tis620,
    .to_upper = to_upper_tis620,
    .sort_order = nullptr,
    .tab_to_uni = to_uni_tis620,
    .strxfrm_multiply = 1,
    .caseup_multiply = 1,
    .casedn_multiply = 1,
    .mbminlen = 1,
    .mbmaxlen = 1,
    .mbmaxlenlen = 1,
    .min_sort_char = 0,
    .max_sort_char = 255,
    .pad_char = ' ',
    .levels_for_compare = 1,
    .levels_for_order = 1,
    .cset = &vq_charset_8bit_handler,
    .coll = &vq_collation_8bit_bin_handler,
};
