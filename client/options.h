#ifndef CLIENT_OPTIONS_H
#define CLIENT_OPTIONS_H

// The dump program's command line: its option table, the callback the option
// engine calls after each option, the checks applied after parsing, and the
// usage, help and version texts.
//
// All settings land in g_dump (client/dump_settings.h). The calls that can
// reject something return a status instead of ending the process, so that
// they can be exercised directly; only get_one_option() (the engine's
// callback) and the --help/--version actions end the process, as a command
// line that cannot be honoured must stop before anything else happens.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "vq_getopt.h"

// The option table: 95 records in --help order, ended by a record with a
// null name. Mutable because --help clears the --secure-auth default before
// printing.
extern vq_option dump_long_options[];

// The option-file groups read for the dump program, null-terminated.
extern const char *load_default_groups[];

// Result of dump_one_option() when parsing should go on.
constexpr int OPTION_CONTINUE = -1;

// The work of get_one_option(): applies the special action of option `optid`
// (the engine has already stored its value). `argument` is the value text as
// the engine passed it (null when none; the engine's enabled/disabled markers
// for booleans and disabled prefixes). Returns OPTION_CONTINUE, or the status
// with which the process must end: 0 after --help or --version have printed
// their text, 1 or 4 for a rejected value (the message has been printed to
// standard error). Enumerated values (--protocol, --ssl-mode,
// --set-gtid-purged) that cannot be decoded end the process from inside the
// engine's find_type_or_exit with status 1.
int dump_one_option(int optid, const vq_option *opt, char *argument);

// The engine's callback: dump_one_option(), ending the process (after
// free_resources()) with the status it returns. Returns false otherwise.
bool get_one_option(int optid, const vq_option *opt, char *argument);

// Parses a --compatible value. Sets *mode to the bit set (compatible_mode_bit)
// and writes the names of the set bits, in bit order and joined by ",", into
// `normal_str` of `normal_size` bytes (empty for no bits). Returns 0, or 1
// when an element names no mode or more than one; then *bad_element holds the
// last such element (cut to 254 bytes) and *mode and `normal_str` describe
// the valid elements only. Trailing white space is judged by `cs` (null means
// plain ASCII white space).
int parse_compatible_mode(const char *text, const CHARSET_INFO *cs,
                          uint64_t *mode, char *normal_str,
                          size_t normal_size, std::string *bad_element);

// Adds a copy of "database.table" to g_dump.ignore_table (which must have
// been created). Returns 0; 1 after printing the usage message when `value`
// has no "."; 4 when memory ran out.
int store_ignore_table(const char *value);

// Replaces g_dump.ignore_error by the non-zero numbers of the comma-separated
// list `text` (each piece read by its leading, optionally signed, decimal
// digits). Returns 0, or 4 when memory ran out.
int store_ignore_error(const char *text);

// Creates g_dump.ignore_table with the tables that are never dumped. Returns
// 0, or 4 when memory ran out.
int init_ignore_table();

// The checks and implied settings applied after parsing, in their fixed
// order. Returns 0, or 1 after printing the message of the first rejected
// combination to standard error.
int check_dump_options();

// Start-up of one run up to the point where the settings are final: reads
// the option files and the command line, parses them, checks them, looks up
// the character set, checks the positional arguments, prompts for the
// password when asked and applies the XML comment default. On success
// returns 0 and leaves *argc/*argv holding the positional arguments only
// (entries of g_dump.defaults_argv). Otherwise returns the exit status; the
// caller releases everything with free_resources(). Options that print and
// exit (--help, --version) and rejections inside the callback end the
// process here.
int get_options(int *argc, char ***argv);

// Texts on standard output.
void short_usage();    // the three usage lines and the --help hint
void usage();          // the whole --help text (does not exit)
void print_version();  // the version line

#endif
