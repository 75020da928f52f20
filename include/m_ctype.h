// Character sets and collations: the CHARSET_INFO record, its two operation
// tables, the registry of known collations and SQL string escaping.
//
// Every piece of text the client handles is tagged with one CHARSET_INFO
// record (one per collation).  Records are owned by the registry and live for
// the whole process; callers keep plain pointers to them and never free them.
// All operations are called through the record:
//   cs->cset->ismbchar(cs, p, end), cs->coll->strcasecmp(cs, a, b), ...
// The macros at the end of this file are the usual shorthand for that.

#ifndef NUVRA_M_CTYPE_H
#define NUVRA_M_CTYPE_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Basic types and limits

// A Unicode code point (or, for the binary set, a byte value).
typedef unsigned long vq_wc_t;

// Highest collation number + 1: the registry table has this many slots.
#define VQ_ALL_CHARSETS_SIZE 2048
#define VQ_CS_NAME_SIZE 32
#define VQ_CS_CTYPE_TABLE_SIZE 257
#define VQ_CS_TO_LOWER_TABLE_SIZE 256
#define VQ_CS_TO_UPPER_TABLE_SIZE 256
#define VQ_CS_SORT_ORDER_TABLE_SIZE 256
#define VQ_CS_TO_UNI_TABLE_SIZE 256
// Size of the buffer get_charsets_dir() writes into.
#define VQ_CHARSETS_DIR_BUFFER 512
// Longest character of any known set, in bytes.
#define VQ_MBMAXLEN 6

// Results of mb_wc / wc_mb that are not a length.  A truncated character
// answers VQ_CS_TOOSMALLn where n is the character's full length (an empty
// input or output answers VQ_CS_TOOSMALL).
#define VQ_CS_ILSEQ 0          // invalid byte sequence / code not representable
#define VQ_CS_TOOSMALL (-101)  // nothing at all to read / no room at all
#define VQ_CS_TOOSMALL2 (-102) // a two-byte character is cut
#define VQ_CS_TOOSMALL3 (-103) // a three-byte character is cut
#define VQ_CS_TOOSMALL4 (-104) // a four-byte character is cut
#define VQ_CS_TOOSMALLN(n) (-100 - (n))

// Returned by the escaping calls on overflow (all bits set).
#define VQ_ESCAPE_OVERFLOW ((size_t)-1)

// ---------------------------------------------------------------------------
// State bits of CHARSET_INFO::state

#define CS_COMPILED 0x1     // compiled into the program
#define CS_CONFIG_UNUSED 0x2
#define CS_INDEX_UNUSED 0x4
#define CS_LOADED 0x8       // the record's tables are present
#define CS_BINSORT 0x10     // binary collation of its set
#define CS_PRIMARY 0x20     // default collation of its set
#define CS_STRNXFRM 0x40    // carried, not interpreted
#define CS_UNICODE 0x80     // Unicode-based set
#define CS_READY 0x100      // handler initialisation has run
#define CS_AVAILABLE 0x200  // usable: compiled in, or fully described by a file
#define CS_CSSORT 0x400     // case-sensitive sort order
#define CS_HIDDEN 0x800
#define CS_PUREASCII 0x1000 // all 256 codes map to ASCII
#define CS_NONASCII 0x2000  // codes 0..127 do not all map to themselves
#define CS_SUPPLEMENT 0x4000

// ---------------------------------------------------------------------------
// Character classes stored in CHARSET_INFO::ctype (indexed by byte + 1).

#define VQ_CT_U 01     // upper-case letter
#define VQ_CT_L 02     // lower-case letter
#define VQ_CT_NMR 04   // digit
#define VQ_CT_SPC 010  // space
#define VQ_CT_PNT 020  // punctuation
#define VQ_CT_CTR 040  // control
#define VQ_CT_B 0100   // blank
#define VQ_CT_X 0200   // hexadecimal digit

// ---------------------------------------------------------------------------
// Lookup flags

