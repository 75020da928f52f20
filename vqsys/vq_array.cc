// Growable arrays of fixed-size elements.

#include <cstring>

#include "vq_sys.h"
#include "vq_sys_priv.h"

// Keeps a contiguous buffer of equally sized elements that are copied in and out by value.
// Initialising records sizes without allocating; the first insert obtains the buffer, and later
// inserts enlarge it when it is full. The functions that return bool answer true on failure.
// Deleting leaves the sizes in place, so a later insert starts a fresh buffer.
bool vq_init_dynamic_array(DYNAMIC_ARRAY *array, size_t element_size,
                           size_t init_alloc, size_t alloc_increment) {
  array->buffer = nullptr;
  array->elements = 0;
  array->max_element = init_alloc ? init_alloc : 16;
  array->alloc_increment = alloc_increment;
  array->size_of_element = element_size;
  return element_size == 0;
}

bool insert_dynamic(DYNAMIC_ARRAY *array, const void *element) {
  if (!array->size_of_element) return true;
  if (!array->buffer || array->elements == array->max_element) {
    size_t room = array->max_element;
    // A full buffer grows by alloc_increment, or doubles when that is 0: 16 slots become 26 with
    // an increment of 10, and 32 with none.
    if (array->buffer)
      room += array->alloc_increment ? array->alloc_increment : array->max_element;
    // Rejects a slot count that wrapped around or whose byte size would not fit in size_t.
    if (room < array->elements + 1 ||
        room > SIZE_MAX / array->size_of_element)
      return true;
    auto *p = static_cast<uchar *>(
        vq_raw_realloc(array->buffer, room * array->size_of_element));
    if (!p) return true;
    array->buffer = p;
    array->max_element = room;
  }
  std::memcpy(array->buffer + array->elements * array->size_of_element, element,
              array->size_of_element);
  array->elements++;
  return false;
}

void get_dynamic(const DYNAMIC_ARRAY *array, void *element, size_t idx) {
  // An index past the end gives a zeroed element, so the caller's memory is written either way.
  if (idx >= array->elements) {
    std::memset(element, 0, array->size_of_element);
    return;
  }
  std::memcpy(element, array->buffer + idx * array->size_of_element,
              array->size_of_element);
}

void reset_dynamic(DYNAMIC_ARRAY *array) { array->elements = 0; }

void delete_dynamic(DYNAMIC_ARRAY *array) {
  vq_free(array->buffer);
  array->buffer = nullptr;
  array->elements = 0;
}
