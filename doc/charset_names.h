#ifndef DOC_CHARSET_NAMES_H
#define DOC_CHARSET_NAMES_H

// The names of the character sets compiled into the programs, for the
// completion of --default-character-set.

#include <string>
#include <vector>

// Sorted, each once. Reads no description file: the sets that only a
// character-sets directory describes are the completion's to find.
std::vector<std::string> compiled_charset_names();

#endif