// Ask a failed lookup to be reported through the system layer's error
// routine.  (Same value as the system layer's "write message on error".)
#ifndef VQ_REPORT_ERRORS
#define VQ_REPORT_ERRORS 16
#endif

// System-layer error numbers used for failed lookups.
#define VQ_EE_UNKNOWN_CHARSET 22
#define VQ_EE_UNKNOWN_COLLATION 28

// Flags for strnxfrm (carried; this program never builds sort keys).
#define VQ_STRXFRM_PAD_WITH_SPACE 0x40
#define VQ_STRXFRM_PAD_TO_MAXLEN 0x80

// Hash seed values used by the system layer's name tables with hash_sort.
#define VQ_HASH_NR1_START 1
#define VQ_HASH_NR2_START 4

// ---------------------------------------------------------------------------
// Records

typedef struct charset_info_st CHARSET_INFO;
struct VQ_CHARSET_HANDLER;
struct VQ_COLLATION_HANDLER;

// Unicode case table: 256 pages of 256 characters.
struct VQ_UNICASE_CHARACTER {
  uint32_t toupper;
  uint32_t tolower;
  uint32_t sort;  // weight used by the general collations
};
struct VQ_UNICASE_INFO {
  vq_wc_t maxchar;                             // highest code point covered
  const VQ_UNICASE_CHARACTER *const *page;     // 256 pages, null = unmapped
};

// Unicode-to-byte map of a single-byte set: one entry per range of code
// points, terminated by an entry with tab == nullptr.
struct VQ_UNI_IDX {
  uint16_t from;
  uint16_t to;
  const unsigned char *tab;
};

// Weight data of a rule-based Unicode collation (opaque outside strings/).
struct VQ_UCA_INFO;

// A match reported by instr(): byte offsets of the start and the end of the
// match, and its length in characters.
struct vq_match_t {
  unsigned int beg;
  unsigned int end;
  unsigned int mb_len;
};

// Warning/error sink of the description-file reader.  Levels are the system
// layer's: 0 error, 1 warning, 2 information.
typedef void (*vq_charset_reporter_t)(int level, const char *format, ...);

// Operations the description-file reader calls back into the registry.
struct vq_charset_loader_st {
  char error[128];  // the reader's error text (zero-terminated)
  // Memory that lives as long as the process (registry tables); null = out of memory.
  void *(*once_alloc)(size_t size);
  void *(*mem_malloc)(size_t size);
  void *(*mem_realloc)(void *ptr, size_t size);
  void (*mem_free)(void *ptr);
  vq_charset_reporter_t reporter;
  // Registers or completes the collation described by the scratch record
  // (the registry's add_collation); 0, or 1 when memory runs out.
  int (*add_collation)(CHARSET_INFO *cs);
};
typedef struct vq_charset_loader_st VQ_CHARSET_LOADER;

// One record per collation.  Fields in this order; see the registry for the
// meaning of each.  Strings and tables are owned by the registry.
struct charset_info_st {
  uint32_t number = 0;          // collation number, 1..2047
  uint32_t primary_number = 0;  // while loading: the set's default collation
  uint32_t binary_number = 0;   // while loading: the set's binary collation
  uint32_t state = 0;           // CS_* bits
  const char *csname = nullptr;       // character-set name ("utf8")
  const char *name = nullptr;         // collation name ("utf8_general_ci")
  const char *comment = nullptr;
  const char *tailoring = nullptr;    // rules text of rule-based collations, or null
  const unsigned char *ctype = nullptr;       // 257 bytes, indexed by byte + 1
  const unsigned char *to_lower = nullptr;    // 256 bytes
  const unsigned char *to_upper = nullptr;    // 256 bytes
  const unsigned char *sort_order = nullptr;  // 256 bytes
  VQ_UCA_INFO *uca = nullptr;
  const uint16_t *tab_to_uni = nullptr;       // 256 entries
  const VQ_UNI_IDX *tab_from_uni = nullptr;
  const VQ_UNICASE_INFO *caseinfo = nullptr;
  unsigned char *state_maps = nullptr;        // tokeniser maps; left empty here
  unsigned char *ident_map = nullptr;
  uint32_t strxfrm_multiply = 0;
  unsigned char caseup_multiply = 0;
  unsigned char casedn_multiply = 0;
  uint32_t mbminlen = 0;
  uint32_t mbmaxlen = 0;
  uint32_t mbmaxlenlen = 0;             // 2 for gb18030, else 1
  vq_wc_t min_sort_char = 0;
  vq_wc_t max_sort_char = 0;
  unsigned char pad_char = 0;
  bool escape_with_backslash_is_dangerous = false;
  unsigned char levels_for_compare = 0;
  unsigned char levels_for_order = 0;
  const VQ_CHARSET_HANDLER *cset = nullptr;
  const VQ_COLLATION_HANDLER *coll = nullptr;
};

