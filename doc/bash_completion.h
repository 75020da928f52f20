#ifndef DOC_BASH_COMPLETION_H
#define DOC_BASH_COMPLETION_H

// The bash completion script of a program, from its option table and page
// description: long options (with "=" for those that require a value and a
// --skip- form for booleans that are on by default), the option-file
// options in first position, the page's @choices after an option (compared
// without regard to case; "list" choices after each comma), and file or
// directory names for options whose @value is "file" or "dir", and the
// page's @commands for the first plain argument, and what the page's
// @complete lines ask for (character-set names: `compiled_charsets` and
// those of the character-sets directory's Index.xml; login-path names).
// Values that
// are separate words ("--result-file out.sql", "-r out.sql") complete like
// "--result-file=".

#include <string>
#include <vector>

#include "option_facts.h"
#include "page_source.h"

// The script, to be sourced by bash; it defines functions named after the
// program and registers them with "complete".
std::string render_bash_completion(const page_description &page,
                                   const std::vector<option_fact> &facts,
                                   const std::vector<std::string> &compiled_charsets);

#endif
