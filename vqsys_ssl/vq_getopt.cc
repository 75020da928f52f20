// The option engine: argument vectors to settings, help and values lists.

#include "vq_getopt.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <algorithm>
#include <type_traits>

#include "vq_getopt_internal.h"

// Both markers are compared by address as well as read as text. setval() and the password check
// recognise a value the engine supplied by its pointer, so a "1" typed by the user is a different
// value from this array. Pass these arrays themselves, never a copy.
char enabled_vq_option[] = "1";
char disabled_vq_option[] = "0";

// The position in this list is compared with the OPT_* constants during the parse, and the lengths
// below run parallel to it. A new prefix needs a matching change in all three places, and nullptr
// must stay last because it ends the scan.
const char *special_opt_prefix[] = {"skip", "disable", "enable", "maximum",
                                    "loose", nullptr};
const size_t special_opt_prefix_lengths[] = {4, 7, 6, 7, 5, 0};

// Called without a null check, so it must point at a function at all times.
vq_error_reporter vq_getopt_error_reporter = vq_message_local;
// Silences the messages of the parse loop itself. setval() and the limit functions report without
// looking at this flag.
bool vq_getopt_print_errors = true;
// When set, an unknown option stays in argv instead of ending the parse, so that a later pass with
// another option table can pick it up.
bool vq_getopt_skip_unknown = false;
// Null means no hook, in which case VAR_ASK_ADDR options fall back to their own value pointer.
vq_getopt_value getopt_get_addr = nullptr;

namespace {

bool password_warning_announced = false;

// Texts the engine copied for VAR_STR_ALLOC options. Only these are freed
// when a value is replaced or cleaned up: a variable the program pointed at
// a text of its own (a literal, say) must not be handed to free().
std::unordered_set<const void *> &owned_texts() {
  static std::unordered_set<const void *> set;
  return set;
}

// Every copy handed out is registered in owned_texts(). If the registration throws, the copy is
// freed again and the caller sees nullptr, the same result as a failed allocation.
char *copy_owned(const char *text) {
  char *copy = vq_strdup(text, MYF(0));
  if (!copy) return nullptr;
  try {
    owned_texts().insert(copy);
  } catch (...) {
    vq_free(copy);
    return nullptr;
  }
  return copy;
}

// Erasing from the set doubles as the ownership test, so a text is freed once at most and foreign
// pointers are left alone. *var still holds the old address afterwards, and each caller has to
// overwrite it.
void free_owned(char **var) {
  if (*var && owned_texts().erase(*var)) vq_free(*var);
}

constexpr size_t kKeyNameMax = 511;
// Column at which the help comments start; the option names are printed to the left of it.
constexpr int kHelpNameSpace = 22;
// Longest piece of a comment printed on one help line.
constexpr int kHelpCommentSpace = 57;

const char *progname() { return vq_progname ? vq_progname : ""; }

// var_type carries flags such as VAR_ASK_ADDR next to the type number, so they are masked off
// before the type is compared or switched on.
int var_type_of(const vq_option *opt) {
  return static_cast<int>(opt->var_type & VAR_TYPE_MASK);
}

inline bool dash_eq(char a, char b) {
  return a == b || ((a == '-' || a == '_') && (b == '-' || b == '_'));
}

// Equal length, "-" and "_" interchangeable, letters with their case.
bool getopt_compare_strings(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!dash_eq(a[i], b[i])) return false;
  return true;
}

// The whole name must match, so abbreviations are not found: "por" does not select "port". The
// first match in table order wins, and an entry with a null name ends the table.
const vq_option *findopt(std::string_view name, const vq_option *opts) {
  for (const vq_option *opt = opts; opt->name; opt++)
    if (getopt_compare_strings(name, opt->name)) return opt;
  return nullptr;
}

bool is_integer_type(int type) {
  return type == VAR_INT || type == VAR_UINT || type == VAR_LONG ||
         type == VAR_ULONG || type == VAR_LL || type == VAR_ULL;
}

// The variable of `opt`: through the address hook for VAR_ASK_ADDR options.
void *option_variable(const vq_option *opt, const char *key, size_t key_len,
                      int *error) {
  *error = 0;
  // The hook may return null for "no variable" or set *error. Callers have to check both before
  // they write through the result.
  if ((opt->var_type & VAR_ASK_ADDR) && getopt_get_addr)
    return getopt_get_addr(key, key_len, opt, error);
  return opt->value;
}

// Leading decimal number with an optional k/m/g suffix.
template <typename T>
T eval_num_suffix(const char *argument, int *error, const char *option_name) {
  *error = 0;
  // strtoll() and strtoull() set errno on a range error but do not clear it on success, so a stale
  // ERANGE would reject a good number.
  errno = 0;
  char *endchar = nullptr;
  T num;
  if constexpr (std::is_signed_v<T>) {
    num = std::strtoll(argument, &endchar, 10);
    if (errno == ERANGE) {
      vq_getopt_error_reporter(ERROR_LEVEL, "Incorrect integer value: '%s'",
                               argument);
      *error = 1;
      return 0;
    }
  } else {
    num = std::strtoull(argument, &endchar, 10);
    if (errno == ERANGE) {
      vq_getopt_error_reporter(ERROR_LEVEL,
                               "Incorrect unsigned integer value: '%s'", argument);
      *error = 1;
      return 0;
    }
  }
  // Multiplication is a plain shift done in unsigned arithmetic: overflow
  // wraps and is not detected.
  unsigned shift = 0;
  // endchar is at the first character after the digits. For "16k" that is 'k', which gives 16 <<
  // 10 = 16384. For "abc" no digit was read, so it is 'a' and the value is refused as an unknown
  // suffix.
  switch (*endchar) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    case '\0': break;
    default:
      vq_getopt_error_reporter(
          ERROR_LEVEL, "Unknown suffix '%c' used for variable '%s' (value '%s')",
          *endchar, option_name, argument);
      *error = 1;
      return 0;
  }
  // The detour through ulonglong keeps the shift defined for negative numbers: "-1k" becomes 2^64
  // - 1, shifted by 10, and converts back to -1024.
  if (shift)
    num = static_cast<T>(static_cast<ulonglong>(num) << shift);
  return num;
}

