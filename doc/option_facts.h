#ifndef DOC_OPTION_FACTS_H
#define DOC_OPTION_FACTS_H

// What a program's manual page and shell completion say about each option,
// read from the program's own option table, the one --help prints.

#include <string>
#include <vector>

#include "vq_getopt.h"

// How an option takes its value, as --help shows it: booleans count as
// taking none, although their long form accepts "=word".
enum class value_presence { none, optional, required };

struct option_fact {
  std::string name;         // long name as --help prints it ("_" as "-")
  char short_letter = 0;    // 0 when the option has none
  value_presence value = value_presence::none;
  std::string placeholder;  // "name" or "#" as --help prints it; empty when
                            // the option takes no value
  bool is_boolean = false;
  bool default_on = false;  // booleans only
  bool disabled = false;    // the option exists but using it is an error
  std::string default_text; // the value the program starts with, as --help's
                            // variables list prints it ("on"/"off" for
                            // booleans); empty when there is none (also for
                            // an option without a variable)
  std::string help;         // the table's help text, empty when none
};

// The facts of every record of `table` (ended by a record with a null name),
// in table order. Runs the option engine over an empty command line first,
// so the table's variables hold their defaults afterwards, exactly as at the
// start of the program; the table's variables must therefore be the
// program's own and not in use.
std::vector<option_fact> collect_option_facts(const vq_option *table);

// The fact of the option called `name` ("-" and "_" equal), or null.
// The pointer stays valid as long as `facts` is not changed.
const option_fact *find_option_fact(const std::vector<option_fact> &facts,
                                    const std::string &name);

// `name` with every "_" as "-", the form --help prints.
std::string help_option_name(const std::string &name);

#endif
