// The character-set registry: one table of collation records indexed by
// collation number, filled with the compiled collations and extended from the
// description files of the character-sets directory, and the lookups by
// character-set name, collation name and number.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "m_ctype.h"
#include "vq_sys.h"

#ifndef NUVRA_CHARSETS_DIR_DEFAULT
#define NUVRA_CHARSETS_DIR_DEFAULT "/usr/local/nuvra/share/charsets"
#endif

// Compiled collation list (charset-def.cc).
void vq_add_compiled_collations();

// Compiled Unicode records whose handlers sets from files borrow.
extern CHARSET_INFO vq_charset_ucs2_unicode_ci;
extern CHARSET_INFO vq_charset_utf16_unicode_ci;
extern CHARSET_INFO vq_charset_utf32_unicode_ci;

CHARSET_INFO *all_charsets[VQ_ALL_CHARSETS_SIZE];
CHARSET_INFO *default_charset_info = &vq_charset_latin1;
const char *charsets_dir = nullptr;

static void default_reporter(int, const char *, ...) {}
vq_charset_reporter_t vq_charset_error_reporter = default_reporter;

namespace {

std::atomic<bool> charsets_initialized{false};
std::mutex init_lock;  // runs the initialisation once
// Completing and initialising a record (exclusive) against the look-ups by
// name, which scan every record's names and state bits (shared).  Records
// that are ready are read without it.
std::shared_mutex THR_LOCK_charset;

// The directory of this thread's look-ups while a caller has set one
// (vq_set_thread_charsets_dir); connections with their own directory option
// set it, so threads with different options never see each other's.
thread_local const char *thread_charsets_dir = nullptr;
// This thread's failed look-ups report nothing (vq_set_thread_charset_reports_quiet).
thread_local bool thread_reports_quiet = false;

// Record state is read without the lock (to see whether a record is ready),
// so every change of a registered record's state is atomic; the ready bit is
// published with release order after the record is complete.
uint32_t load_state(const CHARSET_INFO *cs) {
  return std::atomic_ref<uint32_t>(const_cast<CHARSET_INFO *>(cs)->state)
      .load(std::memory_order_acquire);
}
void or_state(CHARSET_INFO *cs, uint32_t bits) {
  std::atomic_ref<uint32_t>(cs->state).fetch_or(bits, std::memory_order_release);
}

// A slot of the table is filled while other threads may look at it: a record
// registered by a description file read during completion.
CHARSET_INFO *load_slot(unsigned int number) {
  return std::atomic_ref<CHARSET_INFO *>(all_charsets[number]).load(std::memory_order_acquire);
}
void store_slot(unsigned int number, CHARSET_INFO *cs) {
  std::atomic_ref<CHARSET_INFO *>(all_charsets[number]).store(cs, std::memory_order_release);
}

// Memory of registered records and their tables lives as long as the
// process.  The list is reachable from a static pointer, so leak checkers do
// not count it.
std::vector<void *> *pool_blocks = nullptr;

void *pool_alloc(size_t size) {
  if (!pool_blocks) pool_blocks = new (std::nothrow) std::vector<void *>();
  if (!pool_blocks) return nullptr;
  void *p = malloc(size ? size : 1);
  if (!p) return nullptr;
  try {
    pool_blocks->push_back(p);
  } catch (...) {
    free(p);
    return nullptr;
  }
  return p;
}

void *pool_memdup(const void *from, size_t size) {
  void *p = pool_alloc(size);
  if (p) memcpy(p, from, size);
  return p;
}

char *pool_strdup(const char *s) { return static_cast<char *>(pool_memdup(s, strlen(s) + 1)); }

void *loader_malloc(size_t size) { return malloc(size); }
void *loader_realloc(void *p, size_t size) { return realloc(p, size); }
void loader_free(void *p) { free(p); }

// Names compare without regard to letter case, by Latin-1 upper-casing.
bool names_equal(const char *a, const char *b) {
  return vq_charset_latin1.coll->strcasecmp(&vq_charset_latin1, a, b) == 0;
}

// The reader's warnings go to whatever sink is installed when they happen.
void loader_reporter(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void loader_reporter(int level, const char *format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  vq_charset_error_reporter(level, "%s", buf);
}

unsigned int charset_number_internal(const char *name, unsigned int cs_flags) {
  for (unsigned int i = 0; i < VQ_ALL_CHARSETS_SIZE; i++) {
    CHARSET_INFO *cs = all_charsets[i];
    if (cs && cs->csname && (cs->state & cs_flags) && names_equal(cs->csname, name))
      return cs->number;
  }
  return 0;
}

unsigned int collation_number_internal(const char *name) {
  for (unsigned int i = 0; i < VQ_ALL_CHARSETS_SIZE; i++) {
    CHARSET_INFO *cs = all_charsets[i];
    if (cs && cs->name && names_equal(cs->name, name)) return cs->number;
  }
  return 0;
}

void index_file_name(char *buf) {
  get_charsets_dir(buf);
  size_t len = strlen(buf);
  snprintf(buf + len, VQ_CHARSETS_DIR_BUFFER - len, "%s", "Index.xml");
}

void init_available_charsets() {
  if (charsets_initialized.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(init_lock);
  if (charsets_initialized.load(std::memory_order_relaxed)) return;
  memset(all_charsets, 0, sizeof all_charsets);
  vq_add_compiled_collations();
  VQ_CHARSET_LOADER loader;
  vq_charset_loader_init(&loader);
  char path[VQ_CHARSETS_DIR_BUFFER];
  index_file_name(path);
  // A missing or unreadable index leaves the compiled collations.
  vq_read_charset_file(&loader, path, 0);
  charsets_initialized.store(true, std::memory_order_release);
}

CHARSET_INFO *get_internal_charset(VQ_CHARSET_LOADER *loader, unsigned int number, int flags) {
  CHARSET_INFO *cs = load_slot(number);
  if (!cs) return nullptr;
  if (load_state(cs) & CS_READY) return cs;

  std::unique_lock<std::shared_mutex> guard(THR_LOCK_charset);
  if (!(cs->state & (CS_COMPILED | CS_LOADED)) && cs->csname) {
    char path[VQ_CHARSETS_DIR_BUFFER];
    get_charsets_dir(path);
    size_t len = strlen(path);
    snprintf(path + len, sizeof path - len, "%s.xml", cs->csname);
    vq_read_charset_file(loader, path, flags);
  }
  if (!(cs->state & CS_AVAILABLE)) return nullptr;
  if (!(cs->state & CS_READY)) {
    if (cs->cset->init && cs->cset->init(cs, loader)) return nullptr;
    if (cs->coll->init && cs->coll->init(cs, loader)) return nullptr;
    or_state(cs, CS_READY);
  }
  return cs;
}

void report_unknown_charset(const char *name) {
  if (thread_reports_quiet) return;
  char index[VQ_CHARSETS_DIR_BUFFER];
  index_file_name(index);
  vq_printf_error(MYF(0),
                  "Character set '%s' is not a compiled character set and is not specified "
                  "in the '%s' file",
                  name, index);
}

void report_unknown_collation(const char *name) {
  if (thread_reports_quiet) return;
  char index[VQ_CHARSETS_DIR_BUFFER];
  index_file_name(index);
  vq_printf_error(MYF(0),
                  "Collation '%s' is not a compiled collation and is not specified in the "
                  "'%s' file",
                  name, index);
}

// Completes a record registered from a description file.
void complete_from_file(CHARSET_INFO *to, const CHARSET_INFO *from,
                        const CHARSET_INFO *unicode_model, bool copy_ctype) {
  to->cset = unicode_model->cset;
  to->coll = unicode_model->coll;
  to->strxfrm_multiply = unicode_model->strxfrm_multiply;
  to->min_sort_char = unicode_model->min_sort_char;
  to->max_sort_char = unicode_model->max_sort_char;
  to->mbminlen = unicode_model->mbminlen;
  to->mbmaxlen = unicode_model->mbmaxlen;
  to->mbmaxlenlen = unicode_model->mbmaxlenlen;
  to->caseup_multiply = unicode_model->caseup_multiply;
  to->casedn_multiply = unicode_model->casedn_multiply;
  to->caseinfo = unicode_model->caseinfo;
  to->pad_char = ' ';
  if (copy_ctype) to->ctype = unicode_model->ctype;
  (void)from;
}

bool copy_tables(CHARSET_INFO *to, const CHARSET_INFO *from) {
  if (from->csname && !(to->csname = pool_strdup(from->csname))) return true;
  if (from->name && !(to->name = pool_strdup(from->name))) return true;
  if (from->comment && !(to->comment = pool_strdup(from->comment))) return true;
  if (from->ctype &&
      !(to->ctype = static_cast<unsigned char *>(pool_memdup(from->ctype, VQ_CS_CTYPE_TABLE_SIZE))))
    return true;
  if (from->to_lower && !(to->to_lower = static_cast<unsigned char *>(
                              pool_memdup(from->to_lower, VQ_CS_TO_LOWER_TABLE_SIZE))))
    return true;
  if (from->to_upper && !(to->to_upper = static_cast<unsigned char *>(
                              pool_memdup(from->to_upper, VQ_CS_TO_UPPER_TABLE_SIZE))))
    return true;
  if (from->sort_order && !(to->sort_order = static_cast<unsigned char *>(
                                pool_memdup(from->sort_order, VQ_CS_SORT_ORDER_TABLE_SIZE))))
    return true;
  if (from->tab_to_uni &&
      !(to->tab_to_uni = static_cast<uint16_t *>(
            pool_memdup(from->tab_to_uni, VQ_CS_TO_UNI_TABLE_SIZE * sizeof(uint16_t)))))
    return true;
  if (from->tailoring && !(to->tailoring = pool_strdup(from->tailoring))) return true;
  return false;
}

void set_simple_flags(CHARSET_INFO *cs) {
  if (cs->sort_order) {
    const unsigned char *w = cs->sort_order;
    if (w['A'] < w['a'] && w['a'] < w['B']) or_state(cs, CS_CSSORT);
  }
  if (cs->tab_to_uni) {
    bool pure = true, nonascii = false;
    for (int i = 0; i < 256; i++) {
      if (cs->tab_to_uni[i] >= 0x80) pure = false;
      if (i < 0x80 && cs->tab_to_uni[i] != i) nonascii = true;
    }
    if (pure) or_state(cs, CS_PUREASCII);
    if (nonascii) or_state(cs, CS_NONASCII);
  }
}

void clear_scratch(CHARSET_INFO *cs) {
  cs->number = 0;
  cs->primary_number = 0;
  cs->binary_number = 0;
  cs->name = nullptr;
  cs->sort_order = nullptr;
  cs->state = 0;
}

}  // namespace

bool add_compiled_collation(CHARSET_INFO *cs) {
  if (!cs || cs->number >= VQ_ALL_CHARSETS_SIZE) return true;
  store_slot(cs->number, cs);
  if (!(load_state(cs) & CS_AVAILABLE)) or_state(cs, CS_AVAILABLE);
  return false;
}

namespace {

// Sets a name or comment of a registered record to a copy of `text`, unless
// it already reads so: a record in use by other threads is left untouched
// when a file only repeats what it says.  True when memory runs out.
bool set_text(const char **slot, const char *text) {
  if (*slot && strcmp(*slot, text) == 0) return false;
  return !(*slot = pool_strdup(text));
}

}  // namespace

int add_collation(CHARSET_INFO *cs) {
  if (!cs->name || !cs->name[0]) {
    clear_scratch(cs);
    return 0;
  }
  if (!cs->number) cs->number = collation_number_internal(cs->name);
  if (!cs->number || cs->number >= VQ_ALL_CHARSETS_SIZE) {
    clear_scratch(cs);
    return 0;
  }
  CHARSET_INFO *newcs = all_charsets[cs->number];
  if (!newcs) {
    newcs = static_cast<CHARSET_INFO *>(pool_alloc(sizeof(CHARSET_INFO)));
    if (!newcs) return 1;
    memset(static_cast<void *>(newcs), 0, sizeof(CHARSET_INFO));
    store_slot(cs->number, newcs);
  }
  if (cs->primary_number == cs->number) cs->state |= CS_PRIMARY;
  if (cs->binary_number == cs->number) cs->state |= CS_BINSORT;
  if ((load_state(newcs) | cs->state) != load_state(newcs)) or_state(newcs, cs->state);

  if (newcs->state & (CS_COMPILED | CS_READY)) {
    // A compiled record keeps its tables, and so does one already in use
    // (other threads read it without a lock); the file only names and
    // describes it.
    newcs->number = cs->number;
    if (cs->comment && set_text(&newcs->comment, cs->comment)) return 1;
    if (cs->csname && set_text(&newcs->csname, cs->csname)) return 1;
    if (set_text(&newcs->name, cs->name)) return 1;
  } else {
    newcs->number = cs->number;
    if (copy_tables(newcs, cs)) return 1;
    newcs->caseup_multiply = newcs->casedn_multiply = 1;
    newcs->levels_for_compare = newcs->levels_for_order = 1;
    const char *csname = newcs->csname ? newcs->csname : "";
    const uint32_t unicode_bits = CS_LOADED | CS_STRNXFRM | CS_UNICODE | CS_AVAILABLE;
    if (names_equal(csname, "ucs2")) {
      complete_from_file(newcs, cs, &vq_charset_ucs2_unicode_ci, false);
      or_state(newcs, unicode_bits | CS_NONASCII);
    } else if (names_equal(csname, "utf16")) {
      complete_from_file(newcs, cs, &vq_charset_utf16_unicode_ci, false);
      or_state(newcs, unicode_bits | CS_NONASCII);
    } else if (names_equal(csname, "utf32")) {
      complete_from_file(newcs, cs, &vq_charset_utf32_unicode_ci, false);
      or_state(newcs, unicode_bits | CS_NONASCII);
    } else if (names_equal(csname, "utf8") || names_equal(csname, "utf8mb3")) {
      complete_from_file(newcs, cs, &vq_charset_utf8_unicode_ci, true);
      or_state(newcs, unicode_bits);
    } else if (names_equal(csname, "utf8mb4")) {
      complete_from_file(newcs, cs, &vq_charset_utf8mb4_unicode_ci, true);
      or_state(newcs, unicode_bits);
    } else {
      newcs->coll = (newcs->state & CS_BINSORT) ? &vq_collation_8bit_bin_handler
                                                : &vq_collation_8bit_simple_ci_handler;
      newcs->cset = &vq_charset_8bit_handler;
      newcs->mbminlen = newcs->mbmaxlen = newcs->mbmaxlenlen = 1;
      newcs->strxfrm_multiply = 1;
      newcs->min_sort_char = 0;
      newcs->max_sort_char = 255;
      newcs->pad_char = ' ';
      if (newcs->csname && newcs->tab_to_uni && newcs->ctype && newcs->to_upper &&
          newcs->to_lower && newcs->number && newcs->name &&
          (newcs->sort_order || (newcs->state & CS_BINSORT)))
        or_state(newcs, CS_LOADED);
      or_state(newcs, CS_AVAILABLE);
      set_simple_flags(newcs);
    }
  }
  clear_scratch(cs);
  return 0;
}

void vq_charset_loader_init(VQ_CHARSET_LOADER *loader) {
  loader->error[0] = '\0';
  loader->once_alloc = pool_alloc;
  loader->mem_malloc = loader_malloc;
  loader->mem_realloc = loader_realloc;
  loader->mem_free = loader_free;
  loader->reporter = loader_reporter;
  loader->add_collation = add_collation;
}

const char *vq_set_thread_charsets_dir(const char *dir) {
  const char *old = thread_charsets_dir;
  thread_charsets_dir = dir;
  return old;
}

bool vq_set_thread_charset_reports_quiet(bool quiet) {
  bool old = thread_reports_quiet;
  thread_reports_quiet = quiet;
  return old;
}

char *get_charsets_dir(char *buf) {
  const char *dir = thread_charsets_dir ? thread_charsets_dir : charsets_dir;
  if (!dir || !dir[0]) dir = NUVRA_CHARSETS_DIR_DEFAULT;
  size_t len = strlen(dir);
  if (len > VQ_CHARSETS_DIR_BUFFER - 2) len = VQ_CHARSETS_DIR_BUFFER - 2;
  memcpy(buf, dir, len);
  if (!len || buf[len - 1] != '/') buf[len++] = '/';
  buf[len] = '\0';
  return buf;
}

unsigned int get_charset_number(const char *name, unsigned int cs_flags) {
  init_available_charsets();
  std::shared_lock<std::shared_mutex> scan(THR_LOCK_charset);
  unsigned int id = charset_number_internal(name, cs_flags);
  if (!id && names_equal(name, "utf8mb3")) id = charset_number_internal("utf8", cs_flags);
  return id;
}

unsigned int get_collation_number(const char *name) {
  init_available_charsets();
  std::shared_lock<std::shared_mutex> scan(THR_LOCK_charset);
  unsigned int id = collation_number_internal(name);
  if (id) return id;
  static const char alias_prefix[] = "utf8mb3_";
  const size_t plen = sizeof alias_prefix - 1;
  if (strlen(name) >= plen) {
    std::string head(name, plen);
    if (names_equal(head.c_str(), alias_prefix)) {
      std::string alias = "utf8_";
      alias += name + plen;
      if (alias.size() > 63) alias.resize(63);
      return collation_number_internal(alias.c_str());
    }
  }
  return 0;
}

const char *get_charset_name(unsigned int number) {
  init_available_charsets();
  std::shared_lock<std::shared_mutex> scan(THR_LOCK_charset);
  if (number < VQ_ALL_CHARSETS_SIZE) {
    CHARSET_INFO *cs = all_charsets[number];
    if (cs && cs->number == number && cs->name) return cs->name;
  }
  return "?";
}

namespace {

// The collation `number` made ready for use, or null when there is none
// (0 is "not found" from the name look-ups).
CHARSET_INFO *charset_by_number(unsigned int number, int flags) {
  if (!number || number >= VQ_ALL_CHARSETS_SIZE) return nullptr;
  VQ_CHARSET_LOADER loader;
  vq_charset_loader_init(&loader);
  return get_internal_charset(&loader, number, flags);
}

}  // namespace

CHARSET_INFO *get_charset(unsigned int number, int flags) {
  if (default_charset_info && number == default_charset_info->number)
    return default_charset_info;
  init_available_charsets();
  CHARSET_INFO *cs = charset_by_number(number, flags);
  if (!cs && (flags & VQ_REPORT_ERRORS)) {
    char name[16];
    snprintf(name, sizeof name, "#%u", number);
    report_unknown_charset(name);
  }
  return cs;
}

CHARSET_INFO *get_charset_by_name(const char *name, int flags) {
  init_available_charsets();
  CHARSET_INFO *cs = charset_by_number(get_collation_number(name), flags);
  if (!cs && (flags & VQ_REPORT_ERRORS)) report_unknown_collation(name);
  return cs;
}

CHARSET_INFO *get_charset_by_csname(const char *name, unsigned int cs_flags, int flags) {
  init_available_charsets();
  CHARSET_INFO *cs = charset_by_number(get_charset_number(name, cs_flags), flags);
  if (!cs && (flags & VQ_REPORT_ERRORS)) report_unknown_charset(name);
  return cs;
}

bool vq_charset_same(const CHARSET_INFO *a, const CHARSET_INFO *b) {
  return a == b || (a->csname && b->csname && strcmp(a->csname, b->csname) == 0);
}

void free_charsets(void) { charsets_initialized.store(false, std::memory_order_release); }
