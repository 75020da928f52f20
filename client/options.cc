// The dump program's option table, its callback and the post-parse checks.

#include "options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>

#include "client_priv.h"
#include "dump_errors.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "progress_option.h"
#include "typelib.h"
#include "vq_getopt.h"
#include "vq_sys.h"

namespace {

// The built-in character-set name. --compatible switches to latin1 only while
// default_charset still points at this very text, so that an explicit
// --default-character-set=utf8 anywhere wins.
const char kBuiltinCharset[] = "utf8";

// The command line as main received it, before the option files were spliced
// in front of it. Only used to blank a password out of the process listing.
int g_cmdline_argc = 0;
// Null until get_options() runs. hide_password() tests it, so a direct call to dump_one_option()
// with no recorded command line masks just the argument it was given.
char **g_cmdline_argv = nullptr;

// The order is part of the data format: parse_compatible_mode() turns the position found, counted
// from 1, into bit position - 1, so NUVRA323 is bit 0 and ANSI is bit 10. Moving or inserting a
// name changes the meaning of every bit after it and the order of names in the normalised string.
const char *compatible_mode_names[] = {
    "NUVRA323",       "NUVRA40",          "POSTGRESQL",       "SELVANE",
    "MSSQL",          "DB2",              "MAXDB",            "NO_KEY_OPTIONS",
    "NO_TABLE_OPTIONS", "NO_FIELD_OPTIONS", "ANSI",           nullptr};
// The count leaves out the closing null and must be kept in step with the names by hand. The loop
// that rebuilds the mode names runs to this count, so too large a value would make it read the
// null entry as a name.
TYPELIB compatible_mode_typelib = {11, "", compatible_mode_names, nullptr};

// dump_one_option() stores the matched position minus 1, so these names must follow the numbering
// of the mode values: OFF gives 0, AUTO gives 1 and ON gives 2.
const char *set_gtid_purged_names[] = {"OFF", "AUTO", "ON", nullptr};
TYPELIB set_gtid_purged_typelib = {3, "", set_gtid_purged_names, nullptr};

// Unlike the GTID names, the position is stored in opt_protocol without subtracting 1, so TCP is
// stored as 1 and MEMORY as 4. 0 is left for the case where no protocol was chosen.
const char *protocol_names[] = {"TCP", "SOCKET", "PIPE", "MEMORY", nullptr};
TYPELIB protocol_typelib = {4, "", protocol_names, nullptr};

// Ordered from the weakest mode to the strictest. The position counted from 1 goes straight to
// set_ssl_mode(), and the handling of --ssl-verify-server-cert compares modes with >, so the order
// carries meaning as well as the names.
const char *ssl_mode_names[] = {"DISABLED", "PREFERRED", "REQUIRED",
                                "VERIFY_CA", "VERIFY_IDENTITY", nullptr};
TYPELIB ssl_mode_typelib = {5, "", ssl_mode_names, nullptr};

}  // namespace

// get_options() reads these groups and usage() prints them, both through this one array, so the
// help text names the same groups that are really read.
const char *load_default_groups[] = {"nuvradump", "client", nullptr};

// ---------------------------------------------------------------------------
// Usage, help and version.

void print_version() {
  printf("%s  Ver %s Distrib %s, for %s (%s)\n", vq_progname,
         NUVRADUMP_VERSION, NUVRADUMP_SERVER_VERSION, NUVRADUMP_SYSTEM_TYPE,
         NUVRADUMP_MACHINE_TYPE);
}

// Shared by the long help and the short hint, so the three accepted forms of the command line are
// worded in one place.
static void print_usage_lines() {
  printf("Usage: %s [OPTIONS] database [tables]\n", vq_progname);
  printf("OR     %s [OPTIONS] --databases [OPTIONS] DB1 [DB2 DB3...]\n",
         vq_progname);
  printf("OR     %s [OPTIONS] --all-databases [OPTIONS]\n", vq_progname);
}

void short_usage() {
  print_usage_lines();
  printf("For more options, use %s --help\n", vq_progname);
}