// Character-set operations, in slot order.  "s..e" is a byte range; every
// operation reads only inside it.
struct VQ_CHARSET_HANDLER {
  // Prepares the set's tables; false on success, true on failure.  Null for
  // compiled sets that need nothing.
  bool (*init)(CHARSET_INFO *cs, VQ_CHARSET_LOADER *loader);
  // Length (>= 2) of the valid multi-byte character at p (p < e), else 0.
  // Null for single-byte sets: that is how a set is known to be multi-byte.
  unsigned int (*ismbchar)(const CHARSET_INFO *cs, const char *p, const char *e);
  // Length announced by a first byte c (gb18030: or by the first two bytes
  // as c = b0 * 256 + b1); 0 when c cannot start a character of known length.
  unsigned int (*mbcharlen)(const CHARSET_INFO *cs, unsigned int c);
  // Characters in b..e; an invalid byte counts as one character.
  size_t (*numchars)(const CHARSET_INFO *cs, const char *b, const char *e);
  // Byte offset of character number pos; e - b + 2 when there are fewer.
  size_t (*charpos)(const CHARSET_INFO *cs, const char *b, const char *e, size_t pos);
  // Bytes of the longest well-formed prefix of at most nchars characters;
  // *error = 1 when stopped by a bad or incomplete sequence, else 0.
  size_t (*well_formed_len)(const CHARSET_INFO *cs, const char *b, const char *e,
                            size_t nchars, int *error);
  // Length without trailing spaces.
  size_t (*lengthsp)(const CHARSET_INFO *cs, const char *ptr, size_t length);
  // Display width in cells.
  size_t (*numcells)(const CHARSET_INFO *cs, const char *b, const char *e);
  // Decodes one character: its byte length; VQ_CS_ILSEQ for an invalid
  // sequence; VQ_CS_TOOSMALLn when the n-byte character is cut short.
  int (*mb_wc)(const CHARSET_INFO *cs, vq_wc_t *wc, const unsigned char *s,
               const unsigned char *e);
  // Encodes wc into s..e: its byte length; VQ_CS_ILSEQ if not representable;
  // VQ_CS_TOOSMALLn when the n bytes do not fit.
  int (*wc_mb)(const CHARSET_INFO *cs, vq_wc_t wc, unsigned char *s, unsigned char *e);
  // Character class (VQ_CT_* bits) of the character at s into *ctype; answers
  // the character's byte length as mb_wc does.
  int (*ctype)(const CHARSET_INFO *cs, int *ctype, const unsigned char *s,
               const unsigned char *e);
  // Case-convert a zero-terminated string in place; answers its new length.
  size_t (*caseup_str)(const CHARSET_INFO *cs, char *str);
  size_t (*casedn_str)(const CHARSET_INFO *cs, char *str);
  // Case-convert src..src+srclen into dst (dstlen bytes); answers the bytes
  // written.  dst may equal src when caseup_multiply/casedn_multiply is 1.
  size_t (*caseup)(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst, size_t dstlen);
  size_t (*casedn)(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst, size_t dstlen);
  // Formatted output in the set's encoding (at most n bytes, terminated when
  // room); answers the bytes written without the terminator.
  size_t (*snprintf)(const CHARSET_INFO *cs, char *to, size_t n, const char *fmt, ...);
  // Number to text (radix 10, or -10 for signed); answers the length.
  size_t (*long10_to_str)(const CHARSET_INFO *cs, char *to, size_t n, int radix, long int val);
  size_t (*longlong10_to_str)(const CHARSET_INFO *cs, char *to, size_t n, int radix,
                              long long val);
  // Fills len bytes with the character fill.
  void (*fill)(const CHARSET_INFO *cs, char *to, size_t len, int fill);
  // Text to number; *err = 0 or an errno value; *end = first byte not used.
  long (*strntol)(const CHARSET_INFO *cs, const char *s, size_t l, int base, char **end,
                  int *err);
  unsigned long (*strntoul)(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                            char **end, int *err);
  long long (*strntoll)(const CHARSET_INFO *cs, const char *s, size_t l, int base, char **end,
                        int *err);
  unsigned long long (*strntoull)(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                                  char **end, int *err);
  double (*strntod)(const CHARSET_INFO *cs, const char *s, size_t l, char **end, int *err);
  // *endptr is the end of the input on entry and the first unused byte on exit.
  long long (*strtoll10)(const CHARSET_INFO *cs, const char *nptr, char **endptr, int *error);
  unsigned long long (*strntoull10rnd)(const CHARSET_INFO *cs, const char *str, size_t length,
                                       int unsigned_fl, char **endptr, int *error);
  // Skips spaces (sequence_type VQ_SEQ_SPACES); answers the bytes skipped.
  size_t (*scan)(const CHARSET_INFO *cs, const char *b, const char *e, int sequence_type);
};

