// The eucjpms character set (UJIS for Windows Japanese) and its default and
// binary collations.  Its characters have the EUC-JP boundaries of ujis; only
// the conversion map differs.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

const VQ_CHARSET_HANDLER eucjpms_handler =
    VQ_NATIONAL_MAP_HANDLER(vq_ismbchar_eucjp, vq_mbcharlen_eucjp, vq_national_eucjpms);

}  // namespace

VQ_NATIONAL_RECORD(vq_charset_eucjpms_japanese_ci, 97, CS_PRIMARY, "eucjpms", "eucjpms_japanese_ci", "eucjpms2", eucjpms_handler, 3, 1, false,
                   vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_eucjpms_bin, 98, CS_BINSORT, "eucjpms", "eucjpms_bin", "eucjpms2", eucjpms_handler, 3, 1, false,
                   vq_collation_mb_bin_handler);
