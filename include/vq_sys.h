#ifndef VQ_SYS_H
#define VQ_SYS_H

// Portable system layer shared by every part of the program: common integer
// names, flag words, allocation with error reporting, memory pools, growable
// strings and arrays, a case-insensitive string set, file and directory
// helpers, and process start-up and shut-down.
//
// Conventions: calls that can fail return false (0) on success and true
// (non-zero) on failure, or a null pointer. Nothing here throws. Nothing here
// is thread-safe unless stated; the program is single-threaded.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------
// Common integer names.

typedef unsigned char uchar;
typedef unsigned int uint;
typedef unsigned long ulong;
typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t longlong;
typedef uint64_t ulonglong;
typedef int64_t int64;
typedef uint64_t uint64;

// ---------------------------------------------------------------------------
// Flag words.  Calls that take a `myf` accept an or-ed set of the VQ_ flags
// below, written MYF(VQ_WME | VQ_FAE).

typedef int myf;
#define MYF(v) ((myf)(v))

#define VQ_FAE 8          // a failure is fatal: report it and exit(1)
#define VQ_WME 16         // report a failure through the error hook
#define VQ_ZEROFILL 32    // fill new memory with zero bytes
#define VQ_KEEP_PREALLOC 1  // free_root: keep the pre-allocated block
#define VQ_MARK_BLOCKS_FREE 2  // free_root: keep all blocks for reuse

// Path limits and characters.
#define FN_REFLEN 512     // longest path name, terminator included
#define FN_LEN 256        // longest file-name component
#define FN_LIBCHAR '/'
#define FN_HOMELIB '~'
#define FN_EXTCHAR '.'
#define FN_CURLIB '.'

// ---------------------------------------------------------------------------
// Message levels used by the option engine, the option-file layer and every
// message hook.
enum loglevel { ERROR_LEVEL = 0, WARNING_LEVEL = 1, INFORMATION_LEVEL = 2 };

// ---------------------------------------------------------------------------
// Process state.  The variables below are set at start-up, before other
// threads exist, and then only read.

// Name used in front of every message ("nuvradump"). Points to a string
// owned by the caller (normally a literal or argv[0]); set it before
// vq_init(). Defaults to "nuvradump".
extern const char *vq_progname;

// The user's home directory as it was in $HOME when vq_init() ran, or null
// when HOME was not set. Owned by the layer; valid until vq_end().
extern const char *home_dir;

// The home directory of the user named `user` from the user database, into
// *home; false (home untouched) when there is no such user.  Safe to call
// from several threads at once.
bool vq_home_of_user(const char *user, std::string *home);

// Prepares the layer: takes $HOME into home_dir. Returns false on success.
// Calling it again is harmless.
bool vq_init();

// Releases everything vq_init() took. Safe to call without vq_init().
void vq_end();

// Ends the process with `status` where the layer, the option engine, the
// option-file layer or the client library's option reading meet a setting
// they cannot honour (find_type_or_exit, a fatal option-file error,
// --print-defaults, a VQ_FAE failure). When vq_exit_hook is set it is called
// first; a hook may leave by other means (a harness that drives these calls
// over and over throws out of it and carries on), but if it returns, the
// process ends here all the same. Null by default.
typedef void (*vq_exit_hook_t)(int status);
extern vq_exit_hook_t vq_exit_hook;
[[noreturn]] void vq_exit(int status);

// ---------------------------------------------------------------------------
// Error reporting.

// Receives every message the layer reports with VQ_WME (already formatted,
// without the program name or a line end). The default writes
// "<vq_progname>: <text>\n" to standard error after flushing standard output.
// Replace it to capture messages (tests, log files).
typedef void (*vq_error_hook_t)(const char *text, myf flags);
extern vq_error_hook_t vq_error_handler_hook;

