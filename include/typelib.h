#ifndef TYPELIB_H
#define TYPELIB_H

// Counted lists of names, used for enumerated and set values.

#include "vq_sys.h"

typedef struct st_typelib {
  unsigned int count;            // number of names
  const char *name;              // name of the list (may be empty)
  const char **type_names;       // `count` names followed by a null entry
  unsigned int *type_lengths;    // their lengths (may be null)
} TYPELIB;

// Flags of find_type.
#define FIND_TYPE_BASIC 0
#define FIND_TYPE_NO_PREFIX 1     // whole names only, no unique prefix
#define FIND_TYPE_ALLOW_NUMBER 4  // accept "#n#" (1 <= n <= count) when no name matched
#define FIND_TYPE_COMMA_TERM 8    // the text also ends at ',' or '='

// 1-based index of the name `x` in `typelib`, compared without regard to
// case (Latin-1 upper-casing); a unique prefix is accepted unless
// FIND_TYPE_NO_PREFIX. 0 when not found (or `x` is empty), -1 when ambiguous.
int find_type(const char *x, const TYPELIB *typelib, unsigned int flags);

// find_type without flags; a positive result is returned. Otherwise prints
// "Unknown option to %s: %s\n" (or "No option given to %s\n" for an empty
// text) and the list of alternatives to standard error and exits(1).
int find_type_or_exit(const char *x, const TYPELIB *typelib, const char *option);

// Comma-separated names to a bit set (bit n-1 for name n). On an unknown
// name sets *error_position to its 1-based position in the list and returns
// 0. An empty text gives 0 with *error_position 0.
ulonglong find_typeset(const char *x, const TYPELIB *typelib, int *error_position);

// Parses "name=on|off|default,...,default" against `lib` (whose name at the
// 1-based position `default_name` is the word "default") starting from
// `cur_set`; "default" alone makes `default_set` the base. On error returns
// the partial result with *err_pos/*err_len marking the rest of the text
// (*err_pos null when there is no error). An empty text returns cur_set.
ulonglong find_set_from_flags(const TYPELIB *lib, unsigned int default_name,
                              ulonglong cur_set, ulonglong default_set,
                              const char *str, unsigned int length,
                              char **err_pos, unsigned int *err_len);

// The 0-based name `nr`, or "?" when out of range. Never null.
const char *get_type(const TYPELIB *typelib, unsigned int nr);

// Copies name nr-1 into `to` (or "" for nr 0); `to` must be large enough.
void make_type(char *to, unsigned int nr, const TYPELIB *typelib);

// Deep copy of `from` in the pool `root`; null when memory ran out or
// `from` is null.
TYPELIB *copy_typelib(MEM_ROOT *root, const TYPELIB *from);

#endif  // TYPELIB_H
