// Counted name lists and their look-ups.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "typelib.h"
#include "vq_sys.h"

namespace {

// Matches text against lists of names, ignoring Latin-1 case and accepting unambiguous prefixes,
// and turns the matches into numbers or bit sets. One scanner does the matching for single names,
// for separated lists and for name=value settings; it reports where it stopped so that a caller
// can carry on from there. Its answers count from 1, with 0 for no match and -1 for a refused
// prefix, while bit positions and get_type count from 0. Copying a list duplicates its strings
// into a memory root.
inline uchar latin1_upper(uchar c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

inline bool is_field_separator(char c) { return c == ',' || c == '='; }

// Looks up the text from *x to `end` (or its '\0'); with
// FIND_TYPE_COMMA_TERM it also ends at ',' or '='. On return *x points to
// where the text ended (after trailing spaces of a full match).
int find_type_eol(const char **x, const TYPELIB *typelib, unsigned int flags,
                  const char *end) {
  const char *text = *x;
  if (!typelib || !typelib->count) return 0;
  auto at_end = [&](const char *p) {
    // `end` is tested before *p is read, so text with an explicit end needs no terminator. A null
    // `end` leaves '\0' to stop the scan.
    return p == end || *p == '\0' ||
           ((flags & FIND_TYPE_COMMA_TERM) && is_field_separator(*p));
  };
  int found = 0;
  int findpos = 0;
  const char *prefix_end = text;
  for (unsigned int pos = 0; pos < typelib->count; pos++) {
    const char *j = typelib->type_names[pos];
    if (!j) break;
    const char *i = text;
    while (!at_end(i) && *j &&
           latin1_upper(static_cast<uchar>(*i)) ==
               latin1_upper(static_cast<uchar>(*j))) {
      i++;
      j++;
    }
    // A whole name matched wins at once, even if prefixes of other names were counted before: with
    // "int" and "in" in the list, "in" gives 2.
    if (!*j) {
      const char *k = i;
      while (k != end && *k == ' ') k++;
      if (at_end(k)) {
        *x = k;
        return static_cast<int>(pos) + 1;
      }
    }
    if (at_end(i)) {
      // The text ran out inside this name, making it a prefix. The scan goes on, to find a full
      // match or a second candidate.
      found++;
      findpos = static_cast<int>(pos);
      prefix_end = i;
    }
  }
  // Empty text is a prefix of every name, so it must be turned away before the count is looked at.
  if (at_end(text)) return 0;
  if (found == 0) {
    if (flags & FIND_TYPE_ALLOW_NUMBER) {
      // "#n#": the whole text, between two '#'.
      size_t len = 0;
      while (!at_end(text + len)) len++;
      // With three names in the list, "#2#" gives 2, while "#0#" and "#4#" give 0.
      if (len >= 3 && text[0] == '#' && text[len - 1] == '#') {
        long n = 0;
        size_t k = 1;
        for (; k < len - 1 && text[k] >= '0' && text[k] <= '9'; k++) {
          n = n * 10 + (text[k] - '0');
          // Stopping once past the count also keeps a long run of digits from overflowing n.
          if (n > static_cast<long>(typelib->count)) break;
        }
        if (k == len - 1 && n >= 1 && n <= static_cast<long>(typelib->count)) {
          *x = text + len;
          return static_cast<int>(n);
        }
      }
    }
    return 0;
  }
  // Several candidates are ambiguous; a single one is refused too when prefixes are not allowed.
  if (found != 1 || (flags & FIND_TYPE_NO_PREFIX)) return -1;
  *x = prefix_end;
  return findpos + 1;
}

}  // namespace

int find_type(const char *x, const TYPELIB *typelib, unsigned int flags) {
  const char *p = x;
  return find_type_eol(&p, typelib, flags, nullptr);
}

int find_type_or_exit(const char *x, const TYPELIB *typelib, const char *option) {
  int res = find_type(x, typelib, 0);
  // Both 0 and -1 go on to the error message and the exit, so a caller gets back a valid 1-based
  // number.
  if (res > 0) return res;
  std::fflush(stdout);
  if (!*x)
    std::fprintf(stderr, "No option given to %s\n", option);
  else
    std::fprintf(stderr, "Unknown option to %s: %s\n", option, x);
  const char **ptr = typelib->type_names;
  if (ptr && *ptr) {
    std::fprintf(stderr, "Alternatives are: '%s'", *ptr);
    while (*++ptr) std::fprintf(stderr, ",'%s'", *ptr);
  } else {
    std::fprintf(stderr, "Alternatives are: ");
  }
  std::fprintf(stderr, "\n");
  vq_exit(1);
}

// Gives one bit per named item: with the names a and b, "b,a" yields 2 | 1 = 3. On failure the
// result is 0 and *err holds the 1-based position of the bad item; on success *err is 0, which
// tells an empty set from an error.
ulonglong find_typeset(const char *x, const TYPELIB *lib, int *err) {
  *err = 0;
  if (!lib || !lib->count || !x) return 0;
  ulonglong result = 0;
  while (*x) {
    (*err)++;
    const char *i = x;
    while (*x && !is_field_separator(*x)) x++;
    // Keeping a final separator makes the next round see an empty item, so "a," is refused with
    // *err 2 unless the list has an empty name.
    if (x[0] && x[1]) x++;  // step over the separator unless it ends the text
    int find = find_type(i, lib, FIND_TYPE_COMMA_TERM) - 1;
    if (find < 0 || find >= 64) return 0;
    result |= 1ULL << find;
  }
  *err = 0;
  return result;
}

// Reads items of the form name=on, name=off or name=default, plus a lone name numbered
// default_name (1-based) that selects default_set as the starting point. Changes are collected
// first and applied at the end, so the order of items does not matter: with default_set 2, both
// "default,y=off" and "y=off,default" clear bit 2 and give 0.
ulonglong find_set_from_flags(const TYPELIB *lib, unsigned int default_name,
                              ulonglong cur_set, ulonglong default_set,
                              const char *str, unsigned int length,
                              char **err_pos, unsigned int *err_len) {
  static const char *on_off_default_names[] = {"off", "on", "default", nullptr};
  static const TYPELIB on_off_default_typelib = {3, "", on_off_default_names,
                                                 nullptr};
  const char *end = str + length;
  ulonglong flags_to_set = 0, flags_to_clear = 0;
  bool set_defaults = false;
  *err_pos = nullptr;
  *err_len = 0;
  // Empty text changes nothing and returns cur_set without an error.
  if (str != end) {
    const char *start = str;
    for (;;) {
      const char *pos = start;
      int flag_no = find_type_eol(&pos, lib, FIND_TYPE_COMMA_TERM, end);
      bool bad = flag_no <= 0;
      if (!bad && static_cast<unsigned int>(flag_no) == default_name) {
        // The starting point may be chosen once; a repeat is an error.
        if (set_defaults)
          bad = true;
        else
          set_defaults = true;
      } else if (!bad) {
        if (flag_no > 64) {
          bad = true;
        } else {
          ulonglong bit = 1ULL << (flag_no - 1);
          int value = 0;
          // The tests run in this order: the flag was not given before, text remains, '=' follows
          // and is stepped over, and then a value is read from there.
          if ((flags_to_clear | flags_to_set) & bit || pos >= end || *pos++ != '=' ||
              (value = find_type_eol(&pos, &on_off_default_typelib,
                                     FIND_TYPE_COMMA_TERM, end)) <= 0) {
            bad = true;
          } else if (value == 1) {
            flags_to_clear |= bit;
          } else if (value == 2) {
            flags_to_set |= bit;
          } else if (default_set & bit) {
            flags_to_set |= bit;
          } else {
            flags_to_clear |= bit;
          }
        }
      }
      if (!bad) {
        if (pos >= end) break;
        // Something other than a comma after a complete item falls through to the error below.
        if (*pos++ == ',') {
          start = pos;
          continue;
        }
      }
      *err_pos = const_cast<char *>(start);
      *err_len = static_cast<unsigned int>(end - start);
      break;
    }
  }
  // Reached after an error as well, so items accepted before the bad one still count in the
  // result; *err_pos tells the caller that parsing stopped.
  ulonglong res = set_defaults ? default_set : cur_set;
  res |= flags_to_set;
  res &= ~flags_to_clear;
  return res;
}

// nr counts from 0 here, and a number outside the list gives "?".
const char *get_type(const TYPELIB *typelib, unsigned int nr) {
  if (typelib && nr < typelib->count && typelib->type_names)
    return typelib->type_names[nr];
  return "?";
}

// nr counts from 1, as find_type returns it, and 0 gives an empty string. `to` must have room for
// the name and its terminator.
void make_type(char *to, unsigned int nr, const TYPELIB *typelib) {
  if (!nr) {
    to[0] = '\0';
    return;
  }
  std::strcpy(to, get_type(typelib, nr - 1));
}

// Makes a copy that shares no strings with `from` and lives as long as the root. If an allocation
// fails it returns nullptr, and the pieces already made stay in the root until that is freed.
TYPELIB *copy_typelib(MEM_ROOT *root, const TYPELIB *from) {
  if (!from) return nullptr;
  auto *to = static_cast<TYPELIB *>(alloc_root(root, sizeof(TYPELIB)));
  if (!to) return nullptr;
  auto **names = static_cast<const char **>(
      alloc_root(root, sizeof(char *) * (from->count + 1)));
  auto *lengths = static_cast<unsigned int *>(
      alloc_root(root, sizeof(unsigned int) * (from->count + 1)));
  if (!names || !lengths) return nullptr;
  to->count = from->count;
  to->name = from->name ? strdup_root(root, from->name) : nullptr;
  if (from->name && !to->name) return nullptr;
  for (unsigned int i = 0; i < from->count; i++) {
    // Lengths are optional in the source list and are measured when absent; the copy has them
    // filled in.
    size_t len = from->type_lengths ? from->type_lengths[i]
                                    : std::strlen(from->type_names[i]);
    names[i] = strmake_root(root, from->type_names[i], len);
    if (!names[i]) return nullptr;
    lengths[i] = static_cast<unsigned int>(len);
  }
  // The extra slot ends the list with a null name, which loops such as the one in
  // find_type_or_exit rely on.
  names[from->count] = nullptr;
  lengths[from->count] = 0;
  to->type_names = names;
  to->type_lengths = lengths;
  return to;
}
