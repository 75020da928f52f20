#ifndef DOC_NO_OPTIONS_H
#define DOC_NO_OPTIONS_H

// The option table of a program that does not parse its command line with
// the option engine (a shell script): only the end record, so that the
// documentation generator renders its page from the page description alone.

#include "vq_getopt.h"

extern const vq_option no_long_options[];

#endif
