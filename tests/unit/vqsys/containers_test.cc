// Memory pools, growable strings and arrays, and the string set: growth
// across many blocks and the out-of-memory paths callers rely on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "m_ctype.h"
#include "vq_sys.h"

namespace {

// Makes every allocation after the next `n` fail for the life of the object.
struct FailAfter {
  // The countdown is set through a free function, not per container, so while it is in force it
  // affects the other containers in the test as well. Tests therefore put this object in an inner
  // block, and the -1 in the destructor switches the failures off before the checks that need
  // memory again.
  explicit FailAfter(long n) { vq_set_alloc_fail_countdown(n); }
  ~FailAfter() { vq_set_alloc_fail_countdown(-1); }
};

TEST(MemRoot, ManyAllocationsStayAlignedAndIntact) {
  MEM_ROOT root;
  init_alloc_root(&root, 512, 0);
  std::vector<std::pair<char *, size_t>> got;
  // Lengths run from 0 to 699 and start with 0, so a zero-length request must also yield a
  // non-null, aligned pointer. Index 19 gives 703 % 700 = 3, while lengths above 512 can't fit in
  // one ordinary block.
  for (size_t i = 0; i < 2000; i++) {
    size_t len = (i * 37) % 700;  // some larger than a block
    auto *p = static_cast<char *>(alloc_root(&root, len));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    std::memset(p, static_cast<int>(i & 0xff), len);
    got.emplace_back(p, len);
  }
  // The bytes are compared only after all 2000 allocations are done, so a later allocation that
  // overlapped an earlier one shows up as a foreign fill byte.
  for (size_t i = 0; i < got.size(); i++)
    for (size_t k = 0; k < got[i].second; k++)
      ASSERT_EQ(static_cast<unsigned char>(got[i].first[k]), i & 0xff) << i;
  char *s = strdup_root(&root, "hello");
  EXPECT_STREQ(s, "hello");
  EXPECT_STREQ(strmake_root(&root, "abcdef", 3), "abc");
  // The copy holds an embedded zero byte, so memcmp with the length is needed; a string comparison
  // would stop after the first letter.
  EXPECT_EQ(std::memcmp(memdup_root(&root, "a\0b", 3), "a\0b", 3), 0);
  free_root(&root, MYF(0));
  EXPECT_FALSE(alloc_root_inited(&root));
  // Usable again after free_root.
  EXPECT_NE(alloc_root(&root, 10), nullptr);
  free_root(&root, MYF(0));
}

TEST(MemRoot, KeepPreallocAndMarkFree) {
  MEM_ROOT root;
  init_alloc_root(&root, 256, 1024);
  void *first = alloc_root(&root, 100);
  // 5000 bytes don't fit in the 1024 set aside at the start, so a further block is needed. That
  // gives free_root something to release besides the block it keeps.
  alloc_root(&root, 5000);
  free_root(&root, MYF(VQ_KEEP_PREALLOC));
  EXPECT_EQ(alloc_root(&root, 100), first) << "the kept block is reused from its start";
  // Only success is checked after this mode, not which address comes back, unlike the preallocated
  // case above.
  free_root(&root, MYF(VQ_MARK_BLOCKS_FREE));
  EXPECT_NE(alloc_root(&root, 100), nullptr);
  free_root(&root, MYF(0));
}

TEST(MemRoot, OutOfMemoryIsReportedAsNull) {
  MEM_ROOT root;
  // With no preallocation the first request has to go to the allocator. A block taken here would
  // serve the 10 bytes and hide the failure the test wants to see.
  init_alloc_root(&root, 128, 0);
  {
    FailAfter fail(0);
    EXPECT_EQ(alloc_root(&root, 10), nullptr);
    EXPECT_TRUE(root.error);
    EXPECT_EQ(strdup_root(&root, "x"), nullptr);
  }
  // Failures are switched off by now, so the size alone must be refused. Adding more than 8 bytes
  // of header or rounding to it would wrap around to a tiny request. The next line shows that the
  // root still works after the refusal.
  EXPECT_EQ(alloc_root(&root, SIZE_MAX - 8), nullptr);
  EXPECT_NE(alloc_root(&root, 10), nullptr);
  free_root(&root, MYF(0));
}

TEST(DynamicString, GrowsAndKeepsText) {
  DYNAMIC_STRING s;
  ASSERT_FALSE(init_dynamic_string(&s, "ab", 4, 3));
  std::string want = "ab";
  // A thousand appends of three bytes take the text from 2 to 3002 bytes, far beyond the initial
  // 4, so the buffer has to grow on the way.
  for (int i = 0; i < 1000; i++) {
    ASSERT_FALSE(dynstr_append(&s, "xyz"));
    want += "xyz";
  }
  ASSERT_FALSE(dynstr_append_mem(&s, "\0q", 2));
  want.append("\0q", 2);
  EXPECT_EQ(std::string(s.str, s.length), want);
  EXPECT_EQ(s.str[s.length], '\0');
  // The capacity must stay strictly above the length, because the terminating zero needs a byte
  // that the length doesn't count.
  EXPECT_LT(s.length, s.max_length);

  // The argument is the number of bytes to cut from the end, not the new length. A count larger
  // than the text, as in the second call, empties it instead of wrapping around.
  ASSERT_FALSE(dynstr_trunc(&s, 2));
  EXPECT_EQ(s.length, want.size() - 2);
  ASSERT_FALSE(dynstr_trunc(&s, 1u << 30));
  EXPECT_EQ(s.length, 0u);
  EXPECT_STREQ(s.str, "");

  ASSERT_FALSE(dynstr_set(&s, "hello"));
  // Appending part of itself must survive the buffer moving.
  for (int i = 0; i < 12; i++) ASSERT_FALSE(dynstr_append_mem(&s, s.str, s.length));
  // Each of the 12 appends doubles the text, so 5 bytes become 5 * 4096 = 20480.
  EXPECT_EQ(s.length, 5u << 12);
  EXPECT_EQ(std::string(s.str + s.length - 5), "hello");
  // The source again lies inside the string's own buffer. Offset 3 of "hellohello..." starts at
  // "lo", which must arrive at the front undamaged.
  ASSERT_FALSE(dynstr_set(&s, s.str + 3));
  EXPECT_EQ(std::string(s.str, 2), "lo");

  size_t cap = s.max_length;
  ASSERT_FALSE(dynstr_realloc(&s, cap * 2));
  // The argument of dynstr_realloc is extra room on top of the current length, not a total, and
  // one more byte is needed for the terminator.
  EXPECT_GE(s.max_length, s.length + cap * 2 + 1);
  dynstr_free(&s);
  EXPECT_EQ(s.str, nullptr);
  // A second free must be harmless, which the null pointer left by the first makes possible.
  dynstr_free(&s);
}

TEST(DynamicString, OutOfMemoryLeavesTextAlone) {
  DYNAMIC_STRING s;
  ASSERT_FALSE(init_dynamic_string(&s, "abc", 4, 4));
  {
    FailAfter fail(0);
    // Three ways of growing fail in turn on the same string, so the checks below the block would
    // catch damage from any one of them.
    EXPECT_TRUE(dynstr_append(&s, "defgh"));
    EXPECT_TRUE(dynstr_realloc(&s, 100));
    EXPECT_TRUE(dynstr_set(&s, "a much longer text than fits"));
    DYNAMIC_STRING t;
    EXPECT_TRUE(init_dynamic_string(&t, "x", 0, 0));
  }
  EXPECT_STREQ(s.str, "abc");
  EXPECT_EQ(s.length, 3u);
  EXPECT_FALSE(dynstr_append(&s, "d"));  // fits: no allocation needed
  dynstr_free(&s);
}

TEST(DynamicArray, GrowsByStepOrDoubling) {
  // With a step of 12 the array goes from 12 slots to 1000 elements in 83 increments; a step of 0
  // leaves the amount of growth to the array.
  for (size_t step : {size_t{12}, size_t{0}}) {
    DYNAMIC_ARRAY a;
    ASSERT_FALSE(vq_init_dynamic_array(&a, sizeof(uint32_t), 12, step));
    // The same variable is passed each time, so the values read back below can differ only if the
    // array copies the element and doesn't keep its address.
    for (uint32_t i = 0; i < 1000; i++) ASSERT_FALSE(insert_dynamic(&a, &i));
    ASSERT_EQ(a.elements, 1000u);
    for (uint32_t i = 0; i < 1000; i++) {
      uint32_t v = 0;
      get_dynamic(&a, &v, i);
      ASSERT_EQ(v, i);
      ASSERT_EQ(*dynamic_element(&a, i, uint32_t *), i);
    }
    // Starting from 7 shows that a read past the end writes zeros to the target and doesn't just
    // leave it alone.
    uint32_t past = 7;
    get_dynamic(&a, &past, 5000);
    EXPECT_EQ(past, 0u);
    reset_dynamic(&a);
    EXPECT_EQ(a.elements, 0u);
    delete_dynamic(&a);
    delete_dynamic(&a);
  }
}

TEST(DynamicArray, OutOfMemoryKeepsElements) {
  DYNAMIC_ARRAY a;
  // Room for two elements is filled by the two inserts, so the third has to allocate and meets the
  // failure.
  ASSERT_FALSE(vq_init_dynamic_array(&a, sizeof(int), 2, 2));
  int v = 1;
  ASSERT_FALSE(insert_dynamic(&a, &v));
  ASSERT_FALSE(insert_dynamic(&a, &v));
  {
    FailAfter fail(0);
    v = 3;
    EXPECT_TRUE(insert_dynamic(&a, &v));
  }
  EXPECT_EQ(a.elements, 2u);
  EXPECT_EQ(*dynamic_element(&a, 1, int *), 1);
  delete_dynamic(&a);
  DYNAMIC_ARRAY b;
  EXPECT_TRUE(vq_init_dynamic_array(&b, 0, 1, 1)) << "element size 0 is refused";
  // A refused init must still leave the array in a state where an insert reports failure.
  EXPECT_TRUE(insert_dynamic(&b, &v));
}

// Text of the records released so far. It sits at namespace scope because the free callback gets
// nothing but the record pointer, so tests clear it before they count.
std::vector<std::string> freed;
void note_free(void *p) {
  freed.emplace_back(static_cast<char *>(p));
  std::free(p);
}

TEST(Hash, CaseInsensitiveKeysAndOwnership) {
  HASH h{};
  EXPECT_FALSE(vq_hash_inited(&h));
  vq_hash_free(&h);  // harmless on a zeroed set
  ASSERT_FALSE(vq_hash_init(&h, &vq_charset_latin1, 16, note_free));
  EXPECT_TRUE(vq_hash_inited(&h));
  for (int i = 0; i < 500; i++) {
    std::string k = "db" + std::to_string(i) + ".T" + std::to_string(i);
    // The set takes over the record and later hands it to note_free, so each one must come from
    // malloc, as strdup's result does.
    ASSERT_FALSE(vq_hash_insert(&h, strdup(k.c_str())));
  }
  ASSERT_FALSE(vq_hash_insert(&h, strdup("nuvra.slow_log")));
  ASSERT_FALSE(vq_hash_insert(&h, strdup("NUVRA.SLOW_LOG")));  // an equal key twice
  // Equal keys are both kept: 500 generated names plus the two spellings of the log table.
  EXPECT_EQ(h.records, 502u);
  for (int i = 0; i < 500; i++) {
    std::string k = "DB" + std::to_string(i) + ".t" + std::to_string(i);
    ASSERT_NE(vq_hash_search(&h, k.data(), k.size()), nullptr) << k;
  }
  const char *key = "Nuvra.Slow_Log and more";
  // The key is given by pointer and length and needs no terminator. The first 14 bytes are
  // "Nuvra.Slow_Log"; with 13 the last letter is missing, and a mere prefix must not match.
  EXPECT_NE(vq_hash_search(&h, key, 14), nullptr);
  EXPECT_EQ(vq_hash_search(&h, key, 13), nullptr);
  EXPECT_EQ(vq_hash_search(&h, "db1.t2", 6), nullptr);

  freed.clear();
  vq_hash_free(&h);
  EXPECT_EQ(freed.size(), 502u);
  EXPECT_FALSE(vq_hash_inited(&h));
}

TEST(Hash, OutOfMemoryLeavesRecordWithCaller) {
  HASH h;
  {
    FailAfter fail(0);
    EXPECT_TRUE(vq_hash_init(&h, &vq_charset_latin1, 16, note_free));
  }
  ASSERT_FALSE(vq_hash_init(&h, &vq_charset_latin1, 16, note_free));
  char *rec = strdup("a.b");
  {
    FailAfter fail(0);
    EXPECT_TRUE(vq_hash_insert(&h, rec));
  }
  EXPECT_EQ(h.records, 0u);
  freed.clear();
  vq_hash_free(&h);
  // A failed insert leaves ownership with the caller, so freeing the set must not touch the
  // record. The test frees it itself, and a record the set had kept would then be freed twice.
  EXPECT_TRUE(freed.empty());
  std::free(rec);
}

TEST(Hash, ByteComparisonWithoutCharset) {
  HASH h;
  // Without a charset, keys match byte for byte. The null free function is needed because the
  // record is a string literal, which must not be passed to free.
  ASSERT_FALSE(vq_hash_init(&h, nullptr, 4, nullptr));
  ASSERT_FALSE(vq_hash_insert(&h, "Abc"));
  EXPECT_NE(vq_hash_search(&h, "Abc", 3), nullptr);
  EXPECT_EQ(vq_hash_search(&h, "abc", 3), nullptr);
  vq_hash_free(&h);
}

}  // namespace