#define VQ_SEQ_INTTAIL 1
#define VQ_SEQ_SPACES 2

// Collation operations, in slot order.
struct VQ_COLLATION_HANDLER {
  // Prepares collation tables; false on success, true on failure.
  bool (*init)(CHARSET_INFO *cs, VQ_CHARSET_LOADER *loader);
  // Compares a and b: negative, 0, positive.  With b_is_prefix, a is cut to
  // b's length before the final length comparison.
  int (*strnncoll)(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                   const unsigned char *b, size_t blen, bool b_is_prefix);
  // Compares ignoring trailing spaces.
  int (*strnncollsp)(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                     const unsigned char *b, size_t blen);
  // Sort key of src into dst (at most dstlen bytes, nweights characters);
  // answers the key length.
  size_t (*strnxfrm)(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                     unsigned int nweights, const unsigned char *src, size_t srclen,
                     unsigned int flags);
  size_t (*strnxfrmlen)(const CHARSET_INFO *cs, size_t len);
  // Bounds of the strings a LIKE pattern can match; false on success.
  bool (*like_range)(const CHARSET_INFO *cs, const char *s, size_t s_length, char w_prefix,
                     char w_one, char w_many, size_t res_length, char *min_str,
                     char *max_str, size_t *min_length, size_t *max_length);
  // LIKE-style match of str against wildstr: 0 match, 1 no match, -1 no
  // match and no longer string could match.
  int (*wildcmp)(const CHARSET_INFO *cs, const char *str, const char *str_end,
                 const char *wildstr, const char *wildend, int escape, int w_one,
                 int w_many);
  // Compares two zero-terminated strings ignoring case.  Null for rule-based
  // Unicode collations.
  int (*strcasecmp)(const CHARSET_INFO *cs, const char *a, const char *b);
  // Finds s in b.  0 not found; 1 empty pattern (match at 0); 2 found.  When
  // nmatch > 0, match[0] receives the match (and match[1] the one after it
  // when nmatch > 1: beg = end = offset of its end).
  unsigned int (*instr)(const CHARSET_INFO *cs, const char *b, size_t b_length,
                        const char *s, size_t s_length, vq_match_t *match,
                        unsigned int nmatch);
  // Folds key into the running hash numbers *nr1, *nr2 (start values
  // VQ_HASH_NR1_START, VQ_HASH_NR2_START; the hash is the low 32 bits of *nr1).
  void (*hash_sort)(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                    unsigned long *nr1, unsigned long *nr2);
  bool (*propagate)(const CHARSET_INFO *cs, const unsigned char *str, size_t len);
};

