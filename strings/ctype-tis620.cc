// tis620: the Thai national set TIS-620, with tis620_thai_ci (default) and
// tis620_bin.  The Thai collation orders by the table's single weights; the
// reordering of leading vowels is not applied (this program never sorts).

#include "ctype-internal.h"
#include "ctype-tab-8bit.h"
#include "m_ctype.h"

VQ_8BIT_RECORD(vq_charset_tis620_thai_ci, 18, CS_PRIMARY | CS_STRNXFRM, "tis620",
               "tis620_thai_ci", "TIS620 Thai", tis620, sort_order_tis620, 1, 255, 1,
               vq_charset_8bit_handler, vq_collation_8bit_simple_ci_handler);
VQ_8BIT_RECORD(vq_charset_tis620_bin, 89, CS_BINSORT, "tis620", "tis620_bin",
               "TIS620 Thai", tis620, nullptr, 1, 255, 1, vq_charset_8bit_handler,
               vq_collation_8bit_bin_handler);
