#ifndef DOC_MAN_PAGE_H
#define DOC_MAN_PAGE_H

// The manual page of a program in section 1: the page description's text,
// with the program's options listed from its table where the page puts its
// @options line.

#include <string>
#include <vector>

#include "option_facts.h"
#include "page_source.h"

// Checks that every option the page names exists in `facts` and that what
// the page says fits it: @value and @choices name an option that takes a
// value, @no-negation a boolean, @default an option without a default of
// its own. Returns false with the reason in *error.
bool check_page_against_table(const page_description &page,
                              const std::vector<option_fact> &facts,
                              std::string *error);

// The roff source of the page. `version` goes into the page's footer.
// Returns false with the reason in *error when the page's markup is wrong.
bool render_man_page(const page_description &page,
                     const std::vector<option_fact> &facts,
                     const std::string &version, std::string *out,
                     std::string *error);

#endif