// ---------------------------------------------------------------------------
// Well-known compiled records (always present; no lookup needed).

extern CHARSET_INFO vq_charset_latin1;              // latin1_swedish_ci (8)
extern CHARSET_INFO vq_charset_latin1_bin;          // latin1_bin (47)
extern CHARSET_INFO vq_charset_latin1_german2_ci;   // latin1_german2_ci (31)
extern CHARSET_INFO vq_charset_bin;                 // binary (63)
extern CHARSET_INFO vq_charset_utf8_general_ci;     // utf8_general_ci (33)
extern CHARSET_INFO vq_charset_utf8_bin;            // utf8_bin (83)
extern CHARSET_INFO vq_charset_utf8_unicode_ci;     // utf8_unicode_ci (192)
extern CHARSET_INFO vq_charset_utf8mb4_general_ci;  // utf8mb4_general_ci (45)
extern CHARSET_INFO vq_charset_utf8mb4_bin;         // utf8mb4_bin (46)
extern CHARSET_INFO vq_charset_utf8mb4_unicode_ci;  // utf8mb4_unicode_ci (224)

// Shared handler tables (for records built by the description-file reader).
extern const VQ_CHARSET_HANDLER vq_charset_8bit_handler;
extern const VQ_COLLATION_HANDLER vq_collation_8bit_simple_ci_handler;
extern const VQ_COLLATION_HANDLER vq_collation_8bit_bin_handler;

// Latin-1 case-insensitive comparison and hash, usable without a record
// lookup (the system layer's name tables use them with &vq_charset_latin1).
int vq_strnncoll_simple(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                        const unsigned char *b, size_t blen, bool b_is_prefix);
void vq_hash_sort_simple(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                         unsigned long *nr1, unsigned long *nr2);
int vq_strcasecmp_8bit(const CHARSET_INFO *cs, const char *a, const char *b);

// ---------------------------------------------------------------------------
// Registry
//
// Threads: the look-ups below may be called from any number of threads at
// once.  The table is filled once, by the first look-up; a record described
// by a file is completed and made ready under a lock the first time it is
// asked for, and a ready record is never changed again, so the records the
// look-ups answer may be used without a lock.  The process-wide settings
// (charsets_dir, default_charset_info, vq_charset_error_reporter) are set
// before other threads start and then only read; free_charsets() and direct
// calls of add_compiled_collation/add_collation/vq_read_charset_file are
// for a single thread (start-up, shut-down, tests).

// Collation number -> record (null = unused).  Filled on the first lookup.
extern CHARSET_INFO *all_charsets[VQ_ALL_CHARSETS_SIZE];
// The system layer's default set; initially &vq_charset_latin1.
extern CHARSET_INFO *default_charset_info;
// Directory given by the user (--character-sets-dir), or null.  The string
// is not copied: it must stay valid while set.  Set it before other threads
// start; a caller that needs another directory for its own look-ups uses
// vq_set_thread_charsets_dir.
extern const char *charsets_dir;
// Receives the description-file reader's warnings; does nothing by default.
extern vq_charset_reporter_t vq_charset_error_reporter;

// Makes `dir` (not copied; null: charsets_dir again) the directory of the
// calling thread's look-ups, and answers the one it replaces, so that a
// caller can restore it.  Other threads are not affected.
const char *vq_set_thread_charsets_dir(const char *dir);

// With quiet true, the calling thread's look-ups that fail report nothing,
// whatever VQ_REPORT_ERRORS asks; false restores the reports. Answers the
// setting it replaces. For a thread that repeats what another one has
// reported already (a second connection with the same settings, whose
// session state names the same unknown set). Other threads are not affected.
bool vq_set_thread_charset_reports_quiet(bool quiet);

