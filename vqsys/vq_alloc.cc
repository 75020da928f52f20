// Memory pools: many small allocations released at once.

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "vq_sys.h"
#include "vq_sys_priv.h"

struct st_used_mem {
  st_used_mem *next;
  size_t left;  // free bytes at the end of the block
  size_t size;  // total bytes of the block, header included
};

namespace {
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t align_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
constexpr size_t kHeader = align_up(sizeof(st_used_mem));
constexpr size_t kMinBlock = 64;

st_used_mem *new_block(MEM_ROOT *root, size_t payload) {
  if (payload > SIZE_MAX - kHeader) return nullptr;
  size_t size = kHeader + payload;
  auto *b = static_cast<st_used_mem *>(vq_raw_malloc(size));
  if (!b) return nullptr;
  b->next = nullptr;
  b->size = size;
  b->left = payload;
  root->allocated += size;
  return b;
}

char *block_data(st_used_mem *b) { return reinterpret_cast<char *>(b) + kHeader; }

void free_list(st_used_mem *b, st_used_mem *keep) {
  while (b) {
    st_used_mem *next = b->next;
    if (b != keep) vq_free(b);
    b = next;
  }
}
}  // namespace

void init_alloc_root_flags(MEM_ROOT *root, size_t block_size,
                           size_t pre_alloc_size, myf flags) {
  root->free = root->used = root->pre_alloc = nullptr;
  root->block_size = block_size < kMinBlock ? kMinBlock : align_up(block_size);
  root->allocated = 0;
  root->flags = flags;
  root->error = false;
  if (pre_alloc_size) {
    st_used_mem *b = new_block(root, align_up(pre_alloc_size));
    if (b) {
      root->free = root->pre_alloc = b;
    }
  }
}

void init_alloc_root(MEM_ROOT *root, size_t block_size, size_t pre_alloc_size) {
  init_alloc_root_flags(root, block_size, pre_alloc_size, 0);
}

void *alloc_root(MEM_ROOT *root, size_t length) {
  if (length > SIZE_MAX - 2 * kAlign - kHeader) {
    root->error = true;
    vq_report_oom(length, root->flags);
    return nullptr;
  }
  length = align_up(length ? length : 1);
  // Only the first free block is tried: blocks with little room left move to
  // the used list, so the search never walks a long chain.
  st_used_mem *b = root->free;
  if (b && b->left >= length) {
    char *p = block_data(b) + (b->size - kHeader - b->left);
    b->left -= length;
    if (b->left < kAlign) {
      root->free = b->next;
      b->next = root->used;
      root->used = b;
    }
    return p;
  }
  size_t payload = root->block_size - kHeader;
  if (root->block_size <= kHeader || payload < length) payload = length;
  st_used_mem *nb = new_block(root, payload);
  if (!nb) {
    root->error = true;
    vq_report_oom(length + kHeader, root->flags);
    return nullptr;
  }
  char *p = block_data(nb);
  nb->left -= length;
  if (nb->left < kAlign || (b && b->left >= nb->left)) {
    // The new block has less room than the current one: keep the current
    // block first.
    nb->next = root->used;
    root->used = nb;
  } else {
    nb->next = root->free;
    root->free = nb;
  }
  return p;
}

char *strdup_root(MEM_ROOT *root, const char *str) {
  return strmake_root(root, str, std::strlen(str));
}

char *strmake_root(MEM_ROOT *root, const char *str, size_t length) {
  size_t n = strnlen(str, length);
  char *p = static_cast<char *>(alloc_root(root, n + 1));
  if (!p) return nullptr;
  std::memcpy(p, str, n);
  p[n] = '\0';
  return p;
}

void *memdup_root(MEM_ROOT *root, const void *str, size_t length) {
  void *p = alloc_root(root, length);
  if (p && length) std::memcpy(p, str, length);
  return p;
}

void free_root(MEM_ROOT *root, myf flags) {
  if (!root) return;
  if (flags & VQ_MARK_BLOCKS_FREE) {
    // Empty every block and put them all on the free list, largest first
    // is not needed: the first one with room is used.
    st_used_mem *all = nullptr;
    for (st_used_mem *list : {root->free, root->used}) {
      while (list) {
        st_used_mem *next = list->next;
        list->left = list->size - kHeader;
        list->next = all;
        all = list;
        list = next;
      }
    }
    root->free = all;
    root->used = nullptr;
    root->error = false;
    return;
  }
  st_used_mem *keep = (flags & VQ_KEEP_PREALLOC) ? root->pre_alloc : nullptr;
  free_list(root->free, keep);
  free_list(root->used, keep);
  root->free = root->used = nullptr;
  root->allocated = 0;
  root->error = false;
  root->pre_alloc = keep;
  if (keep) {
    keep->left = keep->size - kHeader;
    keep->next = nullptr;
    root->free = keep;
    root->allocated = keep->size;
  }
}

bool alloc_root_inited(const MEM_ROOT *root) {
  return root->free != nullptr || root->used != nullptr;
}
