#ifndef DOC_PAGE_SOURCE_H
#define DOC_PAGE_SOURCE_H

// The hand-written part of a program's manual page and completion: a
// page-description file. It is text in a small markup (see markup.h) with
// directive lines that begin with "@" in the first column:
//
//   @program NAME           the program's name (required)
//   @summary TEXT           the one-line description of the NAME section
//   @include FILE           the lines of FILE, relative to this file
//   @options                where the list of the table's options goes
//   @first-options          where the list of the @first-option options goes
//   @first-option NAME[=WORD]
//                           an option the option-file layer takes before the
//                           table sees the command line; the lines after it,
//                           up to the next directive or heading, describe it
//   @option NAME            the lines after it, up to the next directive or
//                           heading, are added to the option's entry
//   @value NAME WORD        the option's value is shown as WORD; "file" and
//                           "dir" also make the completion offer file or
//                           directory names
//   @choices NAME [list] V...
//                           the values the option accepts; "list" means a
//                           comma-separated list of them
//   @default NAME TEXT      the default of an option the table has no
//                           variable for
//   @no-negation NAME       a boolean whose --skip- form is refused
//   @no-default NAME        the value the table starts NAME with means "not
//                           given" and is not shown as a default
//   @commands WORD...       the words the program takes as its command (the
//                           first plain argument); the completion offers them
//   @complete NAME charsets DIR OPTION
//                           the completion offers character-set names for
//                           the option's value: the compiled-in ones and
//                           those of DIR/Index.xml, or of the directory the
//                           command line gives with --OPTION
//   @complete NAME login-paths
//                           the completion offers the group names of the
//                           login-path file, read through the nuvralogin
//                           beside the program (or on PATH)
//
// "@NAME@" anywhere in a text line is replaced by the value given for NAME
// (upper-case letters, digits and "_"); an unknown NAME is an error, so a
// typing mistake cannot reach the page.

#include <map>
#include <string>
#include <vector>

struct page_option_note {
  std::string name;                // the option ("-" and "_" as written)
  std::vector<std::string> lines;  // markup
};

struct page_first_option {
  std::string name;                // without "--"
  std::string placeholder;         // empty when it takes no value
  std::vector<std::string> lines;  // markup
};

struct page_choices {
  bool comma_list = false;
  std::vector<std::string> values;
};

// How the completion finds an option's values (@complete).
struct page_completion {
  std::string kind;        // "charsets" or "login-paths"
  std::string dir;         // charsets: the default directory
  std::string dir_option;  // charsets: the option that names another one
};

struct page_description {
  std::string program;
  std::string summary;
  // The markup body in order; the placeholders of @options and
  // @first-options stay in it as lines of their own.
  std::vector<std::string> body;
  std::vector<page_option_note> notes;  // in page order
  std::vector<page_first_option> first_options;
  std::map<std::string, std::string> placeholders;  // @value
  std::map<std::string, page_choices> choices;
  std::map<std::string, std::string> defaults;
  std::vector<std::string> no_negation;
  std::vector<std::string> no_default;
  std::vector<std::string> commands;
  std::map<std::string, page_completion> completions;  // @complete
  std::vector<std::string> files;  // the page and every file it included
};

// The body lines that stand for the generated lists.
inline constexpr const char *kOptionsMarker = "@options";
inline constexpr const char *kFirstOptionsMarker = "@first-options";

// Reads the page-description file `path` with the substitutions `vars`.
// On success fills *page and returns true; otherwise returns false with
// "file:line: reason" in *error. *page is only complete on success.
bool read_page_description(const std::string &path,
                           const std::map<std::string, std::string> &vars,
                           page_description *page, std::string *error);

// The same from text already in memory; `name` is used in messages and
// @include is resolved against the directory `dir`.
bool parse_page_description(const std::string &text, const std::string &name,
                            const std::string &dir,
                            const std::map<std::string, std::string> &vars,
                            page_description *page, std::string *error);

#endif