// Returns to its caller. After --help it is dump_one_option() that answers 0 and get_one_option()
// that then ends the process with that status.
void usage() {
  print_version();
  puts("Copyright (c) 2026, the Nuvra authors. All rights reserved.\n");
  puts("Dumping structure and contents of Nuvra databases and tables.");
  print_usage_lines();
  fflush(stdout);
  print_defaults("vq", load_default_groups);
  // --secure-auth cannot be switched off, so a "use --skip-secure-auth"
  // hint would only invite an error.
  for (vq_option *o = dump_long_options; o->name; ++o)
    if (strcmp(o->name, "secure-auth") == 0) o->def_value = 0;
  vq_print_help(dump_long_options);
  vq_print_variables(dump_long_options);
  fflush(stdout);
}

// ---------------------------------------------------------------------------
// Ignore lists.

int init_ignore_table() {
  // A second call starts from an empty table instead of adding to the old one. The flag is cleared
  // right after the free, so that a failing vq_hash_init() below does not leave it claiming a
  // table that is already gone.
  if (g_dump.ignore_table_created) {
    vq_hash_free(&g_dump.ignore_table);
    g_dump.ignore_table_created = false;
  }
  if (vq_hash_init(&g_dump.ignore_table, &vq_charset_latin1, 16, vq_free))
    return 4;
  // Set before the names are inserted. If a later step returns 4, the partly filled table is still
  // marked as existing and can be released.
  g_dump.ignore_table_created = true;
  static const char *const always_ignored[] = {
      "nuvra.apply_status", "nuvra.schema", "nuvra.general_log",
      "nuvra.slow_log"};
  for (const char *name : always_ignored) {
    char *copy = vq_strdup(name, MYF(0));
    if (!copy) return 4;
    // Once inserted, the copy belongs to the hash, which was given vq_free to release its entries.
    // When the insert fails the copy still belongs to this function and has to be freed here.
    if (vq_hash_insert(&g_dump.ignore_table, copy)) {
      vq_free(copy);
      return 4;
    }
  }
  return 0;
}

int store_ignore_table(const char *value) {
  // Without a dot there is no database part, and the value is refused before anything is
  // allocated. The 1 returned here marks a bad value, while 4 below means memory ran out.
  if (!strchr(value, '.')) {
    fprintf(stderr,
            "Illegal use of option --ignore-table=<database>.<table>\n");
    return 1;
  }
  char *copy = vq_strdup(value, MYF(0));
  if (!copy) return 4;
  if (vq_hash_insert(&g_dump.ignore_table, copy)) {
    vq_free(copy);
    return 4;
  }
  return 0;
}

// The leading decimal number of `s` (after white space, with an optional
// sign), 0 when there is none. Out-of-range values wrap to 32 bits instead of
// overflowing, which can only turn a nonsense number into another.
static uint32_t leading_number(const char *s, const char *end) {
  while (s < end && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' ||
                     *s == '\f' || *s == '\v'))
    ++s;
  bool negative = false;
  // The comparison uses the sign character and then steps past it, so both + and - are consumed
  // and just - sets the flag.
  if (s < end && (*s == '+' || *s == '-')) negative = *s++ == '-';
  uint32_t n = 0;
  for (; s < end && *s >= '0' && *s <= '9'; ++s) n = n * 10 + (uint32_t)(*s - '0');
  // Negation is done in unsigned arithmetic, where it is well defined: "-1" becomes 4294967295.
  return negative ? (uint32_t)(0u - n) : n;
}

