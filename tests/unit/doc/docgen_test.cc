// The documentation generator's units: the markup-to-roff translation, the
// page-description reader, the facts taken from an option table and the
// checks of a page against the table.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "man_page.h"
#include "markup.h"
#include "option_facts.h"
#include "page_source.h"

namespace {

// The checks here are non-fatal, so after a failed translation the partial text is still returned
// and the caller's comparison fails too, showing both the error and the output.
std::string roff(const std::vector<std::string> &lines,
                 markup_context context = markup_context::page) {
  std::string out, error;
  EXPECT_TRUE(markup_to_roff(lines, context, &out, &error)) << error;
  return out;
}

std::string roff_error(const std::vector<std::string> &lines,
                       markup_context context = markup_context::page) {
  std::string out, error;
  EXPECT_FALSE(markup_to_roff(lines, context, &out, &error));
  return error;
}

// Hyphens become "\-" and a backslash "\e", so roff prints them literally. Characters outside
// ASCII are decoded from UTF-8 and written by code point: the bytes c3 a9 give 3 * 64 + 41 = 233,
// which is 00E9. An asterisk between digits, or with blanks on both sides, is not markup.
TEST(Markup, TextIsEscaped) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"--all-databases", "\\-\\-all\\-databases"},
      {"a \\n b", "a \\en b"},
      {"`--tab`=*dir*", "\\fB\\-\\-tab\\fR=\\fIdir\\fR"},
      // Asterisks that open or close nothing stay.
      {"SELECT * FROM t", "SELECT * FROM t"},
      {"2*3*4", "2*3*4"},
      {"a `b", "a `b"},
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\\[u00E9] \\[u2014]"},
  };
  for (const auto &c : cases) EXPECT_EQ(roff_inline(c.in), c.out) << c.in;
}

// roff takes a line starting with a dot or an apostrophe for a request and would not print it as
// text. The zero-width "\&" in front prevents that.
TEST(Markup, LinesThatWouldBeRequestsAreProtected) {
  EXPECT_EQ(roff({".profile is read", "'quoted' too"}),
            ".PP\n\\&.profile is read\n\\&'quoted' too\n");
  // Literal lines as well, and they get no inline markup.
  EXPECT_EQ(roff({"```", ".x `y` *z*", "```"}),
            ".PP\n.RS 4\n.EX\n\\&.x `y` *z*\n.EE\n.RE\n");
}

// Adjacent text lines share one paragraph, and a blank line starts the next. The indentation of a
// continued list item is removed, since leading blanks in roff input would force a line break.
// Quoted lines get a ".br" after each so that they are not joined.
TEST(Markup, Blocks) {
  EXPECT_EQ(roff({"# EXIT STATUS", "first", "line", "", "next"}),
            ".SH \"EXIT STATUS\"\n.PP\nfirst\nline\n.PP\nnext\n");
  EXPECT_EQ(roff({"- one", "  more", "- two"}),
            ".IP \\(bu 2\none\nmore\n.IP \\(bu 2\ntwo\n");
  EXPECT_EQ(roff({": `HOME`", "the home"}), ".TP\n\\fBHOME\\fR\nthe home\n");
  EXPECT_EQ(roff({"> a", "> b"}), ".PP\na\n.br\nb\n.br\n");
}

// The heading row and the rule are dropped, and the first cell of a row becomes the bold tag. With
// three columns the middle one turns into an italic lead-in with a colon; with two, the second
// cell is the text itself.
TEST(Markup, TableRowsBecomeTaggedParagraphs) {
  EXPECT_EQ(roff({"| status | from | meaning |", "|---|---|---|",
                  "| 2 | option engine | unknown `--x` |", "| 0 | program | fine |"}),
            ".TP\n\\fB2\\fR\n\\fIoption engine\\fR: unknown \\fB\\-\\-x\\fR\n"
            ".TP\n\\fB0\\fR\n\\fIprogram\\fR: fine\n");
  EXPECT_EQ(roff({"| a | b |", "|---|---|", "| 1 | one |"}), ".TP\n\\fB1\\fR\none\n");
  // Without the rule the second row could not be told from a heading, so such a table is refused.
  EXPECT_NE(roff_error({"| a | b |", "| 1 | one |"}).find("rule"), std::string::npos);
}