// A failed conversion is signalled through *err, while the returned number is 0 after the limits
// were applied to it.
longlong getopt_ll(char *arg, const vq_option *optp, int *err) {
  longlong num = eval_num_suffix<longlong>(arg, err, optp->name);
  return getopt_ll_limit_value(num, optp, nullptr);
}

ulonglong getopt_ull(char *arg, const vq_option *optp, int *err) {
  const char *p = arg;
  while (p && *p && std::isspace(static_cast<uchar>(*p))) p++;
  // strtoull() accepts a minus sign and wraps the result, so "-5" would turn into
  // 18446744073709551611. A negative text is therefore caught first and replaced by the lower
  // limit, or by 0 if that is not positive. This is a warning and leaves *err alone.
  if (!p || *p == '-') {
    ulonglong num = optp->min_value > 0 ? static_cast<ulonglong>(optp->min_value) : 0;
    vq_getopt_error_reporter(WARNING_LEVEL, "option '%s': value %s adjusted to %llu",
                             optp->name, arg ? arg : "",
                             static_cast<unsigned long long>(num));
    return num;
  }
  ulonglong num = eval_num_suffix<ulonglong>(arg, err, optp->name);
  return getopt_ull_limit_value(num, optp, nullptr);
}

// Refuses signs, blanks and suffixes that strtoul() or a later step might let through, and the
// empty string as well.
bool is_all_digits(const char *s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Stores `argument` into `value` according to the type of `opts`.
int setval(const vq_option *opts, void *value, char *argument,
           bool set_maximum_value) {
  // An option given without a value is treated as "1". The string cases below recognise this
  // pointer and then leave the variable unchanged.
  if (!argument) argument = enabled_vq_option;
  const int type = var_type_of(opts);
  int err = 0;
  int res = 0;

  // An empty text has no meaning for numbers and enums, so "--name=" is refused with code 5.
  // "port" gets a warning instead and carries on, its empty text being read as 0 before the limits
  // apply. Strings and sets may be empty.
  if (!*argument && (is_integer_type(type) || type == VAR_DOUBLE || type == VAR_ENUM)) {
    if (std::strcmp(opts->name, "port") == 0) {
      vq_getopt_error_reporter(
          WARNING_LEVEL,
          "%s: Empty value for '%s' specified. Will throw an error in future versions",
          progname(), opts->name);
    } else {
      vq_getopt_error_reporter(ERROR_LEVEL, "%s: Empty value for '%s' specified",
                               progname(), opts->name);
      return 5;
    }
  }

  // An option without a variable is valid; the callback that runs after setval() can act on it.
  // The check comes after the empty-value test, so such options are held to that test too.
  if (!value) return 0;

  // From here on value is the address of the maximum, so the switch below stores into it with the
  // same conversions and limits as for the variable itself.
  if (set_maximum_value && !(value = opts->u_max_value)) {
    vq_getopt_error_reporter(ERROR_LEVEL, "%s: Maximum value of '%s' cannot be set",
                             progname(), opts->name);
    return 10;
  }

  switch (type) {
    // An unrecognised word is stored as false with a warning and does not end the parse.
    case VAR_BOOL: {
      bool error = false;
      *static_cast<bool *>(value) = get_bool_argument(argument, &error);
      if (error)
        vq_getopt_error_reporter(
            WARNING_LEVEL, "option '%s': boolean value '%s' wasn't recognized. Set to OFF.",
            opts->name, argument);
      break;
    }
    case VAR_INT:
      *static_cast<int32_t *>(value) =
          static_cast<int32_t>(getopt_ll(argument, opts, &err));
      break;
    // The limit function has already capped the number at UINT32_MAX, so the narrowing cast does
    // not drop high bits.
    case VAR_UINT:
      *static_cast<uint32_t *>(value) =
          static_cast<uint32_t>(getopt_ull(argument, opts, &err));
      break;
    case VAR_LONG:
      *static_cast<long *>(value) = static_cast<long>(getopt_ll(argument, opts, &err));
      break;
    case VAR_ULONG:
      *static_cast<unsigned long *>(value) =
          static_cast<unsigned long>(getopt_ull(argument, opts, &err));
      break;
    case VAR_LL:
      *static_cast<longlong *>(value) = getopt_ll(argument, opts, &err);
      break;
    case VAR_ULL:
      *static_cast<ulonglong *>(value) = getopt_ull(argument, opts, &err);
      break;
    case VAR_DOUBLE: {
      char *end = nullptr;
      errno = 0;
      double d = std::strtod(argument, &end);
      // Three failures are caught here: no number at all, characters left over after it, and a
      // result out of range for a double. No k/m/g suffix is accepted, so "1.5k" fails.
      if (end == argument || *end || errno == ERANGE) {
        vq_getopt_error_reporter(ERROR_LEVEL, "Invalid decimal value for option '%s'\n",
                                 opts->name);
        *static_cast<double *>(value) = 0;
        res = 9;
        break;
      }
      *static_cast<double *>(value) = getopt_double_limit_value(opts, nullptr, d);
      break;
    }
    case VAR_STR:
    case VAR_PASSWORD:
      // The pointer is stored and the text is not copied, so the argument vector must live as long
      // as the variable is used.
      if (argument != enabled_vq_option) *static_cast<char **>(value) = argument;
      break;
    case VAR_STR_ALLOC:
      if (argument != enabled_vq_option) {
        // Copy first, free second. A failed copy then leaves the old value in place, and an
        // argument that points into the old text can still be read.
        char *copy = copy_owned(argument);
        if (!copy) {
          res = 8;
          break;
        }
        free_owned(static_cast<char **>(value));
        *static_cast<char **>(value) = copy;
      }
      break;
    case VAR_ENUM: {
      // find_type() counts from 1 while the variable counts from 0, so a result of 2 is stored as
      // 1. A result of 0 falls through to the attempt to read the text as a number.
      int type_no = find_type(argument, opts->typelib, 0);
      if (type_no > 0) {
        *static_cast<unsigned long *>(value) = static_cast<unsigned long>(type_no - 1);
      } else if (type_no < 0) {
        res = 3;
      } else {
        // A number stands for the name at that (0-based) position.
        unsigned long n = 0;
        bool ok = is_all_digits(argument) && opts->typelib;
        if (ok) {
          errno = 0;
          n = std::strtoul(argument, nullptr, 10);
          // With three names, "2" is accepted and "3" gives code 13.
          ok = errno != ERANGE && n < opts->typelib->count;
        }
        if (ok)
          *static_cast<unsigned long *>(value) = n;
        else
          res = 13;
      }
      break;
    }
    case VAR_SET: {
      int error_pos = 0;
      ulonglong set = find_typeset(argument, opts->typelib, &error_pos);
      // A text that is not a list of names may still be a bit mask in decimal. With three names
      // "5" selects the first and the third, and "8" is refused because it needs a fourth bit.
      if (error_pos) {
        bool ok = is_all_digits(argument) && opts->typelib;
        if (ok) {
          errno = 0;
          ulonglong n = std::strtoull(argument, nullptr, 10);
          unsigned count = opts->typelib->count;
          // The test for 64 names must come first, because shifting a 64-bit number by 64 is
          // undefined.
          ok = errno != ERANGE && (count >= 64 || n < (1ULL << count));
          set = n;
        }
        if (!ok) {
          res = 13;
          break;
        }
      }
      *static_cast<ulonglong *>(value) = set;
      break;
    }
    case VAR_FLAGSET: {
      char *error = nullptr;
      unsigned int error_len = 0;
      if (!opts->typelib) {
        res = 13;
        break;
      }
      // The present bits of the variable and the default are both inputs here, so the variable
      // must already hold a value; init_variables() stores the default before the parse starts.
      ulonglong set = find_set_from_flags(
          opts->typelib, opts->typelib->count, *static_cast<ulonglong *>(value),
          static_cast<ulonglong>(opts->def_value), argument,
          static_cast<unsigned int>(std::strlen(argument)), &error, &error_len);
      if (error) {
        res = 13;
        break;
      }
      *static_cast<ulonglong *>(value) = set;
      break;
    }
    default:
      break;
  }
  // err is set by the integer conversions, which have reported their detail already. The message
  // below adds which option and which value were involved.
  if (err) res = 9;
  // Codes 5 and 10 returned earlier with messages of their own and do not reach this point.
  if (res == 3 || res == 8 || res == 9 || res == 13)
    vq_getopt_error_reporter(ERROR_LEVEL, "%s: Error while setting value '%s' to '%s'",
                             progname(), argument, opts->name);
  return res;
}

// One longlong carries the default of every type: the number itself for integers, an address for
// strings, and the bit pattern for doubles. Integers also pass through the limit functions, so a
// default outside its own limits is adjusted with a warning.
void init_one_value(const vq_option *option, void *variable, longlong value) {
  switch (var_type_of(option)) {
    // Only the low byte counts, so a value of 256 would be stored as false.
    case VAR_BOOL:
      *static_cast<bool *>(variable) = static_cast<uchar>(value) != 0;
      break;
    // The value is cut to 32 bits and its sign restored, so 0xFFFFFFFF is taken as -1 before the
    // limits are applied.
    case VAR_INT:
      *static_cast<int32_t *>(variable) = static_cast<int32_t>(getopt_ll_limit_value(
          static_cast<int32_t>(static_cast<uint32_t>(value)), option, nullptr));
      break;
    case VAR_UINT:
      *static_cast<uint32_t *>(variable) = static_cast<uint32_t>(getopt_ull_limit_value(
          static_cast<uint32_t>(value), option, nullptr));
      break;
    case VAR_LONG:
      *static_cast<long *>(variable) =
          static_cast<long>(getopt_ll_limit_value(value, option, nullptr));
      break;
    case VAR_ULONG:
      *static_cast<unsigned long *>(variable) = static_cast<unsigned long>(
          getopt_ull_limit_value(static_cast<ulonglong>(value), option, nullptr));
      break;
    case VAR_LL:
      *static_cast<longlong *>(variable) = getopt_ll_limit_value(value, option, nullptr);
      break;
    case VAR_ULL:
      *static_cast<ulonglong *>(variable) =
          getopt_ull_limit_value(static_cast<ulonglong>(value), option, nullptr);
      break;
    case VAR_ENUM:
      *static_cast<unsigned long *>(variable) = static_cast<unsigned long>(value);
      break;
    case VAR_SET:
    case VAR_FLAGSET:
      *static_cast<ulonglong *>(variable) = static_cast<ulonglong>(value);
      break;
    case VAR_STR:
    case VAR_PASSWORD:
      // Zero stands for "no default" and leaves whatever pointer the program put in the variable.
      if (value)
        *static_cast<char **>(variable) =
            reinterpret_cast<char *>(static_cast<intptr_t>(value));
      break;
    case VAR_STR_ALLOC:
      if (value) {
        char **var = static_cast<char **>(variable);
        // Repeated parses come through here again. The copy made by the previous run is released,
        // while a text the program assigned itself is kept.
        free_owned(var);
        *var = copy_owned(reinterpret_cast<const char *>(static_cast<intptr_t>(value)));
      }
      break;
    case VAR_DOUBLE:
      *static_cast<double *>(variable) =
          getopt_ulonglong2double(static_cast<ulonglong>(value));
      break;
    default:
      break;
  }
}

// Runs at the start of each parse, so values left from an earlier one are overwritten by the
// defaults. The hook is asked with an empty key, meaning the variable that belongs to no
// particular key.
void init_variables(const vq_option *options) {
  for (const vq_option *opt = options; opt->name; opt++) {
    if (opt->u_max_value)
      init_one_value(opt, opt->u_max_value, static_cast<longlong>(opt->max_value));
    int error = 0;
    void *variable = option_variable(opt, "", 0, &error);
    if (variable && !error) init_one_value(opt, variable, opt->def_value);
  }
}

// True when `name` starts with `prefix` followed by "-" or "_".
bool has_special_prefix(std::string_view name, std::string_view prefix) {
  // At least one character must follow the prefix. "skip" alone is no prefix use, and "skipper"
  // fails the last test because 'p' is not a separator.
  if (name.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (!dash_eq(name[i], prefix[i])) return false;
  return name[prefix.size()] == '-' || name[prefix.size()] == '_';
}

// Names are shown with dashes whatever the table uses; the lookup accepts either form.
void print_name(const char *name, FILE *file) {
  for (const char *s = name; *s; s++) std::fputc(*s == '_' ? '-' : *s, file);
}

// Zero and negative counts print nothing, which the help relies on when a name runs past its
// column.
void print_spaces(int n) {
  for (; n > 0; n--) std::putchar(' ');
}

}  // namespace

// ---------------------------------------------------------------------------

bool get_bool_argument(const char *argument, bool *error) {
  // Lower-cases the first argument alone, so the words compared against must be written in lower
  // case. Both texts have to end together: "tru" and "trues" are not "true".
  auto eq = [](const char *a, const char *b) {
    for (; *a && *b; a++, b++)
      if (std::tolower(static_cast<uchar>(*a)) != *b) return false;
    return *a == *b;
  };
  *error = false;
  if (eq(argument, "true") || eq(argument, "on") || eq(argument, "1")) return true;
  if (eq(argument, "false") || eq(argument, "off") || eq(argument, "0")) return false;
  *error = true;
  return false;
}

// Warns once, however many passwords are given, until vq_getopt_reset_password_warning() clears
// the flag.
void print_cmdline_password_warning() {
  if (password_warning_announced) return;
  vq_getopt_error_reporter(WARNING_LEVEL,
                           "Using a password on the command line interface can be insecure.");
  password_warning_announced = true;
}

void vq_getopt_reset_password_warning() { password_warning_announced = false; }

// Register the hook before the parse, as the defaults are already stored through it. Passing
// nullptr removes it.
void vq_getopt_register_get_addr(vq_getopt_value func_addr) {
  getopt_get_addr = func_addr;
}

// 0 means the type has no integer range, and the limit functions then skip the type check.
ulonglong max_of_int_range(int var_type) {
  switch (var_type) {
    case VAR_INT: return INT32_MAX;
    case VAR_UINT: return UINT32_MAX;
    case VAR_LONG:
    case VAR_LL: return INT64_MAX;
    case VAR_ULONG:
    case VAR_ULL: return UINT64_MAX;
    default: return 0;
  }
}

// Copies the bits instead of converting the number, so that a double fits into the integer limit
// and default fields of an option. With IEEE 754 doubles 1.0 becomes 0x3FF0000000000000.
// getopt_ulonglong2double() is the exact inverse.
ulonglong getopt_double2ulonglong(double v) {
  ulonglong u;
  std::memcpy(&u, &v, sizeof(u));
  return u;
}

double getopt_ulonglong2double(ulonglong v) {
  double d;
  std::memcpy(&d, &v, sizeof(d));
  return d;
}

// Applies the upper limit, the range of the type, the block size and then the lower limit. A
// max_value of 0 means no upper limit. With a fix pointer any change is reported through it and
// nothing is printed. Without one a warning appears, but not for mere rounding to a block: 5000
// with a block of 1024 silently becomes 4096.
longlong getopt_ll_limit_value(longlong num, const vq_option *optp, bool *fix) {
  const longlong old = num;
  bool adjusted = false;
  // Negative numbers are kept out because the cast to ulonglong would make them look huge.
  if (num > 0 && optp->max_value && static_cast<ulonglong>(num) > optp->max_value) {
    num = static_cast<longlong>(optp->max_value);
    adjusted = true;
  }
  ulonglong type_max = max_of_int_range(var_type_of(optp));
  if (type_max && num > 0 && static_cast<ulonglong>(num) > type_max) {
    num = static_cast<longlong>(type_max);
    adjusted = true;
  }
  if (optp->block_size > 1) {
    // Rounds the magnitude down, so a negative value moves towards zero and
    // never overflows.
    ulonglong block = static_cast<ulonglong>(optp->block_size);
    if (num >= 0) {
      num = static_cast<longlong>((static_cast<ulonglong>(num) / block) * block);
    } else {
      // Negating in unsigned arithmetic also works for the smallest longlong, which has no
      // positive counterpart. For -5000 and a block of 1024 the magnitude goes from 5000 to 4096,
      // and the result is -4096.
      ulonglong mag = 0 - static_cast<ulonglong>(num);
      mag = (mag / block) * block;
      num = static_cast<longlong>(0 - mag);
    }
  }
  // Comes last because rounding can fall below the limit. With a minimum of 10 and a block of 16,
  // 12 is rounded to 0 and raised to 10; the user's 12 was valid, so no warning is given.
  if (num < optp->min_value) {
    num = optp->min_value;
    if (old < optp->min_value) adjusted = true;
  }
  if (fix) {
    *fix = old != num;
  } else if (adjusted) {
    vq_getopt_error_reporter(WARNING_LEVEL, "option '%s': signed value %lld adjusted to %lld",
                             optp->name, static_cast<long long>(old),
                             static_cast<long long>(num));
  }
  return num;
}

// Follows the same order as the signed version. For a VAR_UINT without a max_value, 4294967301 is
// capped at 4294967295 with a warning.
ulonglong getopt_ull_limit_value(ulonglong num, const vq_option *optp, bool *fix) {
  const ulonglong old = num;
  bool adjusted = false;
  if (optp->max_value && num > optp->max_value) {
    num = optp->max_value;
    adjusted = true;
  }
  ulonglong type_max = max_of_int_range(var_type_of(optp));
  if (type_max && num > type_max) {
    num = type_max;
    adjusted = true;
  }
  if (optp->block_size > 1) {
    ulonglong block = static_cast<ulonglong>(optp->block_size);
    num = (num / block) * block;
  }
  // A negative lower limit means none for an unsigned variable.
  ulonglong min = optp->min_value > 0 ? static_cast<ulonglong>(optp->min_value) : 0;
  if (num < min) {
    num = min;
    if (old < min) adjusted = true;
  }
  if (fix) {
    *fix = old != num;
  } else if (adjusted) {
    vq_getopt_error_reporter(WARNING_LEVEL, "option '%s': unsigned value %llu adjusted to %llu",
                             optp->name, static_cast<unsigned long long>(old),
                             static_cast<unsigned long long>(num));
  }
  return num;
}

double getopt_double_limit_value(const vq_option *optp, bool *fix, double num) {
  const double old = num;
  bool adjusted = false;
  // For double options both limits hold bit patterns made by getopt_double2ulonglong(), not plain
  // integers; a table entry of 5 would not mean 5.0.
  double max = getopt_ulonglong2double(optp->max_value);
  double min = getopt_ulonglong2double(static_cast<ulonglong>(optp->min_value));
  if (optp->max_value && num > max) {
    num = max;
    adjusted = true;
  }
  // Unlike the upper limit, this one has no "unset" value: a min_value of 0 reads as 0.0, so
  // negative numbers are raised to 0.
  if (num < min) {
    num = min;
    adjusted = true;
  }
  if (fix)
    *fix = adjusted;
  else if (adjusted)
    vq_getopt_error_reporter(WARNING_LEVEL, "option '%s': value %g adjusted to %g",
                             optp->name, old, num);
  return num;
}

// ---------------------------------------------------------------------------
// The parse.

int handle_options(int *argc, char ***argv, const vq_option *longopts,
                   vq_get_one_option get_one_option) {
  // Without a command list each non-option word is simply kept.
  return vq_handle_options(argc, argv, longopts, get_one_option, nullptr, false);
}

// Drops the program name, stores the defaults, then handles the arguments from left to right, so a
// later option overrides an earlier one. On success it returns 0, and *argv and *argc describe the
// words that were kept. Any other result is an error code, and the vector may then be partly
// compacted with *argc not matching it.
int vq_handle_options(int *argc, char ***argv, const vq_option *longopts,
                      vq_get_one_option get_one_option, const char **command_list,
                      bool ignore_unknown_option) {
  (*argc)--;
  (*argv)++;
  init_variables(longopts);

  char **args = *argv;
  const int count = *argc;
  // A separator in the vector means that the arguments before it did not come from the command
  // line. The flag therefore starts false if one is found and turns true when the loop reaches it.
  bool is_cmdline_arg = true;
  for (int i = 0; i < count; i++)
    if (vq_getopt_is_args_separator(args[i])) {
      is_cmdline_arg = false;
      break;
    }

  bool end_of_options = false;
  // Next slot for a kept argument. It never passes pos, so compacting within the same array does
  // not overwrite anything still to be read.
  int argvpos = 0;
  auto finish = [&]() {
    // If nothing was removed this writes to args[count], so the vector needs its usual terminating
    // slot.
    args[argvpos] = nullptr;
    *argc = argvpos;
    return 0;
  };

  for (int pos = 0; pos < count; pos++) {
    char *cur_arg = args[pos];

    // Only the first separator is treated this way. It is kept when unknown options are kept, so
    // that a later pass can tell the two sources apart too.
    if (!is_cmdline_arg && vq_getopt_is_args_separator(cur_arg)) {
      is_cmdline_arg = true;
      if (vq_getopt_skip_unknown) args[argvpos++] = cur_arg;
      continue;
    }

    // Kept as plain words: anything without a leading dash, a single "-", and everything after
    // "--".
    if (!(cur_arg[0] == '-' && cur_arg[1] && !end_of_options)) {
      if (command_list) {
        for (const char **cmd = command_list; *cmd; cmd++) {
          if (std::strcmp(*cmd, cur_arg) == 0) {
            // A command word ends the parse. It and all that follows are kept unread, so options
            // placed after the command belong to the command.
            for (int k = pos; k < count; k++) args[argvpos++] = args[k];
            return finish();
          }
        }
      }
      args[argvpos++] = cur_arg;
      continue;
    }

    if (cur_arg[1] == '-') {
      // Long option.
      char *opt_str = cur_arg + 2;
      // A bare "--" is dropped from the vector and turns the remaining arguments into plain words.
      if (!*opt_str) {
        end_of_options = true;
        continue;
      }

      // "key.name": the key selects the variable through the address hook.
      char key_name[kKeyNameMax + 1] = "";
      char *name_start = opt_str;
      {
        // The dot is searched only before the first '=' or blank, so "--file=a.b" has no key. In
        // "--hot.key_size=5" the dot is at offset 3, the key is "hot" and the name "key_size". A
        // dot in first place does not count, and the test eq > 1 also keeps eq - 1 from wrapping.
        size_t eq = std::strcspn(opt_str, "= ");
        const char *dot = static_cast<const char *>(
            eq > 1 ? std::memchr(opt_str + 1, '.', eq - 1) : nullptr);
        if (dot) {
          size_t klen = static_cast<size_t>(dot - opt_str);
          if (klen > kKeyNameMax) klen = kKeyNameMax;
          std::memcpy(key_name, opt_str, klen);
          key_name[klen] = '\0';
          name_start = opt_str + (dot - opt_str) + 1;
        }
      }

      char *eq = std::strchr(name_start, '=');
      char *optend = eq ? eq + 1 : nullptr;
      std::string_view name(name_start, eq ? static_cast<size_t>(eq - name_start)
                                           : std::strlen(name_start));
      // Recorded now because a prefix may replace optend below, while the error codes depend on
      // what the user typed.
      const bool value_given = optend != nullptr;
      bool option_is_loose = false;
      bool set_maximum_value = false;

      // The full name is tried before any prefix is cut, so an option whose real name begins with
      // "skip-" is still found.
      const vq_option *optp = findopt(name, longopts);
      if (!optp) {
        bool cut = true;
        // Each round cuts one prefix and looks the rest up again. "loose-skip-foo" first loses
        // "loose-" and sets option_is_loose, then loses "skip-", finds "foo" and sets its value to
        // "0". The loop ends when the name is found or no prefix fits.
        while (!optp && cut) {
          cut = false;
          for (int i = 0; special_opt_prefix[i]; i++) {
            std::string_view prefix(special_opt_prefix[i], special_opt_prefix_lengths[i]);
            if (!has_special_prefix(name, prefix)) continue;
            name.remove_prefix(prefix.size() + 1);
            // Moves along with name, since the message for a disabled option prints from here.
            name_start += prefix.size() + 1;
            cut = true;
            if (i == OPT_LOOSE) option_is_loose = true;
            optp = findopt(name, longopts);
            if (optp) {
              switch (i) {
                case OPT_SKIP:
                case OPT_DISABLE:
                  // Skipping with the value "0" is a double negative and switches the option on:
                  // --skip-foo=0 gives "1". Any other value, or none, gives "0".
                  optend = (optend && std::strcmp(optend, "0") == 0) ? enabled_vq_option
                                                                     : disabled_vq_option;
                  break;
                case OPT_ENABLE:
                  optend = (optend && std::strcmp(optend, "0") == 0) ? disabled_vq_option
                                                                     : enabled_vq_option;
                  break;
                case OPT_MAXIMUM:
                  set_maximum_value = true;
                  break;
                default:
                  break;
              }
            }
            break;  // start the prefix list again on the shorter name
          }
        }
      }

      if (!optp) {
        // Tested before any message, so kept options cause no output. A value in the next argument
        // is kept too, as an ordinary word.
        if (vq_getopt_skip_unknown) {
          args[argvpos++] = cur_arg;
          continue;
        }
        if (vq_getopt_print_errors) {
          if (value_given)
            vq_getopt_error_reporter(option_is_loose ? WARNING_LEVEL : ERROR_LEVEL,
                                     "unknown variable '%s'", opt_str);
          else
            vq_getopt_error_reporter(option_is_loose ? WARNING_LEVEL : ERROR_LEVEL,
                                     "unknown option '--%s'", opt_str);
        }
        // A loose option is passed over with or without a value, whereas ignore_unknown_option
        // covers just those without one.
        if (option_is_loose || (!value_given && ignore_unknown_option)) continue;
        return value_given ? 7 : 2;
      }

      if (var_type_of(optp) == VAR_DISABLED) {
        if (vq_getopt_print_errors)
          vq_getopt_error_reporter(option_is_loose ? WARNING_LEVEL : ERROR_LEVEL,
                                   "%s: Option '%s' used, but is disabled", progname(),
                                   name_start);
        if (option_is_loose) continue;
        return 12;
      }

      int error = 0;
      void *value = option_variable(optp, key_name, std::strlen(key_name), &error);
      // The code set by the hook is returned unchanged.
      if (error) return error;

      if (optp->arg_type == NO_ARG) {
        // A value can also come from a prefix here, so --skip-name is refused for an option that
        // takes no argument and is not boolean.
        if (optend && var_type_of(optp) != VAR_BOOL) {
          if (vq_getopt_print_errors)
            vq_getopt_error_reporter(ERROR_LEVEL, "%s: option '--%s' cannot take an argument",
                                     progname(), optp->name);
          return 4;
        }
        if (var_type_of(optp) == VAR_BOOL) {
          bool result = true;
          if (optend) {
            bool bad = false;
            result = get_bool_argument(optend, &bad);
            // The option is ignored as a whole: the variable keeps its value and the callback is
            // not called.
            if (bad) {
              if (vq_getopt_print_errors)
                vq_getopt_error_reporter(WARNING_LEVEL,
                                         "%s: ignoring option '--%s' due to invalid value '%s'",
                                         progname(), optp->name, optend);
              continue;
            }
          }
          if (value) {
            bool *target = static_cast<bool *>(
                set_maximum_value && optp->u_max_value ? optp->u_max_value : value);
            *target = result;
            result = *target;
          }
          if (get_one_option &&
              get_one_option(optp->id, optp, result ? enabled_vq_option : disabled_vq_option))
            return 13;
          continue;
        }
      } else if (optp->arg_type == REQUIRED_ARG && !optend) {
        // The following argument is taken even if it starts with a dash. Before the separator this
        // form is not accepted, and the value has to be written as --name=value.
        if (is_cmdline_arg && pos + 1 < count) {
          optend = args[++pos];
        } else {
          if (vq_getopt_print_errors)
            vq_getopt_error_reporter(ERROR_LEVEL, "%s: option '--%s' requires an argument",
                                     progname(), optp->name);
          return 5;
        }
      }

      // The two marker strings come from a prefix and not from typed text, so they do not raise
      // the warning.
      if (optp->var_type == VAR_PASSWORD && is_cmdline_arg && optend &&
          optend != enabled_vq_option && optend != disabled_vq_option)
        print_cmdline_password_warning();

      // The variable is set before the callback runs, so the callback can read or replace the new
      // value. It receives optend, which is null if no value was given, and a true result stops
      // the parse.
      if (int res = setval(optp, value, optend, set_maximum_value)) return res;
      if (get_one_option && get_one_option(optp->id, optp, optend)) return 1;
      continue;
    }

    // A bundle of short options.
    bool kept_rest = false;
    for (char *optend = cur_arg + 1; *optend; optend++) {
      const uchar c = static_cast<uchar>(*optend);
      const vq_option *optp = nullptr;
      // Options with id 0 have no short form and are skipped.
      for (const vq_option *o = longopts; o->name; o++)
        if (o->id && o->id == static_cast<int>(c)) {
          optp = o;
          break;
        }
      if (!optp) {
        if (vq_getopt_skip_unknown) {
          // Keep the rest of the bundle as an option of its own.
          if (optend != cur_arg + 1) optend[-1] = '-';
          args[argvpos++] = optend - 1;
          kept_rest = true;
          break;
        }
        if (vq_getopt_print_errors)
          vq_getopt_error_reporter(ERROR_LEVEL, "%s: unknown option '-%c'", progname(), c);
        return 2;
      }
      if (var_type_of(optp) == VAR_DISABLED) {
        if (vq_getopt_print_errors)
          vq_getopt_error_reporter(ERROR_LEVEL, "%s: Option '-%c' used, but is disabled",
                                   progname(), c);
        return 12;
      }
      int error = 0;
      void *value = option_variable(optp, "", 0, &error);
      if (error) return error;

      // A boolean letter can only switch on; the next letter of the bundle is handled after it.
      if (var_type_of(optp) == VAR_BOOL && optp->arg_type == NO_ARG) {
        if (value) *static_cast<bool *>(value) = true;
        if (get_one_option && get_one_option(optp->id, optp, enabled_vq_option)) return 1;
        continue;
      }

      char *argument = nullptr;
      bool bundle_ends = false;
      if (optp->arg_type == REQUIRED_ARG || optp->arg_type == OPT_ARG) {
        // Text right after the letter is its value and uses up the bundle: "-p33" gives "33" and
        // never looks for an option '3'.
        if (optend[1]) {
          argument = optend + 1;
          bundle_ends = true;
          if (optp->var_type == VAR_PASSWORD && is_cmdline_arg)
            print_cmdline_password_warning();
        } else if (optp->arg_type == OPT_ARG) {
          // An optional value must be attached, so the next argument is left alone. Apart from
          // booleans the variable is not touched, and the null passed to the callback says that no
          // value was given.
          if (var_type_of(optp) == VAR_BOOL && value) *static_cast<bool *>(value) = true;
          if (get_one_option && get_one_option(optp->id, optp, nullptr)) return 1;
          continue;
        } else if (pos + 1 < count) {
          // The letter was the last of its bundle, so the loop ends by itself after this.
          argument = args[++pos];
        } else {
          if (vq_getopt_print_errors)
            vq_getopt_error_reporter(ERROR_LEVEL, "%s: option '-%c' requires an argument",
                                     progname(), c);
          return 5;
        }
      }
      if (int res = setval(optp, value, argument, false)) return res;
      if (get_one_option && get_one_option(optp->id, optp, argument)) return 1;
      if (bundle_ends) break;
    }
    (void)kept_rest;  // the bundle itself is dropped; a kept rest is already in place
  }
  return finish();
}

// ---------------------------------------------------------------------------
// Help and values lists.

void vq_print_help(const vq_option *options) {
  for (const vq_option *optp = options; optp->name; optp++) {
    int col;
    // Larger ids identify options that have only a long name, and those print no letter.
    if (optp->id > 0 && optp->id < 256) {
      std::printf("  -%c%s", optp->id, *optp->name ? ", " : "  ");
      col = 6;
    } else {
      std::printf("  ");
      col = 2;
    }
    if (*optp->name) {
      std::printf("--");
      print_name(optp->name, stdout);
      // col follows the cursor so the comment can be aligned. For id 'P', name "port" and a
      // number, it goes 6, 12, 15, and 7 spaces then lead to column 22.
      col += 2 + static_cast<int>(std::strlen(optp->name));
      const int type = var_type_of(optp);
      const bool optional = optp->arg_type == OPT_ARG;
      if (optp->arg_type == NO_ARG || type == VAR_BOOL) {
        std::putchar(' ');
        col++;
      } else if (type == VAR_STR || type == VAR_STR_ALLOC || type == VAR_ENUM ||
                 type == VAR_SET || type == VAR_FLAGSET || type == VAR_PASSWORD) {
        std::printf("%s=name%s ", optional ? "[" : "", optional ? "]" : "");
        col += optional ? 8 : 6;
      } else {
        std::printf("%s=#%s ", optional ? "[" : "", optional ? "]" : "");
        col += optional ? 5 : 3;
      }
      // The name has run into the comment column, so the comment starts on a new line. Without a
      // comment no empty line is wanted.
      if (col > kHelpNameSpace && optp->comment && *optp->comment) {
        std::putchar('\n');
        col = 0;
      }
    }
    print_spaces(kHelpNameSpace - col);
    if (optp->comment) {
      const char *comment = optp->comment;
      size_t left = std::strlen(comment);
      while (left > static_cast<size_t>(kHelpCommentSpace)) {
        // Break at the last space within the first 58 characters; a text
        // without one is cut after 57 characters.
        const char *line_end = comment + kHelpCommentSpace;
        while (line_end > comment && *line_end != ' ') line_end--;
        const char *next;
        if (line_end == comment && *line_end != ' ') {
          line_end = comment + kHelpCommentSpace;
          next = line_end;
        } else {
          // Steps over the space at the break. Even when that space is the first character, next
          // moves on by one, so the loop always advances.
          next = line_end + 1;
        }
        std::fwrite(comment, 1, static_cast<size_t>(line_end - comment), stdout);
        std::putchar('\n');
        print_spaces(kHelpNameSpace);
        left -= static_cast<size_t>(next - comment);
        comment = next;
      }
      std::fputs(comment, stdout);
    }
    std::putchar('\n');
    // Only booleans that are on by default get this hint, since they are the ones a user would
    // need a prefix to turn off.
    if (var_type_of(optp) == VAR_BOOL && optp->def_value) {
      print_spaces(kHelpNameSpace);
      std::printf("(Defaults to on; use --skip-");
      print_name(optp->name, stdout);
      std::printf(" to disable.)\n");
    }
  }
}

void vq_print_variables(const vq_option *options) {
  vq_print_variables_ex(options, stdout);
}

// Prints the values as they stand, so call it after the parse to see the options applied. Options
// without a variable, or whose hook reports an error, are left out.
void vq_print_variables_ex(const vq_option *options, FILE *file) {
  size_t longest = 0;
  for (const vq_option *optp = options; optp->name; optp++) {
    size_t len = std::strlen(optp->name);
    if (len > longest) longest = len;
  }
  // At least one more than the longest name, so every name is followed by a space before its
  // value.
  const int width = static_cast<int>(longest + 1 > 34 ? longest + 1 : 34);

  std::fprintf(file, "\nVariables (--variable-name=value)\n");
  std::fprintf(file, "%-*s%s", width, "and boolean options {FALSE|TRUE}",
               "Value (after reading options)\n");
  // The gap at position width separates the rule over the names from the rule over the values.
  for (int i = 1; i <= 74; i++) std::fputc(i == width ? ' ' : '-', file);
  std::fputc('\n', file);

  for (const vq_option *optp = options; optp->name; optp++) {
    int error = 0;
    void *value = option_variable(optp, "", 0, &error);
    if (!value || error) continue;
    print_name(optp->name, file);
    for (int len = static_cast<int>(std::strlen(optp->name)); len < width; len++)
      std::fputc(' ', file);
    switch (var_type_of(optp)) {
      case VAR_NO_ARG:
        std::fputs("(No default value)", file);
        break;
      case VAR_BOOL:
        std::fputs(*static_cast<bool *>(value) ? "TRUE" : "FALSE", file);
        break;
      case VAR_INT:
        std::fprintf(file, "%d", *static_cast<int32_t *>(value));
        break;
      case VAR_UINT:
        std::fprintf(file, "%u", *static_cast<uint32_t *>(value));
        break;
      case VAR_LONG:
        std::fprintf(file, "%ld", *static_cast<long *>(value));
        break;
      case VAR_ULONG:
        std::fprintf(file, "%lu", *static_cast<unsigned long *>(value));
        break;
      case VAR_LL:
        std::fprintf(file, "%lld", static_cast<long long>(*static_cast<longlong *>(value)));
        break;
      case VAR_ULL:
        std::fprintf(file, "%llu",
                     static_cast<unsigned long long>(*static_cast<ulonglong *>(value)));
        break;
      case VAR_STR:
      case VAR_STR_ALLOC:
      case VAR_PASSWORD: {
        const char *s = *static_cast<char **>(value);
        std::fputs(s ? s : "(No default value)", file);
        break;
      }
      case VAR_ENUM:
        // Clamping instead of cutting to 32 bits keeps a bad value recognisable: where long has 64
        // bits, 2^32 would otherwise become 0 and print the first name.
        std::fputs(get_type(optp->typelib,
                            static_cast<unsigned int>(std::min<unsigned long>(
                                *static_cast<unsigned long *>(value), UINT_MAX))),
                   file);
        break;
      case VAR_SET: {
        ulonglong set = *static_cast<ulonglong *>(value);
        bool first = true;
        unsigned count = optp->typelib ? optp->typelib->count : 0;
        // The bound of 64 keeps the shift defined when the type library has more names than the
        // set has bits.
        for (unsigned i = 0; i < count && i < 64; i++)
          if (set & (1ULL << i)) {
            if (!first) std::fputc(',', file);
            std::fputs(get_type(optp->typelib, i), file);
            first = false;
          }
        break;
      }
      case VAR_FLAGSET: {
        ulonglong set = *static_cast<ulonglong *>(value);
        unsigned count = optp->typelib ? optp->typelib->count : 0;
        // Ends after the highest bit that is on, so trailing flags that are off are not listed.
        // For bits 101 and four names the first three are printed as on, off, on.
        for (unsigned i = 0; i < count && i < 64 && (set >> i); i++) {
          if (i) std::fputc(',', file);
          std::fprintf(file, "%s=%s", get_type(optp->typelib, i),
                       (set & (1ULL << i)) ? "on" : "off");
        }
        break;
      }
      case VAR_DOUBLE:
        std::fprintf(file, "%g", *static_cast<double *>(value));
        break;
      default:
        std::fputs("(Disabled)", file);
        break;
    }
    std::fputc('\n', file);
  }
}

// Releases the texts the engine copied and sets the variables to null, including those that hold a
// text of the program's own, which is not freed. A second call therefore finds nothing left to
// free.
void vq_cleanup_options(const vq_option *options) {
  for (const vq_option *optp = options; optp->name; optp++) {
    if (var_type_of(optp) != VAR_STR_ALLOC) continue;
    int error = 0;
    void *value = option_variable(optp, "", 0, &error);
    if (value && !error) {
      free_owned(static_cast<char **>(value));
      *static_cast<char **>(value) = nullptr;
    }
    // If the maximum shares its address with the variable, it has been dealt with above.
    if (optp->u_max_value && optp->u_max_value != value) {
      free_owned(static_cast<char **>(optp->u_max_value));
      *static_cast<char **>(optp->u_max_value) = nullptr;
    }
  }
}