// The record of set `name`'s collation having one of the `cs_flags` state
// bits (callers pass CS_PRIMARY), loaded and ready; null if unknown.  Names
// compare without regard to case; "utf8mb3" stands for "utf8".  With
// VQ_REPORT_ERRORS in `flags` a failure is reported (error 22).
CHARSET_INFO *get_charset_by_csname(const char *name, unsigned int cs_flags, int flags);
// The record of collation `name`, ready; null if unknown ("utf8mb3_x" stands
// for "utf8_x").  VQ_REPORT_ERRORS reports a failure (error 28).
CHARSET_INFO *get_charset_by_name(const char *name, int flags);
// The record of collation number `number`, ready; null if unknown or >= 2048.
// VQ_REPORT_ERRORS reports a failure (error 22, set named "#<number>").
CHARSET_INFO *get_charset(unsigned int number, int flags);
// Collation number of set `name` with one of `cs_flags`, or 0.
unsigned int get_charset_number(const char *name, unsigned int cs_flags);
// Collation number of collation `name`, or 0.
unsigned int get_collation_number(const char *name);
// Collation name of `number`, or "?".  The result lives for the process.
const char *get_charset_name(unsigned int number);
// True when a and b are the same record or have the same csname.
bool vq_charset_same(const CHARSET_INFO *a, const CHARSET_INFO *b);
// Writes the character-sets directory (the calling thread's, else
// charsets_dir, else the compiled-in one), ending with "/", into buf (at
// least VQ_CHARSETS_DIR_BUFFER bytes); answers buf.
char *get_charsets_dir(char *buf);
// Places a compiled record in the table and marks it CS_AVAILABLE; false on
// success.
bool add_compiled_collation(CHARSET_INFO *cs);
// Registers or completes the collation described by a scratch record filled
// by the description-file reader; 0, or 1 when memory runs out.  The scratch
// record's number, primary/binary numbers, name, sort order and state are
// cleared afterwards.
int add_collation(CHARSET_INFO *cs);
// Forces a new initialisation on the next lookup; no other thread may be
// using the registry.
void free_charsets(void);
// Fills a loader with the registry's allocation, reporting and add_collation
// operations.
void vq_charset_loader_init(VQ_CHARSET_LOADER *loader);

// Reads and parses one description file (Index.xml or "<csname>.xml"),
// registering each collation it describes through loader->add_collation.
// Answers 0 when the file was read and parsed, 1 otherwise.  Implemented by
// the description-file reader (strings/ctype.cc).
int vq_read_charset_file(VQ_CHARSET_LOADER *loader, const char *filename, int flags);

// Length of the character at p..e as vq_mbcharlen would answer, asking with
// two bytes when one is not enough (gb18030).
unsigned int vq_mbcharlen_ptr(const CHARSET_INFO *cs, const char *p, const char *e);

// ---------------------------------------------------------------------------
// SQL string escaping
//
// Both calls read `length` bytes at `from` (zero bytes allowed) and write into
// `to`, which they always terminate with a zero byte.  `to_length` is the
// output capacity including the terminator; 0 means the caller guarantees
// 2 * length + 1 bytes.  They answer the bytes written without the
// terminator, or VQ_ESCAPE_OVERFLOW when the output is too small (then `to`
// holds the escaped prefix, terminated).  Multi-byte characters of `cs` are
// copied whole.

// Backslash before NUL, LF, CR, ^Z, double quote, single quote, backslash.
size_t escape_string_for_nuvra(const CHARSET_INFO *cs, char *to, size_t to_length,
                               const char *from, size_t length);
// Doubles `quote` and copies everything else.
size_t escape_quotes_for_nuvra(const CHARSET_INFO *cs, char *to, size_t to_length,
                               const char *from, size_t length, char quote);

// ---------------------------------------------------------------------------
// Convenience macros

