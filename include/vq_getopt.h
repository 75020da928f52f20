#ifndef VQ_GETOPT_H
#define VQ_GETOPT_H

// The option engine (parsing an argument vector against a table of option
// records) and the option-file layer (gathering options from option files in
// front of the command line).
//
// The option engine is single-threaded (it keeps process-wide state): a
// program parses its options before it starts threads.  The option-file
// readers (vq_load_defaults, vq_search_option_files, and with them the
// login-path file) take a process-wide lock, because a connection that reads
// client settings of its own may do so in any thread; the settings they
// leave behind (vq_defaults_file, vq_defaults_group_suffix, vq_login_path,
// ...) are process-wide.

#include <cstdio>

#include "typelib.h"
#include "vq_sys.h"

// ===========================================================================
// Option engine
// ===========================================================================

// Type codes, in the low 7 bits of vq_option::var_type.
#define VAR_NO_ARG 1     // no variable; the callback does the work
#define VAR_BOOL 2       // bool (one byte)
#define VAR_INT 3        // int32
#define VAR_UINT 4       // uint32
#define VAR_LONG 5       // int64 (long)
#define VAR_ULONG 6      // uint64 (unsigned long)
#define VAR_LL 7         // int64 (long long)
#define VAR_ULL 8        // uint64 (unsigned long long)
#define VAR_STR 9        // char *, points into the argument itself
#define VAR_STR_ALLOC 10 // char *, an owned copy (released by vq_cleanup_options)
#define VAR_DISABLED 11  // using the option is an error
#define VAR_ENUM 12      // ulong, index into typelib
#define VAR_SET 13       // ulonglong, bit set over typelib
#define VAR_DOUBLE 14    // double
#define VAR_FLAGSET 15   // ulonglong, bit set over typelib ending in "default"
#define VAR_PASSWORD 16  // char * like VAR_STR; command-line use warns
#define VAR_TYPE_MASK 127
#define VAR_ASK_ADDR 128 // the variable's address comes from getopt_get_addr

enum get_opt_arg_type { NO_ARG = 0, OPT_ARG = 1, REQUIRED_ARG = 2 };

enum enum_special_opt {
  OPT_SKIP = 0,
  OPT_DISABLE = 1,
  OPT_ENABLE = 2,
  OPT_MAXIMUM = 3,
  OPT_LOOSE = 4
};

// One option. A table is an array of these ended by a record whose name is
// null. The double type keeps def_value/min_value/max_value as bit patterns
// (getopt_double2ulonglong).
struct vq_option {
  const char *name;        // long name without "--"; null ends the table
  int id;                  // short letter when 0 < id < 256; else a callback code
  const char *comment;     // help text, or null
  void *value;             // the variable, or null (callback-only option)
  void *u_max_value;       // where a --maximum- value goes, or null
  TYPELIB *typelib;        // names for VAR_ENUM, VAR_SET, VAR_FLAGSET
  unsigned long var_type;  // VAR_* code, possibly or-ed with VAR_ASK_ADDR
  enum get_opt_arg_type arg_type;
  longlong def_value;      // default
  longlong min_value;      // lower limit
  ulonglong max_value;     // upper limit, 0 for none
  longlong sub_size;       // not used by the engine
  long block_size;         // values are rounded down to a multiple; 0/1 none
  void *app_type;          // for the application
};

// Called after each option's value has been stored. `argument` is the value
// text, null when none was given, or one of the marker objects
// enabled_vq_option / disabled_vq_option (compare pointers). Returning true
// means failure and stops the parse.
typedef bool (*vq_get_one_option)(int optid, const struct vq_option *opt,
                                  char *argument);

// Address hook for VAR_ASK_ADDR options: returns the variable for the key
// name (the "key." prefix of a long option, empty when none). A non-zero
// *error is returned by the parse as it is.
typedef void *(*vq_getopt_value)(const char *key, size_t length,
                                 const struct vq_option *option, int *error);

// Message routine: receives every engine and option-file message with its
// level; the format and arguments are printf-style, without a line end.
typedef void (*vq_error_reporter)(enum loglevel level, const char *format, ...);

