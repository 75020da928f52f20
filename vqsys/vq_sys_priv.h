#ifndef VQSYS_VQ_SYS_PRIV_H
#define VQSYS_VQ_SYS_PRIV_H

// Internals shared by the units of the system layer.

#include <cstddef>

#include "vq_sys.h"

// Raw allocation used by every unit of the layer: honours the failure
// countdown of vq_set_alloc_fail_countdown, reports nothing.
void *vq_raw_malloc(size_t size);
void *vq_raw_realloc(void *ptr, size_t size);

// Reports an allocation failure according to `flags` (VQ_WME, VQ_FAE).
void vq_report_oom(size_t size, myf flags);

#endif  // VQSYS_VQ_SYS_PRIV_H
