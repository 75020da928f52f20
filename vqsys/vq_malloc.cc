// Allocation with error reporting, and the failure countdown used by tests.

#include <cstdlib>
#include <cstring>

#include "vq_sys.h"
#include "vq_sys_priv.h"

namespace {
// Sends allocations through two raw functions that can be made to fail on demand, and layers error
// reporting, zero-filling and copying on top. The raw pair stays silent; vq_malloc and vq_realloc
// hand failures to vq_report_oom, which prints or exits as the flags ask.
long alloc_fail_countdown = -1;

// A negative count switches failures off. A count of 2 lets two allocations through; the third and
// later ones fail until the count is set again, since it stays at 0.
bool should_fail() {
  if (alloc_fail_countdown < 0) return false;
  if (alloc_fail_countdown == 0) return true;
  --alloc_fail_countdown;
  return false;
}
}  // namespace

void vq_set_alloc_fail_countdown(long n) { alloc_fail_countdown = n; }

void *vq_raw_malloc(size_t size) {
  if (should_fail()) return nullptr;
  // Zero bytes become one, so a null result means failure and not an empty block.
  return std::malloc(size ? size : 1);
}

void *vq_raw_realloc(void *ptr, size_t size) {
  if (should_fail()) return nullptr;
  return std::realloc(ptr, size ? size : 1);
}

void vq_report_oom(size_t size, myf flags) {
  if (flags & (VQ_WME | VQ_FAE))
    vq_printf_error(flags, "Out of memory (Needed %zu bytes)", size);
  if (flags & VQ_FAE) vq_exit(1);
}

void *vq_malloc(size_t size, myf flags) {
  void *p = vq_raw_malloc(size);
  if (!p) {
    vq_report_oom(size, flags);
    return nullptr;
  }
  if (flags & VQ_ZEROFILL) std::memset(p, 0, size ? size : 1);
  return p;
}

// On failure the old block stays valid and still belongs to the caller. VQ_ZEROFILL takes effect
// only when ptr is null; bytes gained by growing are not cleared.
void *vq_realloc(void *ptr, size_t size, myf flags) {
  if (!ptr) return vq_malloc(size, flags);
  void *p = vq_raw_realloc(ptr, size);
  if (!p) vq_report_oom(size, flags);
  return p;
}

void vq_free(void *ptr) { std::free(ptr); }

char *vq_strdup(const char *from, myf flags) {
  return static_cast<char *>(vq_memdup(from, std::strlen(from) + 1, flags));
}

char *vq_strndup(const char *from, size_t length, myf flags) {
  char *p = static_cast<char *>(vq_malloc(length + 1, flags));
  if (!p) return nullptr;
  std::memcpy(p, from, length);
  p[length] = '\0';
  return p;
}

void *vq_memdup(const void *from, size_t length, myf flags) {
  // The copy overwrites the whole block, so clearing it first would be wasted work.
  void *p = vq_malloc(length, flags & ~VQ_ZEROFILL);
  if (p && length) std::memcpy(p, from, length);
  return p;
}