// Formats a message (at most 1024 bytes kept) and hands it to
// vq_error_handler_hook.
void vq_printf_error(myf flags, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The text of a system error number, never null.
const char *vq_strerror(int errnum);

// ---------------------------------------------------------------------------
// Allocation.  On failure: with VQ_WME the message "Out of memory (Needed %zu
// bytes)" is reported, with VQ_FAE the process then exits with status 1;
// otherwise the call just returns null. Memory is released with vq_free.

void *vq_malloc(size_t size, myf flags);
void *vq_realloc(void *ptr, size_t size, myf flags);
void vq_free(void *ptr);
char *vq_strdup(const char *from, myf flags);
char *vq_strndup(const char *from, size_t length, myf flags);  // adds a '\0'
void *vq_memdup(const void *from, size_t length, myf flags);

// Test aid: after `n` more successful allocations through this layer (vq_*,
// memory pools, growable strings and arrays, the string set) every further
// one fails, until called again with -1 (the default: never fail). Lets tests
// drive the out-of-memory paths of their callers.  Single-threaded tests only.
void vq_set_alloc_fail_countdown(long n);

// ---------------------------------------------------------------------------
// MEM_ROOT: a memory pool. Allocations come from blocks of at least
// `block_size` bytes; a request larger than a block gets a block of its own.
// Nothing is released before free_root, which releases everything at once.
// Pointers are aligned for any object type.

struct st_used_mem;

typedef struct st_mem_root {
  struct st_used_mem *free;   // blocks with room left (the current block first)
  struct st_used_mem *used;   // full blocks
  struct st_used_mem *pre_alloc;  // block kept by VQ_KEEP_PREALLOC
  size_t block_size;          // size of an ordinary block
  size_t allocated;           // bytes obtained from the system so far
  myf flags;                  // VQ_WME / VQ_FAE applied to failures
  bool error;                 // set once an allocation has failed
} MEM_ROOT;

// Prepares an empty pool. `pre_alloc_size` > 0 allocates a first block of
// that size at once (failure leaves the pool empty but usable). Never fails.
void init_alloc_root(MEM_ROOT *root, size_t block_size, size_t pre_alloc_size);

// Same with the failure flags of vq_malloc for every later allocation.
void init_alloc_root_flags(MEM_ROOT *root, size_t block_size,
                           size_t pre_alloc_size, myf flags);

// A fresh area of `length` bytes from the pool, or null (root->error set).
// Valid until free_root. A length of 0 gives a valid, unique pointer.
void *alloc_root(MEM_ROOT *root, size_t length);

// Copies into the pool: a zero-terminated string; at most `length` bytes of
// a string with a '\0' added (strmake_root); `length` bytes (memdup_root).
char *strdup_root(MEM_ROOT *root, const char *str);
char *strmake_root(MEM_ROOT *root, const char *str, size_t length);
void *memdup_root(MEM_ROOT *root, const void *str, size_t length);

// Releases the pool's memory. With VQ_KEEP_PREALLOC the pre-allocated block
// is kept (and emptied); with VQ_MARK_BLOCKS_FREE every block is kept and
// emptied for reuse. The pool stays usable either way. Safe on a zeroed or
// already freed pool.
void free_root(MEM_ROOT *root, myf flags);

// True when init_alloc_root has been called and the pool holds memory.
bool alloc_root_inited(const MEM_ROOT *root);

// ---------------------------------------------------------------------------
// DYNAMIC_STRING: a growable zero-terminated text. `str` is owned by the
// record; `length` excludes the terminator; `max_length` is the capacity;
// growth happens in steps of `alloc_increment` (rounded up as needed).
// Every call returns false on success and true when memory ran out, in which
// case the text is left as it was.

typedef struct st_dynamic_string {
  char *str;
  size_t length, max_length, alloc_increment;
} DYNAMIC_STRING;

// Creates the string with a copy of `init_str` (null for empty), room for at
// least `init_alloc` bytes and the growth step (0 picks 128).
bool init_dynamic_string(DYNAMIC_STRING *str, const char *init_str,
                         size_t init_alloc, size_t alloc_increment);
bool dynstr_append(DYNAMIC_STRING *str, const char *append);
// Appends `length` bytes (may contain zero bytes).
bool dynstr_append_mem(DYNAMIC_STRING *str, const char *append, size_t length);
// Replaces the text by `init_str` (null leaves it unchanged).
bool dynstr_set(DYNAMIC_STRING *str, const char *init_str);
// Removes the last `n` bytes (all of them when n exceeds the length).
bool dynstr_trunc(DYNAMIC_STRING *str, size_t n);
// Makes room for `additional_size` more bytes without changing the text.
bool dynstr_realloc(DYNAMIC_STRING *str, size_t additional_size);
// Releases the text; the record is left empty (str null). Safe to repeat.
void dynstr_free(DYNAMIC_STRING *str);

// ---------------------------------------------------------------------------
// DYNAMIC_ARRAY: a growable array of fixed-size elements, stored by value.

typedef struct st_dynamic_array {
  uchar *buffer;
  size_t elements, max_element, alloc_increment;
  size_t size_of_element;
} DYNAMIC_ARRAY;

// Creates the array with room for `init_alloc` elements (0 picks 16) and the
// growth step `alloc_increment` (0 doubles the room each time). The room is
// allocated lazily by the first insert. Returns true only when the
// parameters are unusable (element size 0).
bool vq_init_dynamic_array(DYNAMIC_ARRAY *array, size_t element_size,
                           size_t init_alloc, size_t alloc_increment);
// Appends a copy of the `size_of_element` bytes at `element`. True when
// memory ran out (array unchanged).
bool insert_dynamic(DYNAMIC_ARRAY *array, const void *element);
// Copies element `idx` into `element`; zero-fills it when idx is past the end.
void get_dynamic(const DYNAMIC_ARRAY *array, void *element, size_t idx);
// Pointer to element `idx` inside the buffer (valid until the next insert).
#define dynamic_element(array, idx, type) \
  ((type)((array)->buffer + (idx) * (array)->size_of_element))
// Empties the array but keeps its room.
void reset_dynamic(DYNAMIC_ARRAY *array);
// Releases the buffer; the record is left empty. Safe to repeat.
void delete_dynamic(DYNAMIC_ARRAY *array);

// ---------------------------------------------------------------------------
// HASH: a set of zero-terminated strings compared with a collation (normally
// a case-insensitive one, so "DB1.T1" finds "db1.t1"). The set stores the
// caller's pointers; it does not copy them. Equal keys may be inserted more
// than once; search returns one of them.

struct charset_info_st;
typedef struct charset_info_st CHARSET_INFO;

typedef void (*hash_free_element_func)(void *);

typedef struct st_hash {
  void *impl;                      // owned; null until vq_hash_init
  const CHARSET_INFO *charset;     // comparison and hashing of keys
  size_t records;                  // number of entries
  hash_free_element_func free_element;  // called on each entry by free
} HASH;

// Creates an empty set with room for `initial_size` entries. `charset` may
// be null for byte comparison. `free_element` (may be null) releases each
// stored string when the set is freed. Returns true when memory ran out.
bool vq_hash_init(HASH *hash, const CHARSET_INFO *charset,
                  size_t initial_size, hash_free_element_func free_element);
// Adds the string `record` (ownership passes to the set when free_element
// is set). Returns true when memory ran out; the record is then not stored
// and still belongs to the caller.
bool vq_hash_insert(HASH *hash, const char *record);
// The stored string equal to the `length` bytes at `key`, or null.
const char *vq_hash_search(const HASH *hash, const char *key, size_t length);
// Releases every entry through free_element and the set itself; the record
// is left empty. Safe on a zeroed or already freed set.
void vq_hash_free(HASH *hash);
// True between vq_hash_init and vq_hash_free.
bool vq_hash_inited(const HASH *hash);

// ---------------------------------------------------------------------------
// Files and directories.

// fopen with reporting: with VQ_WME a failure reports "Can't create/write to
// file '%s' (Errcode: %d - %s)" for modes that write or "File '%s' not found
// (Errcode: %d - %s)" for reading; VQ_FAE exits(1) after it.
FILE *vq_fopen(const char *name, const char *mode, myf flags);
// fclose with reporting ("Error on close of '%s' (Errcode: %d - %s)").
// Returns 0 on success, -1 on failure.
int vq_fclose(FILE *fd, myf flags);

// Opens `name` for reading, as a regular file only. The open itself never
// waits (a FIFO without a writer, a device waiting for a carrier), and
// anything but a regular file is closed again unread. Returns the
// descriptor (close-on-exec, blocking again, at offset 0), which the caller
// closes; VQ_NOT_REGULAR_FILE when `name` is a FIFO, socket, device or
// directory; -1 with errno set when it cannot be opened or examined.
constexpr int VQ_NOT_REGULAR_FILE = -2;
int vq_open_regular_file(const char *name);

// Directory listing. Entries "." and ".." are left out; the rest are sorted
// in ascending byte order of their names.
typedef struct st_vq_dir {
  char **names;          // `count` zero-terminated names
  size_t count;
  MEM_ROOT root;         // owns the names
} VQ_DIR;

// Lists `path`. With VQ_WME a failure reports "Can't read dir of '%s'
// (Errcode: %d - %s)". Returns null on failure; release with vq_dirend.
VQ_DIR *vq_dir(const char *path, myf flags);
void vq_dirend(VQ_DIR *dir);

// Writes the current working directory, with a trailing '/', into `buf` of
// `size` bytes. Returns false on success; true (errno set) when it cannot be
// determined or does not fit. With VQ_WME reports "Can't get working
// directory (Errcode: %d - %s)".
bool vq_getwd(char *buf, size_t size, myf flags);

// Length of the directory part of `name` (up to and including the last '/').
size_t dirname_length(const char *name);
// Pointer to the extension of the last path component (its last '.'), or to
// the terminating '\0' when it has none.
const char *fn_ext(const char *name);
// True when `name` contains a directory part.
bool has_path(const char *name);
// The last path component of `name` (points into it).
const char *vq_basename(const char *name);

#endif  // VQ_SYS_H