#define vq_ctype_of(cs, c) (((cs)->ctype + 1)[(unsigned char)(c)])
#define vq_isascii(c) (!((c) & ~0177))
#define vq_toupper(cs, c) ((cs)->to_upper[(unsigned char)(c)])
#define vq_tolower(cs, c) ((cs)->to_lower[(unsigned char)(c)])
#define vq_sort_order(cs, c) ((cs)->sort_order[(unsigned char)(c)])
#define vq_isalpha(cs, c) ((vq_ctype_of(cs, c) & (VQ_CT_U | VQ_CT_L)) != 0)
#define vq_isupper(cs, c) ((vq_ctype_of(cs, c) & VQ_CT_U) != 0)
#define vq_islower(cs, c) ((vq_ctype_of(cs, c) & VQ_CT_L) != 0)
#define vq_isdigit(cs, c) ((vq_ctype_of(cs, c) & VQ_CT_NMR) != 0)
#define vq_isxdigit(cs, c) ((vq_ctype_of(cs, c) & VQ_CT_X) != 0)
#define vq_isalnum(cs, c) ((vq_ctype_of(cs, c) & (VQ_CT_U | VQ_CT_L | VQ_CT_NMR)) != 0)
#define vq_isspace(cs, c) ((vq_ctype_of(cs, c) & VQ_CT_SPC) != 0)
#define vq_ispunct(cs, c) ((vq_ctype_of(cs, c) & VQ_CT_PNT) != 0)
#define vq_isprint(cs, c) \
  ((vq_ctype_of(cs, c) & (VQ_CT_PNT | VQ_CT_U | VQ_CT_L | VQ_CT_NMR | VQ_CT_B)) != 0)
#define vq_isgraph(cs, c) \
  ((vq_ctype_of(cs, c) & (VQ_CT_PNT | VQ_CT_U | VQ_CT_L | VQ_CT_NMR)) != 0)
#define vq_iscntrl(cs, c) ((vq_ctype_of(cs, c) & VQ_CT_CTR) != 0)
// Letter, digit or underscore.
#define vq_isvar(cs, c) (vq_isalnum(cs, c) || (c) == '_')
#define vq_isvar_start(cs, c) (vq_isalpha(cs, c) || (c) == '_')

#define use_mb(cs) ((cs)->cset->ismbchar != nullptr)
#define vq_ismbchar(cs, p, e) ((cs)->cset->ismbchar((cs), (p), (e)))
#define vq_mbcharlen(cs, c) ((cs)->cset->mbcharlen((cs), (c)))
#define vq_mbmaxlenlen(cs) ((cs)->mbmaxlenlen)
#define vq_mbminlen(cs) ((cs)->mbminlen)
#define vq_mbmaxlen(cs) ((cs)->mbmaxlen)
#define vq_binary_compare(cs) (((cs)->state & CS_BINSORT) != 0)
#define vq_charpos(cs, b, e, n) ((cs)->cset->charpos((cs), (const char *)(b), (const char *)(e), (n)))
#define vq_numchars(cs, b, e) ((cs)->cset->numchars((cs), (const char *)(b), (const char *)(e)))

#define vq_strcasecmp(cs, a, b) ((cs)->coll->strcasecmp((cs), (a), (b)))
#define vq_strnncoll(cs, a, alen, b, blen) \
  ((cs)->coll->strnncoll((cs), (a), (alen), (b), (blen), false))
#define vq_strnncollsp(cs, a, alen, b, blen) \
  ((cs)->coll->strnncollsp((cs), (a), (alen), (b), (blen)))
#define vq_caseup_str(cs, s) ((cs)->cset->caseup_str((cs), (s)))
#define vq_casedn_str(cs, s) ((cs)->cset->casedn_str((cs), (s)))
#define vq_like_range(cs, s, sl, wp, wo, wm, rl, mn, mx, mnl, mxl) \
  ((cs)->coll->like_range((cs), (s), (sl), (wp), (wo), (wm), (rl), (mn), (mx), (mnl), (mxl)))
#define vq_wildcmp(cs, s, se, w, we, esc, one, many) \
  ((cs)->coll->wildcmp((cs), (s), (se), (w), (we), (esc), (one), (many)))

#endif  // NUVRA_M_CTYPE_H