// Process-wide engine settings.
extern vq_error_reporter vq_getopt_error_reporter;  // default vq_message_local
extern bool vq_getopt_print_errors;  // true: print the parse errors
extern bool vq_getopt_skip_unknown;  // true: keep unknown options as arguments
extern vq_getopt_value getopt_get_addr;  // set by vq_getopt_register_get_addr

// Marker arguments "1" and "0": the callback is given these very objects for
// a boolean set on / off and for --enable-/--skip-/--disable- forms.
extern char enabled_vq_option[];
extern char disabled_vq_option[];

// "skip", "disable", "enable", "maximum", "loose" and their lengths, indexed
// by enum_special_opt.
extern const char *special_opt_prefix[];
extern const size_t special_opt_prefix_lengths[];

// Parses *argv against `longopts`: stores every default, then every option
// found, calling `get_one_option` (may be null) after each. On entry
// (*argv)[0] is the program name. On success *argv points past it to the
// kept arguments (plain ones, and unknown options when kept) followed by a
// null entry, and *argc is their number; the kept entries are the original
// strings. Returns 0 or an error code (1 callback failed, 2 unknown option,
// 3 ambiguous enumerated value, 4 value given to an option that takes none,
// 5 value missing or empty, 7 unknown option with a value, 8 out of memory,
// 9 bad number, 10 --maximum- not allowed, 12 disabled option, 13 callback
// failed for a boolean or invalid enumerated/set value, or the hook's code).
// String variables of VAR_STR/VAR_PASSWORD point into *argv, which must
// outlive them.
int handle_options(int *argc, char ***argv, const struct vq_option *longopts,
                   vq_get_one_option get_one_option);

// As handle_options; additionally, a plain argument equal to an entry of the
// null-terminated `command_list` ends the parse there (it and every later
// argument are kept unchanged), and with `ignore_unknown_option` an unknown
// long option without a value is dropped instead of failing.
int vq_handle_options(int *argc, char ***argv, const struct vq_option *longopts,
                      vq_get_one_option get_one_option,
                      const char **command_list, bool ignore_unknown_option);

void vq_getopt_register_get_addr(vq_getopt_value func_addr);

// Help text of the table to standard output.
void vq_print_help(const struct vq_option *options);
// "Variables (--variable-name=value)" list of the current values, to
// standard output or to `file`.
void vq_print_variables(const struct vq_option *options);
void vq_print_variables_ex(const struct vq_option *options, FILE *file);

// Frees every VAR_STR_ALLOC value (and its u_max_value) and sets it to null.
// Only texts the engine copied itself are freed; a variable the program set
// to a text of its own is just cleared.
void vq_cleanup_options(const struct vq_option *options);

// Limits of `optp` applied to `num`. With `fix` non-null, *fix tells
// whether the value changed and nothing is printed; otherwise an adjusted
// value is reported with a warning.
longlong getopt_ll_limit_value(longlong num, const struct vq_option *optp,
                               bool *fix);
ulonglong getopt_ull_limit_value(ulonglong num, const struct vq_option *optp,
                                 bool *fix);
double getopt_double_limit_value(const struct vq_option *optp, bool *fix,
                                 double num);

// Largest value of an integer type code (VAR_INT ...), 0 for other codes.
ulonglong max_of_int_range(int var_type);

// Bit-pattern conversions for the double fields of vq_option.
ulonglong getopt_double2ulonglong(double v);
double getopt_ulonglong2double(ulonglong v);

// "true"/"on"/"1" and "false"/"off"/"0" without regard to case; anything
// else gives false with *error set.
bool get_bool_argument(const char *argument, bool *error);

// "Using a password on the command line interface can be insecure." as a
// warning, at most once per process.
void print_cmdline_password_warning();

// ===========================================================================
// Option files
// ===========================================================================

// Process-wide option-file state. The two file names are fixed by the
// first load of the process; suffix and login path are taken anew by each
// load. Strings are owned by the layer.
extern const char *vq_defaults_file;        // --defaults-file, absolute
extern const char *vq_defaults_extra_file;  // --defaults-extra-file, absolute
extern const char *vq_defaults_group_suffix;  // --defaults-group-suffix or env
extern const char *vq_login_path;           // --login-path
extern bool defaults_already_read;
extern bool vq_defaults_read_login_file;    // default true
extern bool vq_getopt_use_args_separator;   // default false

