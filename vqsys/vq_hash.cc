// A set of strings compared with a collation.

#include <cstring>
#include <new>
#include <vector>

#include "m_ctype.h"
#include "vq_sys.h"
#include "vq_sys_priv.h"

namespace {

// Latin-1 upper-casing: a-z and the accented lower-case letters 0xE0-0xFE
// (without the division sign 0xF7).
inline uchar fold(uchar c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // Lower and upper case lie 32 apart here as in ASCII: 0xE9 becomes 0xC9. 0xFF lies outside the
  // range and stays as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

// Keys compare and hash with the collation's own operations; a record
// without them falls back to Latin-1 case folding.
bool has_collation(const CHARSET_INFO *cs) {
  return cs && cs->coll && cs->coll->strnncoll && cs->coll->hash_sort;
}

// Must agree with key_hash: keys that are equal here need the same hash, or vq_hash_search would
// look in the wrong bucket.
bool keys_equal(const CHARSET_INFO *cs, const char *a, size_t alen,
                const char *b, size_t blen) {
  if (has_collation(cs))
    return cs->coll->strnncoll(cs, reinterpret_cast<const uchar *>(a), alen,
                               reinterpret_cast<const uchar *>(b), blen, false) == 0;
  // The length shortcut belongs to the fallback alone; a collation may treat keys of different
  // lengths as equal.
  if (alen != blen) return false;
  if (!cs) return std::memcmp(a, b, alen) == 0;
  for (size_t i = 0; i < alen; i++)
    if (fold(static_cast<uchar>(a[i])) != fold(static_cast<uchar>(b[i])))
      return false;
  return true;
}

size_t key_hash(const CHARSET_INFO *cs, const char *key, size_t len) {
  if (has_collation(cs)) {
    unsigned long nr1 = VQ_HASH_NR1_START, nr2 = VQ_HASH_NR2_START;
    cs->coll->hash_sort(cs, reinterpret_cast<const uchar *>(key), len, &nr1, &nr2);
    return nr1;
  }
  size_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < len; i++) {
    uchar c = static_cast<uchar>(key[i]);
    // Folds exactly when keys_equal does; with a null charset both work on the raw bytes.
    h ^= cs ? fold(c) : c;
    h *= 1099511628211ULL;
  }
  return h;
}

// The key is the caller's pointer, not a copy, so the record must stay alive and unchanged while
// it is in the set. Keeping the full hash lets rehash redistribute entries without reading keys
// again, and lets searches skip most comparisons.
struct Entry {
  const char *key;
  size_t length;
  size_t hash;
};

struct HashImpl {
  std::vector<std::vector<Entry>> buckets;
};

HashImpl *impl_of(const HASH *h) { return static_cast<HashImpl *>(h->impl); }

// Builds the new table aside and swaps it in when complete, so running out of memory leaves the
// old one intact. nbuckets must not be 0, as it is the divisor.
bool rehash(HashImpl *impl, size_t nbuckets) {
  try {
    std::vector<std::vector<Entry>> nb(nbuckets);
    for (auto &b : impl->buckets)
      for (auto &e : b) nb[e.hash % nbuckets].push_back(e);
    impl->buckets.swap(nb);
    return false;
  } catch (const std::bad_alloc &) {
    return true;
  }
}

}  // namespace

bool vq_hash_init(HASH *hash, const CHARSET_INFO *charset, size_t initial_size,
                  hash_free_element_func free_element) {
  // Cleared first, so that after a failed init the set reads as not initialised and vq_hash_free
  // does nothing harmful to it.
  hash->impl = nullptr;
  hash->records = 0;
  hash->charset = charset;
  hash->free_element = free_element;
  // The failure countdown covers this set too, so that callers' out of
  // memory paths can be tested.
  void *probe = vq_raw_malloc(1);
  if (!probe) return true;
  vq_free(probe);
  auto *impl = new (std::nothrow) HashImpl;
  if (!impl) return true;
  // At least 8 buckets, which also keeps the modulo and the later doubling away from 0.
  if (rehash(impl, initial_size < 8 ? 8 : initial_size)) {
    delete impl;
    return true;
  }
  hash->impl = impl;
  return false;
}

// Adds the record without looking for an equal one, so duplicates are stored side by side and
// vq_hash_search finds the earliest. On failure the record is not in the set and free_element is
// not called for it.
bool vq_hash_insert(HASH *hash, const char *record) {
  HashImpl *impl = impl_of(hash);
  if (!impl || !record) return true;
  void *probe = vq_raw_malloc(1);
  if (!probe) return true;
  vq_free(probe);
  size_t len = std::strlen(record);
  Entry e{record, len, key_hash(hash->charset, record, len)};
  // Keeps the average at one record per bucket or fewer: with 8 buckets, the ninth insert first
  // doubles them to 16.
  if (hash->records + 1 > impl->buckets.size() &&
      rehash(impl, impl->buckets.size() * 2))
    return true;
  try {
    impl->buckets[e.hash % impl->buckets.size()].push_back(e);
  } catch (const std::bad_alloc &) {
    return true;
  }
  hash->records++;
  return false;
}

// The key is given by length and needs no terminator. The answer is the stored record pointer, or
// nullptr if there is no match or the set is not initialised.
const char *vq_hash_search(const HASH *hash, const char *key, size_t length) {
  HashImpl *impl = impl_of(hash);
  if (!impl || !key) return nullptr;
  size_t h = key_hash(hash->charset, key, length);
  // The cheap hash comparison comes first, as different hashes can share a bucket.
  for (const Entry &e : impl->buckets[h % impl->buckets.size()])
    if (e.hash == h && keys_equal(hash->charset, e.key, e.length, key, length))
      return e.key;
  return nullptr;
}

void vq_hash_free(HASH *hash) {
  HashImpl *impl = impl_of(hash);
  if (impl) {
    // Without a free_element function the records remain the caller's to release.
    if (hash->free_element)
      for (auto &b : impl->buckets)
        for (auto &e : b) hash->free_element(const_cast<char *>(e.key));
    delete impl;
  }
  // A second free finds no table and does nothing; using the set again takes a new vq_hash_init.
  hash->impl = nullptr;
  hash->records = 0;
}

bool vq_hash_inited(const HASH *hash) { return hash->impl != nullptr; }