// Inside an option's entry a new paragraph is ".IP", as ".PP" would reset the indentation to the
// page margin.
TEST(Markup, OptionEntriesKeepTheirIndentation) {
  EXPECT_EQ(roff({"note", "", "more"}, markup_context::option_entry),
            ".IP\nnote\n.IP\nmore\n");
  // Directly after the tag the first paragraph is the entry's text.
  EXPECT_EQ(roff({"text", "", "more"}, markup_context::option_text), "text\n.IP\nmore\n");
  // These blocks set an indentation or a tag of their own, so an option entry accepts none of
  // them.
  for (const char *line : {"# X", "- item", ": tag", "| a |", "> line"})
    EXPECT_NE(roff_error({line}, markup_context::option_entry).find("line 1"),
              std::string::npos)
        << line;
  EXPECT_NE(roff_error({"x", "```", "open"}).find("line 3: literal block not closed"),
            std::string::npos);
}

// Gives a test its own temporary directory. Write puts page files there and Read parses them with
// HOME as the one known substitution, so another name between at signs is an error.
class PageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/nuvra_docgen_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary and closes at the end of this statement, so the text is in the
    // file before the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  bool Read(const std::string &path, page_description *page, std::string *error) {
    return read_page_description(path, {{"HOME", "/opt/n"}}, page, error);
  }
  std::string dir_;
};

TEST_F(PageFile, DirectivesNotesAndIncludes) {
  // The page names this file as common/part.page, which is looked up from the page's own directory
  // and not from where the test runs.
  Write("common/part.page",
        "@first-option login-path=name\nReads it.\n\n@value tab dir\n");
  std::string path = Write("p.page",
                           "@program prog\n"
                           "@summary does things\n"
                           "# FILES\n"
                           "`@HOME@/etc`, mail@example.com, @@\n"
                           "@options\n"
                           "@option xml\n"
                           "A note\n"
                           "\n"
                           "in two paragraphs.\n"
                           "# NEXT\n"
                           "page text\n"
                           "@choices compatible list ansi db2\n"
                           "@choices ssl-mode DISABLED REQUIRED\n"
                           "@default ssl-mode PREFERRED, or more\n"
                           "@no-negation secure-auth\n"
                           "@no-default port\n"
                           "@commands set print\n"
                           "@include common/part.page\n"
                           "```\n"
                           "@option not-a-directive-in-code\n"
                           "# nor a heading\n"
                           "```\n");
  page_description page;
  std::string error;
  ASSERT_TRUE(Read(path, &page, &error)) << error;
  EXPECT_EQ(page.program, "prog");
  EXPECT_EQ(page.summary, "does things");
  // Directives that carry facts leave the body, while "@options" stays as the mark for where the
  // entries go. A lone at sign in a mail address and a double one are no substitutions. Inside the
  // code block nothing is taken for a directive or heading.
  EXPECT_EQ(page.body,
            (std::vector<std::string>{"# FILES", "`/opt/n/etc`, mail@example.com, @@",
                                      "@options", "# NEXT", "page text", "```",
                                      "@option not-a-directive-in-code",
                                      "# nor a heading", "```"}));
  // The note runs from "@option xml" to the next heading, which is page text again. Its inner
  // blank line is kept, as it separates two paragraphs.
  ASSERT_EQ(page.notes.size(), 1u);
  EXPECT_EQ(page.notes[0].name, "xml");
  EXPECT_EQ(page.notes[0].lines,
            (std::vector<std::string>{"A note", "", "in two paragraphs."}));
  // The word "list" after the option name marks comma-separated values and is not a value itself;
  // ssl-mode has no such word, so both of its words are values.
  EXPECT_TRUE(page.choices["compatible"].comma_list);
  EXPECT_EQ(page.choices["compatible"].values, (std::vector<std::string>{"ansi", "db2"}));
  EXPECT_FALSE(page.choices["ssl-mode"].comma_list);
  EXPECT_EQ(page.defaults["ssl-mode"], "PREFERRED, or more");
  EXPECT_EQ(page.no_negation, (std::vector<std::string>{"secure-auth"}));
  EXPECT_EQ(page.no_default, (std::vector<std::string>{"port"}));
  EXPECT_EQ(page.commands, (std::vector<std::string>{"set", "print"}));
  ASSERT_EQ(page.first_options.size(), 1u);
  EXPECT_EQ(page.first_options[0].name, "login-path");
  EXPECT_EQ(page.first_options[0].placeholder, "name");
  // The text ends at the "@value" directive, and the blank line before that is kept.
  EXPECT_EQ(page.first_options[0].lines, (std::vector<std::string>{"Reads it.", ""}));
  EXPECT_EQ(page.placeholders["tab"], "dir");
  // Counts the page and the file it includes, so a caller can learn everything the result was read
  // from.
  EXPECT_EQ(page.files.size(), 2u);
}

