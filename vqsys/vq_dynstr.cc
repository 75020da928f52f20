// Growable strings.

#include <cstdint>
#include <cstring>

#include "vq_sys.h"
#include "vq_sys_priv.h"

namespace {
// Grows the buffer so that it can hold `needed` bytes (terminator included).
bool reserve(DYNAMIC_STRING *str, size_t needed) {
  // max_length counts allocated bytes, terminator included, so it is compared with `needed`
  // directly.
  if (needed <= str->max_length) return false;
  size_t step = str->alloc_increment ? str->alloc_increment : 128;
  // Round up to the growth step; also at least double on large strings so
  // that appending byte by byte stays linear.
  size_t want = ((needed + step - 1) / step) * step;
  // If needed + step - 1 wraps, the rounded value falls below `needed`, which exposes the
  // overflow.
  if (want < needed) return true;  // overflow
  // Growth is by at least half the current size once the buffer is larger than one step. With step
  // 128, going from 1024 to 1025 bytes rounds to 1152, but 1536 is allocated.
  if (str->max_length > step && want < str->max_length + str->max_length / 2) {
    size_t grown = str->max_length + str->max_length / 2;
    if (grown > want) want = grown;
  }
  char *p = static_cast<char *>(vq_raw_realloc(str->str, want));
  if (!p) return true;
  // The fields change only after the reallocation succeeded; on failure the old text and capacity
  // stay valid.
  str->str = p;
  str->max_length = want;
  return false;
}
}  // namespace

bool init_dynamic_string(DYNAMIC_STRING *str, const char *init_str,
                         size_t init_alloc, size_t alloc_increment) {
  size_t length = init_str ? std::strlen(init_str) : 0;
  if (!alloc_increment) alloc_increment = 128;
  // The initial text and its terminator must fit even when the caller asks for less.
  if (init_alloc < length + 1) init_alloc = length + 1;
  str->str = static_cast<char *>(vq_raw_malloc(init_alloc));
  if (!str->str) {
    str->length = str->max_length = 0;
    str->alloc_increment = alloc_increment;
    return true;
  }
  if (length) std::memcpy(str->str, init_str, length);
  str->str[length] = '\0';
  str->length = length;
  str->max_length = init_alloc;
  str->alloc_increment = alloc_increment;
  return false;
}

bool dynstr_append_mem(DYNAMIC_STRING *str, const char *append, size_t length) {
  // Keeps length + str->length + 1, computed below, from wrapping.
  if (length > SIZE_MAX - str->length - 1) return true;
  // The text may come from our own buffer, which growing can move.
  const uintptr_t a = reinterpret_cast<uintptr_t>(append);
  // Compared as integers, because ordering pointers into unrelated objects has no dependable
  // result in C++.
  const uintptr_t b = reinterpret_cast<uintptr_t>(str->str);
  const bool inside = str->str && a >= b && a < b + str->max_length;
  const size_t offset = inside ? static_cast<size_t>(append - str->str) : 0;
  if (reserve(str, str->length + length + 1)) return true;
  // The offset survives a move of the buffer, whereas the old pointer would dangle.
  if (inside) append = str->str + offset;
  if (length) std::memmove(str->str + str->length, append, length);
  str->length += length;
  str->str[str->length] = '\0';
  return false;
}

bool dynstr_append(DYNAMIC_STRING *str, const char *append) {
  return dynstr_append_mem(str, append, std::strlen(append));
}

bool dynstr_set(DYNAMIC_STRING *str, const char *init_str) {
  if (!init_str) return false;
  size_t length = std::strlen(init_str);
  // init_str may point into our own buffer; reserve could move it.
  const uintptr_t a = reinterpret_cast<uintptr_t>(init_str);
  const uintptr_t b = reinterpret_cast<uintptr_t>(str->str);
  // Text inside the buffer already fits there with its terminator, so it is slid to the front
  // without growing; memmove copes with the overlap.
  if (str->str && a >= b && a < b + str->max_length) {
    std::memmove(str->str, init_str, length + 1);
    str->length = length;
    return false;
  }
  if (reserve(str, length + 1)) return true;
  std::memcpy(str->str, init_str, length + 1);
  str->length = length;
  return false;
}

bool dynstr_trunc(DYNAMIC_STRING *str, size_t n) {
  // Cuts n characters off the end; it does not cut to n. Length 5 with n = 2 leaves 3, and an n
  // beyond the length empties the string.
  str->length = n > str->length ? 0 : str->length - n;
  if (str->str) str->str[str->length] = '\0';
  return false;
}

// Makes room for additional_size characters beyond the current text, plus the terminator, without
// changing the text or its length.
bool dynstr_realloc(DYNAMIC_STRING *str, size_t additional_size) {
  if (!additional_size) return false;
  if (additional_size > SIZE_MAX - str->length - 1) return true;
  return reserve(str, str->length + additional_size + 1);
}

void dynstr_free(DYNAMIC_STRING *str) {
  vq_free(str->str);
  // alloc_increment is kept, so a later append can allocate again from the null buffer.
  str->str = nullptr;
  str->length = str->max_length = 0;
}