// Each call replaces the whole list, so with --ignore-error=1044 --ignore-error=1146 only 1146
// remains. A null text gives an existing but empty list.
int store_ignore_error(const char *text) {
  if (g_dump.ignore_error_created) {
    delete_dynamic(&g_dump.ignore_error);
    g_dump.ignore_error_created = false;
  }
  if (vq_init_dynamic_array(&g_dump.ignore_error, sizeof(uint32_t), 12, 12))
    return 4;
  g_dump.ignore_error_created = true;
  if (!text) return 0;
  const char *p = text;
  for (;;) {
    // The text is walked in place, with each piece bounded by the next comma or the end. For
    // "1146,x,,1044" the pieces give 1146, 0, 0 and 1044.
    const char *comma = strchr(p, ',');
    const char *end = comma ? comma : p + strlen(p);
    uint32_t number = leading_number(p, end);
    // 0 is what leading_number() returns for a piece without digits, so empty and non-numeric
    // pieces are dropped silently here. A number that wraps to exactly 0, such as 4294967296, is
    // dropped as well.
    if (number != 0 && insert_dynamic(&g_dump.ignore_error, &number)) return 4;
    if (!comma) break;
    p = comma + 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// --compatible.

int parse_compatible_mode(const char *text, const CHARSET_INFO *cs,
                          uint64_t *mode, char *normal_str,
                          size_t normal_size, std::string *bad_element) {
  *mode = 0;
  // The outputs are set to "no modes" before the null check, so the caller can read them after any
  // return. A size of 0 means there is no room even for the terminator, and the buffer is then
  // left untouched.
  if (normal_size) normal_str[0] = '\0';
  if (!text) return 0;
  size_t length = strlen(text);
  // The character set's own classification is used when it has a table for it; otherwise the six
  // ASCII white-space characters are tested directly.
  auto is_space = [cs](char c) {
    if (cs && cs->ctype) return vq_isspace(cs, c);
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           c == '\v';
  };
  while (length && is_space(text[length - 1])) --length;

  bool failed = false;
  const char *p = text, *end = text + length;
  // Elements are read one by one, and a bad one does not stop the scan. "ANSI,DB2" sets bits 10
  // and 5, giving 1056, and the string built below is "DB2,ANSI", in bit order and not in the
  // order typed.
  while (p < end) {
    const char *comma = static_cast<const char *>(memchr(p, ',', end - p));
    const char *stop = comma ? comma : end;
    size_t element_length = stop - p;
    // Empty elements are skipped without an error, so "ANSI,,DB2" and a trailing comma are
    // accepted.
    if (element_length) {
      char element[255];
      // find_type() needs a terminated string, while the element ends at a comma in the caller's
      // text, hence the copy. 254 characters plus the terminator fill the buffer exactly; the rest
      // of a longer element is cut off before the lookup.
      size_t n = element_length > 254 ? 254 : element_length;
      memcpy(element, p, n);
      element[n] = '\0';
      int found = find_type(element, &compatible_mode_typelib, 0);
      if (found > 0) {
        *mode |= 1ULL << (found - 1);
      } else {
        failed = true;
        // Overwritten by every further bad element, so the message printed by dump_one_option()
        // names the last one.
        if (bad_element) bad_element->assign(element, n);
      }
    }
    if (!comma) break;
    p = comma + 1;
  }

  std::string names;
  for (unsigned i = 0; i < compatible_mode_typelib.count; ++i) {
    if (*mode & (1ULL << i)) {
      if (!names.empty()) names += ',';
      names += compatible_mode_names[i];
    }
  }
  if (normal_size) {
    // A list that does not fit is cut at normal_size - 1 bytes to leave room for the terminator,
    // possibly in the middle of a name: with 5 bytes "DB2,ANSI" becomes "DB2,". The mode bits are
    // not affected by the cut.
    size_t n = names.size() < normal_size ? names.size() : normal_size - 1;
    memcpy(normal_str, names.data(), n);
    normal_str[n] = '\0';
  }
  return failed ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The option callback.

namespace {

// Reduces any non-empty value to a single "x", so that not even its length stays visible. Every
// byte is overwritten before the string is shortened, since the tail would otherwise remain in
// memory after the new terminator.
void mask_value(char *value) {
  // An empty string has just its terminator, and writing value[1] would touch the byte after it.
  if (!*value) return;
  for (char *p = value; *p; ++p) *p = 'x';
  value[1] = '\0';
}

// Tells whether p lies within the string s, its terminator included, so a value that is empty at
// the end of an entry still counts. std::less_equal is used because the built-in <= gives no
// dependable order for pointers into unrelated objects.
bool points_into(const char *p, const char *s) {
  std::less_equal<const char *> le;
  return le(s, p) && le(p, s + strlen(s));
}

// A password given as the value of an option is blanked in the merged vector
// (which the engine parses) and in the command line main received (which is
// what process listings show), so that it is never visible to other users.
void hide_password(char *argument) {
  // The option-file layer keeps the command-line entries themselves in the
  // merged vector, so blanking the value normally blanks main's argv too;
  // should it ever hand over copies, blank the identical command-line entry.
  // Only for an entry that came from the command line: a password read from
  // an option file must never touch the command line, where the same text
  // may still be waiting to be parsed.
  if (g_dump.defaults_argv && g_cmdline_argv) {
    // The merged vector holds option-file entries, then a separator, then the command line. If no
    // separator is found there is nothing to tell the two apart and all entries count as command
    // line. If there is one, entries count as command line only after the second loop has passed
    // it.
    bool from_cmdline = true;
    for (char **e = g_dump.defaults_argv + 1; *e; ++e)
      if (vq_getopt_is_args_separator(*e)) from_cmdline = false;
    for (char **e = g_dump.defaults_argv + 1; *e; ++e) {
      if (vq_getopt_is_args_separator(*e)) {
        from_cmdline = true;
        continue;
      }
      // The argument points into the middle of its entry, 11 characters in for "--password=secret"
      // and 2 for "-psecret", so the entry is found by address range and not by comparing text.
      if (!points_into(argument, *e)) continue;
      if (!from_cmdline) break;
      bool is_original = false;
      for (int i = 1; i < g_cmdline_argc; ++i)
        if (g_cmdline_argv[i] == *e) is_original = true;
      // The entry is the very string main received, so the masking at the end of the function
      // changes both views at once.
      if (is_original) break;
      // The copy in main's vector has the same text, so the value starts at the same distance from
      // its beginning.
      size_t offset = argument - *e;
      for (int i = 1; i < g_cmdline_argc; ++i) {
        char *c = g_cmdline_argv[i];
        // This compares whole entries and so depends on the merged entry still being unmasked.
        // Calling mask_value(argument) before this loop would leave nothing to match.
        if (c && strcmp(c, *e) == 0) {
          mask_value(c + offset);
          break;
        }
      }
      break;
    }
  }
  // Reached on every path, so a password from an option file is masked in the merged vector too,
  // even though the command line was left alone.
  mask_value(argument);
}

// Overwrites the stored password before freeing it. The volatile pointer keeps the compiler from
// dropping writes to memory that is about to be released, and the null assignment makes repeated
// calls harmless.
void wipe_password() {
  if (g_dump.opt_password) {
    volatile char *p = g_dump.opt_password;
    while (*p) *p++ = '\0';
    vq_free(g_dump.opt_password);
    g_dump.opt_password = nullptr;
  }
}

// Leaves ssl_mode_set_explicitly alone; just the --ssl-mode case sets that flag, because the other
// SSL options also come through here.
void set_ssl_mode(unsigned int mode) { g_dump.opt_ssl_mode = mode; }

// --progress[=auto|N|json|json:N]; --skip-progress turns it off.
int set_progress(const char *argument) {
  dump_settings &d = g_dump;
  progress_option parsed;
  // The engine's markers are recognised by address, not by text. The "enabled" marker means the
  // option had no value and is passed on as null, while the "disabled" one comes from
  // --skip-progress.
  bool ok = parse_progress_option(argument == enabled_vq_option ? nullptr : argument,
                                  argument == disabled_vq_option, &parsed);
  // Indexed by the enumerator in parsed.choice, so this array has to keep the order of that
  // enumeration.
  static const unsigned int modes[] = {PROGRESS_OFF, PROGRESS_AUTO, PROGRESS_PLAIN,
                                       PROGRESS_JSON};
  d.opt_progress = modes[static_cast<int>(parsed.choice)];
  d.opt_progress_interval = parsed.interval;
  if (!ok) {
    fprintf(stderr,
            "%s: Invalid value for --progress: '%s'; use auto, a number of seconds "
            "from 1 to 86400, json or json:SECONDS.\n",
            vq_progname, argument);
    return 1;
  }
  return OPTION_CONTINUE;
}

}  // namespace

int dump_one_option(int optid, const vq_option *opt, char *argument) {
  switch (optid) {
    case 'p':
      // The three forms of the option each set tty_password, so the last one given decides:
      // --password=abc followed by a bare --password prompts, and the reverse order does not.
      if (argument == disabled_vq_option) {
        // --skip-password: log in with no password and never prompt.
        wipe_password();
        g_dump.opt_password = vq_strdup("", MYF(0));
        if (!g_dump.opt_password) return 4;
        g_dump.tty_password = false;
      } else if (argument && argument != enabled_vq_option) {
        wipe_password();
        // The copy has to be taken before hide_password(), which overwrites the argument in place;
        // in the other order the stored password would be "x".
        g_dump.opt_password = vq_strdup(argument, MYF(0));
        if (!g_dump.opt_password) return 4;
        hide_password(argument);
        g_dump.tty_password = false;
      } else {
        g_dump.tty_password = true;
      }
      break;
    case 'r': {
      // The new file is opened before the old one is closed, so a failure leaves the earlier
      // output stream in place. When -r is repeated, the last file wins.
      DUMP_FILE *f = dump_file_open(argument);
      if (!f) {
        // errno is saved at once because later library calls may change it before the message is
        // built.
        int err = errno;
        vq_printf_error(MYF(VQ_WME),
                        "Can't create/write to file '%s' (Errcode: %d - %s)",
                        argument, err, vq_strerror(err));
        return 1;
      }
      // Standard output is the initial value of md_result_file and is not ours to close.
      if (g_dump.md_result_file && g_dump.md_result_file != dump_file_stdout())
        dump_file_close(g_dump.md_result_file);
      g_dump.md_result_file = f;
      break;
    }
    case 'T':
      g_dump.opt_disable_keys = false;
      // A path of 511 characters is accepted and one of 512 is refused. Standard output is flushed
      // first so that the message appears after anything already printed.
      if (strlen(argument) > 511) {
        fflush(stdout);
        fprintf(stderr, "%s: Input filename too long: %s\n", vq_progname,
                argument);
        fflush(stderr);
        return 1;
      }
      break;
    case OPT_OPT:
    case OPT_SKIP_OPT: {
      // Both options write all eight settings, and since options are applied in the order given, a
      // later one can still change a single setting: --skip-opt --quick ends with opt_quick on and
      // the other seven off.
      bool on = optid == OPT_OPT;
      g_dump.opt_set_charset = on;
      g_dump.opt_lock_tables = on;
      g_dump.opt_disable_keys = on;
      g_dump.opt_create_options = on;
      g_dump.opt_quick = on;
      g_dump.opt_add_locks = on;
      g_dump.opt_add_drop_table = on;
      g_dump.opt_extended_insert = on;
      break;
    }
    case OPT_COMPACT:
      // Tested because --skip-compact arrives here too. It does nothing then, and does not restore
      // what an earlier --compact switched off. An option after --compact still wins, so --compact
      // --comments keeps the comments.
      if (g_dump.opt_compact) {
        g_dump.opt_add_locks = false;
        g_dump.opt_disable_keys = false;
        g_dump.opt_add_drop_table = false;
        g_dump.opt_comments = false;
        g_dump.opt_set_charset = false;
      }
      break;
    case 'N':
      g_dump.opt_set_charset = false;
      break;
    case OPT_TABLES:
      g_dump.opt_databases = false;
      break;
    case OPT_MASTER_DATA:
      // A given number has already been stored by the engine. Without one the option means 1, the
      // plain CHANGE MASTER form.
      if (!argument) g_dump.opt_master_data = 1;
      break;
    case OPT_DUMP_SLAVE:
      if (!argument) g_dump.opt_dump_slave = 1;
      break;
    case 'X':
      // Comments are not decided here, because --comments may still follow on the command line.
      // get_options() settles them once everything has been parsed.
      g_dump.opt_xml = true;
      g_dump.opt_no_create_db = false;
      g_dump.opt_no_autocommit = false;
      g_dump.opt_disable_keys = false;
      g_dump.opt_add_locks = false;
      g_dump.opt_add_drop_table = false;
      g_dump.opt_extended_insert = false;
      break;
    case 'i':
      // opt_comments is on by default, so its value alone cannot show whether the user asked for
      // comments. This flag records that, for --skip-comments as well, and get_options() reads it
      // for XML output.
      g_dump.opt_comments_used = true;
      break;
    case OPT_COMPATIBLE: {
      g_dump.opt_quote_names = true;
      g_dump.opt_set_charset = false;
      std::string bad;
      // charset_info is still the latin1 set installed at the start of get_options(), since the
      // chosen character set is looked up only after parsing. The mode is reset on each call, so a
      // repeated --compatible replaces the earlier one.
      if (parse_compatible_mode(argument, g_dump.charset_info,
                                &g_dump.opt_compatible_mode,
                                g_dump.compatible_mode_normal_str,
                                sizeof(g_dump.compatible_mode_normal_str),
                                &bad)) {
        fprintf(stderr, "Invalid mode to --compatible: %s\n", bad.c_str());
        return 1;
      }
      if (g_dump.default_charset == kBuiltinCharset)
        g_dump.default_charset = "latin1";
      break;
    }
    case OPT_IGNORE_TABLE:
      // Needs the table made by init_ignore_table(), which get_options() therefore calls before
      // parsing. Names accumulate over repeated options, unlike the list of ignored errors.
      if (int status = store_ignore_table(argument)) return status;
      break;
    case OPT_IGNORE_ERROR:
      if (store_ignore_error(g_dump.opt_ignore_error ? g_dump.opt_ignore_error
                                                     : argument))
        return 4;
      break;
    case OPT_SET_GTID_PURGED:
      if (argument == disabled_vq_option) {
        // --skip-set-gtid-purged reads as OFF rather than as a bad name.
        g_dump.opt_set_gtid_purged_mode = SET_GTID_PURGED_OFF;
      } else if (argument && argument != enabled_vq_option) {
        // Names are counted from 1 and the stored mode from 0, so AUTO, the second name, is stored
        // as 1. With no value at all the current mode is kept.
        g_dump.opt_set_gtid_purged_mode =
            find_type_or_exit(argument, &set_gtid_purged_typelib, opt->name) -
            1;
      }
      break;
    case OPT_PROTOCOL:
      g_dump.opt_protocol =
          find_type_or_exit(argument, &protocol_typelib, opt->name);
      break;
    case OPT_SECURE_AUTH:
      // The engine has stored the new value before the callback runs, so this tests what was just
      // requested: on draws a warning, off is refused.
      if (g_dump.opt_secure_auth) {
        fprintf(stderr,
                "WARNING: --secure-auth is deprecated and will be removed in "
                "a future version\n");
      } else {
        fprintf(stderr, "nuvradump: [ERROR] --skip-secure-auth is not "
                        "supported.\n");
        return 1;
      }
      break;
    case OPT_SSL_SSL:
      fprintf(stderr,
              "WARNING: --ssl is deprecated and will be removed in a future "
              "version. Use --ssl-mode instead.\n");
      // --skip-ssl forces DISABLED. --ssl asks for at least REQUIRED: it lifts DISABLED and
      // PREFERRED but leaves VERIFY_CA and VERIFY_IDENTITY as they are.
      if (!g_dump.opt_ssl)
        set_ssl_mode(DUMP_SSL_MODE_DISABLED);
      else if (g_dump.opt_ssl_mode == DUMP_SSL_MODE_DISABLED ||
               g_dump.opt_ssl_mode == DUMP_SSL_MODE_PREFERRED)
        set_ssl_mode(DUMP_SSL_MODE_REQUIRED);
      break;
    case OPT_SSL_VERIFY_SERVER_CERT:
      fprintf(stderr,
              "WARNING: --ssl-verify-server-cert is deprecated and will be "
              "removed in a future version. Use --ssl-mode=VERIFY_IDENTITY "
              "instead.\n");
      // Switching the check off drops just the identity part: VERIFY_IDENTITY falls to VERIFY_CA,
      // while REQUIRED and lower modes stay unchanged.
      if (g_dump.opt_ssl_verify_server_cert)
        set_ssl_mode(DUMP_SSL_MODE_VERIFY_IDENTITY);
      else if (g_dump.opt_ssl_mode > DUMP_SSL_MODE_VERIFY_CA)
        set_ssl_mode(DUMP_SSL_MODE_VERIFY_CA);
      break;
    case OPT_SSL_CA:
    case OPT_SSL_CAPATH:
      // Naming a CA implies checking against it, but a mode chosen with --ssl-mode is kept,
      // whichever order the two options come in: an earlier one is guarded by the flag and a later
      // one simply overwrites the mode.
      if (!g_dump.ssl_mode_set_explicitly)
        set_ssl_mode(DUMP_SSL_MODE_VERIFY_CA);
      break;
    case OPT_SSL_MODE:
      set_ssl_mode(find_type_or_exit(argument, &ssl_mode_typelib, opt->name));
      g_dump.ssl_mode_set_explicitly = true;
      break;
    case OPT_ENABLE_CLEARTEXT_PLUGIN:
      // Records that the option was given at all, whether on or off, which the stored boolean
      // cannot show.
      g_dump.using_opt_enable_cleartext_plugin = true;
      break;
    case OPT_PROGRESS:
      return set_progress(argument);
    case OPT_CHARSETS_DIR:
      // The text lives in the merged vector, which outlives every lookup.
      charsets_dir = g_dump.opt_character_sets_dir;
      break;
    case '?':
      usage();
      return 0;
    case 'V':
      print_version();
      return 0;
    default:
      break;
  }
  return OPTION_CONTINUE;
}

bool get_one_option(int optid, const vq_option *opt, char *argument) {
  int status = dump_one_option(optid, opt, argument);
  // OPTION_CONTINUE is -1 so that 0 stays free to mean a successful end, as after --help. Any
  // other status is final, and handle_options() does not get control back.
  if (status != OPTION_CONTINUE) {
    fflush(stdout);
    free_resources();
    exit(status);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Checks after parsing.

// --jobs above 1 dumps several tables at once on connections of their own.
// They read what the serial dump reads only inside one snapshot
// (--single-transaction), under the main connection's global read lock
// (--lock-all-tables) or under its locks of each database's tables
// (--lock-tables); without any of these the tables would be read at other
// moments than in the serial dump.
static int check_jobs(const dump_settings &d) {
  // A value of 1 is the serial dump, which needs no shared view of the data and passes with any
  // locking setup.
  if (d.opt_jobs <= 1) return 0;
  // Judged on the final settings, not on what was typed. --jobs=4 alone passes because
  // --lock-tables is on by default, while --skip-opt --jobs=4 is refused unless a lock or snapshot
  // option is added.
  if (!d.opt_single_transaction && !d.opt_lock_all_tables && !d.opt_lock_tables) {
    fprintf(stderr,
            "%s: --jobs above 1 needs --single-transaction, --lock-all-tables or "
            "--lock-tables: without a snapshot or locks its connections would read "
            "the tables at other moments than a serial dump.\n",
            vq_progname);
    return 1;
  }
  return 0;
}

// The steps depend on their order: implied settings are filled in between the checks, and later
// checks see the results. The first conflict found ends the run of checks, so one message is
// printed at most.
int check_dump_options() {
  dump_settings &d = g_dump;
  if (!d.opt_tab &&
      (d.opt_fields_terminated_by || d.opt_fields_enclosed_by ||
       d.opt_fields_optionally_enclosed_by || d.opt_fields_escaped_by ||
       d.opt_lines_terminated_by)) {
    fprintf(stderr, "%s: You must use option --tab with --fields-...\n",
            vq_progname);
    return 1;
  }
  // --dump-slave takes precedence over --master-data, which is cleared here so that its block
  // below does not run. The lock setting is derived before the conflict check, so with
  // --single-transaction the global lock is already off by then.
  if (d.opt_dump_slave) {
    d.opt_lock_all_tables = !d.opt_single_transaction;
    d.opt_master_data = 0;
    d.opt_delete_master_logs = false;
  } else if (d.opt_delete_master_logs && !d.opt_master_data) {
    // Deleting the logs needs the recorded position, so --master-data is implied in its commented
    // form, 2, unless the user picked a form.
    d.opt_master_data = 2;
  }
  if (d.opt_single_transaction && d.opt_lock_all_tables) {
    fprintf(stderr,
            "%s: You can't use --single-transaction and --lock-all-tables at "
            "the same time.\n",
            vq_progname);
    return 1;
  }
  if (d.opt_master_data) {
    // Comes after the conflict check on purpose of order: the value tested there is the one the
    // user gave, and here the global lock is taken exactly when there is no snapshot.
    d.opt_lock_all_tables = !d.opt_single_transaction;
    d.opt_dump_slave = 0;
  }
  // A snapshot or a global read lock already covers the tables, so the per-database locks, on by
  // default, are dropped.
  if (d.opt_single_transaction || d.opt_lock_all_tables)
    d.opt_lock_tables = false;
  if (d.opt_fields_enclosed_by && d.opt_fields_optionally_enclosed_by) {
    fprintf(stderr,
            "%s: You can't use ..enclosed.. and ..optionally-enclosed.. at "
            "the same time.\n",
            vq_progname);
    return 1;
  }
  // Looks at the final value of opt_databases, so a --tables given after --databases has already
  // removed the conflict.
  if (d.opt_tab && (d.opt_databases || d.opt_all_databases)) {
    fprintf(stderr,
            "%s: --databases or --all-databases can't be used with --tab.\n",
            vq_progname);
    return 1;
  }
  // Has to stay last, because the lock settings it reads are changed above: --skip-opt
  // --master-data --jobs=4 passes since --master-data has turned opt_lock_all_tables on.
  return check_jobs(d);
}

// ---------------------------------------------------------------------------
// Start-up.

int get_options(int *argc, char ***argv) {
  dump_settings &d = g_dump;

  d.compatible_mode_normal_str[0] = '\0';
  // Stored as this exact pointer, because the --compatible case compares addresses and not text to
  // learn whether the user named a character set.
  d.default_charset = kBuiltinCharset;
  d.charset_info = &vq_charset_latin1;
  // Clears what an earlier run in the same process left behind. The table is built again further
  // down, just before parsing.
  if (d.ignore_table_created) {
    vq_hash_free(&d.ignore_table);
    d.ignore_table_created = false;
  }

  // The library's packet defaults must be readable before they are replaced
  // by ours; a library that refuses them cannot honour the settings either.
  unsigned long packet_default = 0;
  if (nuvra_get_option(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET, &packet_default) ||
      nuvra_get_option(nullptr, NUVRA_OPT_NET_BUFFER_LENGTH, &packet_default))
    return 1;

  d.md_result_file = dump_file_stdout();

  // Saved before load_defaults() replaces *argc and *argv with the merged vector; afterwards
  // main's own vector could not be reached from here.
  g_cmdline_argc = *argc;
  g_cmdline_argv = *argv;
  // Switched on around load_defaults() alone, which then puts a separator between option-file and
  // command-line entries. hide_password() relies on that marker to know where a password came
  // from.
  vq_getopt_use_args_separator = true;
  int load_error = load_defaults("vq", load_default_groups, argc, argv);
  vq_getopt_use_args_separator = false;
  if (load_error) return 1;
  // Kept before handle_options() changes *argv. hide_password() walks this vector while parsing is
  // still going on, and the positional arguments returned at the end are entries of it.
  d.defaults_argv = *argv;

  if (init_ignore_table()) return 4;

  if (int ho_error =
          handle_options(argc, argv, dump_long_options, get_one_option))
    return ho_error;

  // The null handle addresses the library's defaults, so connections opened later pick up these
  // sizes. This has to wait until parsing has settled both values.
  if (nuvra_options(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET,
                    &d.opt_max_allowed_packet) ||
      nuvra_options(nullptr, NUVRA_OPT_NET_BUFFER_LENGTH,
                    &d.opt_net_buffer_length))
    return 1;

  if (check_dump_options()) return 1;

  // The lookup is skipped when the wanted name is already that of the set in charset_info.
  if (strcmp(d.default_charset, d.charset_info->csname) != 0) {
    const CHARSET_INFO *cs = get_charset_by_csname(
        d.default_charset, CS_PRIMARY, MYF(VQ_REPORT_ERRORS));
    if (!cs) return 1;
    d.charset_info = cs;
  }

  // --all-databases takes no names, so any leftover argument is an error; every other form needs
  // at least one database name.
  if (d.opt_all_databases ? *argc > 0 : *argc < 1) {
    short_usage();
    return 1;
  }

  // Prompting comes after all other checks, so nobody types a password for a command line that is
  // then refused.
  if (d.tty_password) {
    char *typed = get_tty_password("Enter password: ");
    if (!typed) return 4;
    // At most 79 bytes of the typed text are kept; an entry of 90 characters is cut to its first
    // 79.
    size_t length = strnlen(typed, 79);
    char *copy = vq_strndup(typed, length, MYF(0));
    memset(typed, 0, strlen(typed));
    free(typed);
    if (!copy) return 4;
    // Any password stored earlier is released only once the new copy exists, so running out of
    // memory above leaves the old one in place for the normal cleanup.
    wipe_password();
    d.opt_password = copy;
  }

  // XML output leaves comments out by default, but an explicit --comments or --skip-comments is
  // respected wherever it stood relative to --xml.
  if (d.opt_xml && !d.opt_comments_used) d.opt_comments = false;
  return 0;
}