// Errors seen while reading a line carry its number. An open code block and a missing @program are
// known only at the end, so those messages have just the file name.
TEST_F(PageFile, MistakesNameTheirLine) {
  struct {
    const char *text, *error;
  } cases[] = {
      {"@program p\nsee @HOEM@\n", "p.page:2: unknown substitution @HOEM@"},
      {"@program p\n@optoin x\n", "p.page:2: unknown directive @optoin"},
      {"@program p\n@choices x\n", "p.page:2: @choices needs more words"},
      {"@program p\n@include missing.page\n", "p.page:2: cannot read"},
      {"@program p\n```\n", "p.page: code block not closed"},
      {"text\n", "p.page: no @program line"},
  };
  for (const auto &c : cases) {
    page_description page;
    std::string error;
    EXPECT_FALSE(Read(Write("p.page", c.text), &page, &error)) << c.text;
    // The message starts with the temporary directory, which differs from run to run, so the test
    // looks for the part behind it.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// A small table with one option of each kind the facts tell apart.
struct fixture_vars {
  // Both start as the opposite of their table defaults (1 for on, 0 for off), which makes it
  // visible that the engine stored the defaults.
  bool on = false, off = true;
  unsigned int number = 0;
  unsigned long buffer = 0;
  // This initial value is what the facts report as the default of --charset, so a test that
  // changed it would alter the expected text.
  const char *charset = "utf8";
  const char *path = nullptr;
} g_vars;

// The entry with a null name ends the table. The rows differ in variable, type and argument rule,
// and the tests below refer to them by position and by name, so new rows belong at the end,
// together with their expected facts.
vq_option g_table[] = {
    {"on", 'o', "On by default.", &g_vars.on, &g_vars.on, nullptr, VAR_BOOL, NO_ARG, 1, 0,
     0, 0, 0, nullptr},
    {"off", 0, "Off.", &g_vars.off, &g_vars.off, nullptr, VAR_BOOL, OPT_ARG, 0, 0, 0, 0,
     0, nullptr},
    {"level", 300, "A level.", &g_vars.number, &g_vars.number, nullptr, VAR_UINT, OPT_ARG,
     0, 0, 2, 0, 0, nullptr},
    {"net_buffer", 301, "Rounded.", &g_vars.buffer, &g_vars.buffer, nullptr, VAR_ULONG,
     REQUIRED_ARG, 1047551, 4096, 16777216, 0, 1024, nullptr},
    {"charset", 302, "Set.", &g_vars.charset, &g_vars.charset, nullptr, VAR_STR,
     REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"file", 'f', "A file.", &g_vars.path, &g_vars.path, nullptr, VAR_STR, REQUIRED_ARG, 0,
     0, 0, 0, 0, nullptr},
    {"mode", 303, "Decoded by the program.", nullptr, nullptr, nullptr, VAR_STR,
     REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"debug", '#', "Not here.", nullptr, nullptr, nullptr, VAR_DISABLED, OPT_ARG, 0, 0, 0,
     0, 0, nullptr},
    {"help", '?', "Help.", nullptr, nullptr, nullptr, VAR_NO_ARG, NO_ARG, 0, 0, 0, 0, 0,
     nullptr},
    // A boolean the callback alone handles: it has no default to show.
    {"flag", 'F', "No variable.", nullptr, nullptr, nullptr, VAR_BOOL, OPT_ARG, 0, 0, 0, 0, 0,
     nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr}};

TEST(OptionFacts, FromTheTableAndTheEngine) {
  std::vector<option_fact> facts = collect_option_facts(g_table);
  // Ten facts for ten rows: the disabled option is included and the closing entry is not. The
  // count is asserted because the loop below uses the same index for facts and expected.
  ASSERT_EQ(facts.size(), 10u);
  // For net-buffer the table says 1047551, which is not a multiple of 1024. Rounding down gives
  // 1022 * 1024 = 1046528. The underscore in its name becomes a hyphen. mode has no variable, so
  // there is no text default to report.
  struct {
    const char *name;
    char letter;
    value_presence value;
    const char *placeholder, *default_text;
  } expected[] = {
      {"on", 'o', value_presence::none, "", "on"},
      // A boolean's optional "=word" is not a value as --help shows it.
      {"off", 0, value_presence::none, "", "off"},
      {"level", 0, value_presence::optional, "#", "0"},
      // The engine's rounding to the block size applies to the default.
      {"net-buffer", 0, value_presence::required, "#", "1046528"},
      // A text default is the variable's own initial value.
      {"charset", 0, value_presence::required, "name", "utf8"},
      {"file", 'f', value_presence::required, "name", ""},
      {"mode", 0, value_presence::required, "name", ""},
      {"debug", '#', value_presence::optional, "#", ""},
      {"help", '?', value_presence::none, "", ""},
      {"flag", 'F', value_presence::none, "", ""},
  };
  for (size_t i = 0; i < facts.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(facts[i].name, expected[i].name);
    EXPECT_EQ(facts[i].short_letter, expected[i].letter);
    EXPECT_EQ(facts[i].value, expected[i].value);
    EXPECT_EQ(facts[i].placeholder, expected[i].placeholder);
    EXPECT_EQ(facts[i].default_text, expected[i].default_text);
  }
  EXPECT_TRUE(facts[0].is_boolean && facts[0].default_on);
  EXPECT_TRUE(facts[7].disabled);
  EXPECT_EQ(facts[2].help, "A level.");
  // The engine stored the defaults, as at the start of the program.
  EXPECT_TRUE(g_vars.on);
  EXPECT_FALSE(g_vars.off);
  // The search accepts the underscore spelling although the fact holds the hyphen. It returns a
  // pointer into the vector, so the result is valid only while facts lives and is not resized.
  EXPECT_EQ(find_option_fact(facts, "net_buffer"), &facts[3]);
  EXPECT_EQ(find_option_fact(facts, "no-such"), nullptr);
}

// Adds the mandatory @program line so that a test can give just the lines it is about. No
// substitutions are defined. A parse failure is recorded, but the page is still returned.
page_description page_with(const std::string &text) {
  page_description page;
  std::string error;
  EXPECT_TRUE(parse_page_description("@program p\n" + text, "p.page", ".", {}, &page, &error))
      << error;
  return page;
}

// A directive must fit the option it names: the option has to exist, take a value where a value is
// described, and be a boolean where negation is concerned. A default may not be given twice, so
// @default is refused for charset, whose default comes from its variable.
TEST(PageAgainstTable, MistakesAreFound) {
  std::vector<option_fact> facts = collect_option_facts(g_table);
  struct {
    const char *text, *error;
  } cases[] = {
      {"@option no-such\nx\n", "@option names --no-such, which the option table does not have"},
      {"@value on file\n", "@value names --on, which takes no value"},
      {"@choices help A B\n", "@choices names --help, which takes no value"},
      {"@no-negation level\n", "@no-negation names --level, which is not a boolean"},
      {"@default charset latin1\n", "@default names --charset, whose default the option table gives"},
      {"@first-option file=file\n", "@first-option names --file, which is in the option table"},
      {"@no-default file\n", "@no-default names --file, which shows no default"},
      {"@no-default on\n", "@no-default names --on, which shows no default"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(check_page_against_table(page_with(c.text), facts, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  // The accepted counterparts: mode has no variable, so the page may supply its default, and
  // no-defaults is absent from the table, as @first-option requires.
  EXPECT_TRUE(check_page_against_table(
      page_with("@option net_buffer\nx\n@value file file\n@default mode A\n"
                "@choices mode A B\n@no-negation on\n@first-option no-defaults\n"),
      facts, &error))
      << error;
}

// An entry combines both sources: names, help and defaults from the table; placeholders, choices
// and notes from the page. For file, "@value" changes the placeholder from name to file in both
// the short and the long form, and the note follows the help text as a paragraph of its own.
TEST(ManPage, OptionEntries) {
  std::vector<option_fact> facts = collect_option_facts(g_table);
  page_description page = page_with(
      "# OPTIONS\n@options\n@value file file\n@choices mode list A B\n@default mode A\n"
      "@option file\nA note.\n");
  std::string out, error;
  ASSERT_TRUE(render_man_page(page, facts, "1.0", &out, &error)) << error;
  EXPECT_NE(out.find(".TH P 1 \"\" \"p 1.0\""), std::string::npos);
  // A boolean that is on by default gets the hint about --skip-on, as its plain form would change
  // nothing.
  EXPECT_NE(out.find(".TP\n\\fB\\-o\\fR, \\fB\\-\\-on\\fR\nOn by default.\n.br\n"
                     "Default: on (\\fB\\-\\-skip\\-on\\fR turns it off).\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\\fB\\-f\\fR \\fIfile\\fR, \\fB\\-\\-file\\fR=\\fIfile\\fR\n"
                     "A file.\n.IP\nA note.\n"),
            std::string::npos)
      << out;
  // The brackets include the equals sign, because an optional value is either attached with '=' or
  // left out.
  EXPECT_NE(out.find("\\fB\\-\\-level\\fR[=\\fI#\\fR]\nA level.\n.br\nDefault: \\fI0\\fR.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("A comma-separated list of: \\fBA\\fR, \\fBB\\fR.\nDefault: A.\n"),
            std::string::npos)
      << out;
  // flag has no variable and so no default. The second check makes sure that no line break with an
  // empty default follows its help.
  EXPECT_NE(out.find("\\fB\\-F\\fR, \\fB\\-\\-flag\\fR\nNo variable.\n"), std::string::npos);
  EXPECT_EQ(out.find("No variable.\n.br"), std::string::npos);
  // The facts give debug an optional value, yet none is shown, since the option cannot be used at
  // all.
  EXPECT_NE(out.find("\\fB\\-#\\fR, \\fB\\-\\-debug\\fR\nNot here.\n.br\n"
                     "Using it is an error that ends the program with status 12.\n"),
            std::string::npos)
      << out;
  // @no-negation drops the --skip- hint, @no-default the default.
  page = page_with("@options\n@no-negation on\n@no-default level\n");
  ASSERT_TRUE(render_man_page(page, facts, "1.0", &out, &error)) << error;
  EXPECT_NE(out.find("On by default.\n.br\nDefault: on.\n"), std::string::npos) << out;
  // The tag of the next option follows directly, so no default line is left for level.
  EXPECT_NE(out.find("A level.\n.TP\n"), std::string::npos) << out;
}

}  // namespace
