#ifndef DOC_DOCGEN_H
#define DOC_DOCGEN_H

// The documentation generator's command line, shared by every program: each
// program's generator is a main() that hands its own option table to
// docgen_main (the build writes that main; see doc/CMakeLists.txt).
//
//   --page FILE          the page description (required)
//   --man FILE           write the manual page here
//   --completion FILE    write the bash completion here
//   --depfile FILE       write a make-style dependency list for --man
//   --version TEXT       the program version for the page's footer
//   --define NAME=VALUE  a substitution for "@NAME@" in the page (repeatable)
//
// Each output is written to a temporary name and renamed into place, so a
// failed run leaves no partial file. Returns the exit status: 0, or 1 after
// printing the reason to standard error.

#include "vq_getopt.h"

int docgen_main(int argc, char **argv, const vq_option *table);

#endif