// The separator entry "----args-separator----" put between file options and
// command-line arguments; recognized by identity only.
extern const char args_separator[];
bool vq_getopt_is_args_separator(const char *arg);

// The option-file extensions (".cnf"), null-terminated.
extern const char *f_extensions[];

// The directory list of the last load_defaults (null-terminated, at most 6
// entries; "" stands for the extra file). Lives in the pool of the vector
// that load returned.
extern const char **default_directories;

// Handler called for option-file content: with option null when a group
// header is read, else with "--name" or "--name=value". Non-zero stops the
// file with an error.
typedef int (*Process_option_func)(void *ctx, const char *group_name,
                                   const char *option);

// Context of handle_default_option.
struct handle_option_ctx {
  MEM_ROOT *alloc;        // kept option strings are allocated here
  DYNAMIC_ARRAY *m_args;  // of char *: the kept options in the order found
  TYPELIB *group;         // the wanted group names
};

// Gathers the options of `groups` (null-terminated) of the option files for
// configuration `conf_file` ("vq", or a path naming one file) in front of
// the arguments. On success (0) *argc/*argv are replaced by the merged
// vector: argv[0], the file options, args_separator when
// vq_getopt_use_args_separator is set, then the remaining command-line
// arguments (leading --no-defaults, --defaults-file=, --defaults-extra-file=,
// --defaults-group-suffix=, --login-path= and a following --print-defaults
// removed), null-terminated. The vector and its strings live in one pool
// released by free_defaults. Otherwise returns the error of
// vq_search_option_files and leaves the arguments alone. Exits(1) when
// memory runs out, exits(0) after printing for --print-defaults.
// `default_directories` (may be null) receives the directory list.
int vq_load_defaults(const char *conf_file, const char **groups, int *argc,
                     char ***argv, const char ***default_directories);
// vq_load_defaults keeping the directory list in ::default_directories.
int load_defaults(const char *conf_file, const char **groups, int *argc,
                  char ***argv);
// Releases a vector returned by (vq_)load_defaults with all its strings.
// Null is allowed.
void free_defaults(char **argv);

// Reads the option files for `conf_file`, calling `func(func_ctx, ...)` for
// their content. *args_used counts the leading special arguments consumed
// so far (updated). Returns 0 success, 1 fatal error (message printed),
// 2 out of memory or a file name too long, 3 current directory unknown.
int vq_search_option_files(const char *conf_file, int *argc, char ***argv,
                           unsigned int *args_used, Process_option_func func,
                           void *func_ctx, const char **default_directories,
                           bool is_login_file, bool found_no_defaults);

// Scans the leading special options of argv (after argv[0]); the four
// results point into argv (null when absent). Returns how many leading
// arguments were consumed.
int get_defaults_options(int argc, char **argv, char **defaults,
                         char **extra_defaults, char **group_suffix,
                         char **login_path, bool found_no_defaults);

// Keeps `option` when `group_name` is one of ctx->group (case-insensitive).
// `in_ctx` is a handle_option_ctx. 0, or 1 when memory ran out.
int handle_default_option(void *in_ctx, const char *group_name,
                          const char *option);

// 0 skip the file (warning printed), 1 it cannot be examined, 2 read it.
int check_file_permissions(const char *file_name, bool is_login_file);

// The search list and group list for --help.
void print_defaults(const char *conf_file, const char **groups);
void vq_print_default_files(const char *conf_file);

// Default message routine: flushes standard output, then writes to standard
// error the base name of vq_progname, ": ", "[ERROR] " / "[Warning] " /
// "[Note] " by level, the formatted text (at most 1024 bytes) and a newline.
void vq_message_local(enum loglevel level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Login-path file (read after the option files by vq_load_defaults).

// Writes the login-path file name into `file_name` (`file_name_size` bytes)
// and returns true, or returns false with the buffer zeroed when no name can
// be formed.
bool vq_default_get_login_file(char *file_name, size_t file_name_size);

#endif  // VQ_GETOPT_H
