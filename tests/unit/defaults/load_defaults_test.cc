// Gathering options from option files in front of the command line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "defaults_fixture.h"

namespace {

using Args = std::vector<std::string>;
// The order of these constants matters: kFatal is built from E, and objects at namespace scope in
// one source file are initialised in the order they are defined.
const std::string E = "nuvradump: [ERROR] ";
const std::string W = "nuvradump: [Warning] ";
const std::string kFatal = E + "Fatal error in defaults handling. Program aborted!\n";

// Options come out in file order, so quick from [nuvradump] lands between user and port, which
// both belong to client. [CLIENT] continues [client], so group names match without regard to case.
// Blanks before the closing bracket are dropped, which lets "[client ]" match, but a blank after
// the opening bracket stays part of the name, so host=hidden is left out.
TEST_F(DefaultsTest, OnlyWantedGroupsInOrderFound) {
  write("etc/vq.cnf",
        "# comment\n"
        "; another\n"
        "\n"
        "[client]\n"
        "user=alice\n"
        "[other]\n"
        "user=nobody\n"
        "[nuvradump]\n"
        "quick\n"
        "[CLIENT]   \n"
        "port=3307\n"
        "[ client]\n"
        "host=hidden\n"
        "[client ] trailing text is ignored\n"
        "compress\n"
        "[clientx]\n"
        "host=hidden2\n");
  Load r = load({"db"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--user=alice", "--quick", "--port=3307", "--compress", "db"}));
  EXPECT_EQ(r.err, "");
}

// An unquoted '#' cuts the line, and blanks around the name and the value are trimmed. One
// matching pair of outer quotes is removed, so 'a'b' gives a'b, while a lone quote mark or a
// mismatched pair stays as text.
TEST_F(DefaultsTest, OptionLineSyntax) {
  // Some rows are easy to misread. A backslash does not protect '#', so a\#b is cut there and the
  // backslash, with nothing left to escape, is kept. An unknown escape such as \d keeps both
  // characters. In name#=x the comment starts before the '=', which leaves an option without a
  // value. The byte 0xa0 is trimmed like a blank.
  struct {
    const char *line;
    const char *option;
  } cases[] = {
      {"quick", "--quick"},
      {"  quick  \t", "--quick"},
      {"name = value  ", "--name=value"},
      {"name=", "--name="},
      {"name=a=b", "--name=a=b"},
      {"name=\"a # b\"", "--name=a # b"},
      {"name=a # b", "--name=a"},
      {"name='it\\'s'", "--name=it's"},
      {"name=\"\"", "--name="},
      {"name=\"", "--name=\""},
      {"name=a\\db", "--name=a\\db"},
      {"name=a\\nb\\tc\\rd\\be\\sf", "--name=a\nb\tc\rd\be f"},
      {"name=\\\"x\\\\y\\'", "--name=\"x\\y'"},
      {"name=ends\\", "--name=ends\\"},
      {"name='a'b'", "--name=a'b"},
      {"name='ab\"", "--name='ab\""},
      {"name=a\\#b", "--name=a\\"},
      {"na me=x", "--na me=x"},
      {"name#=x", "--name"},
      {"name=\xa0v\xa0", "--name=v"},
  };
  for (const auto &c : cases) {
    write("etc/vq.cnf", std::string("[client]\n") + c.line + "\n");
    Load r = load({}, {"client"});
    ASSERT_EQ(r.code, 0) << c.line << r.err;
    // The count has to be asserted, not just expected, because r.args[0] below is undefined for an
    // empty vector.
    ASSERT_EQ(r.args.size(), 1u) << c.line;
    EXPECT_EQ(r.args[0], c.option) << c.line;
  }
}

// Four files set the same option, so the values reveal the order: system directory, NUVRA_HOME,
// extra file, home directory. All four are passed on; duplicates are not removed.
TEST_F(DefaultsTest, SearchOrderAndSeparator) {
  write("etc/vq.cnf", "[client]\nuser=sys\n");
  mkdir_p("nhome");
  write("nhome/vq.cnf", "[client]\nuser=nhome\n");
  write("extra.cnf", "[client]\nuser=extra\n");
  write("home/.vq.cnf", "[client]\nuser=home\n");
  setenv("NUVRA_HOME", (root_ + "/nhome").c_str(), 1);
  // With this switch on, a separator divides the options found in files from those of the command
  // line. It goes in front of --user=cmd because --defaults-extra-file has been consumed by then.
  vq_getopt_use_args_separator = true;
  Load r = load({"--defaults-extra-file=extra.cnf", "--user=cmd", "db"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--user=sys", "--user=nhome", "--user=extra", "--user=home", "<sep>",
                          "--user=cmd", "db"}));
  // The relative name was made absolute, so it names the same file even if the working directory
  // changes later.
  EXPECT_EQ(std::string(vq_defaults_extra_file), root_ + "/extra.cnf");
}

// NUVRA_HOME is compared in normalised form: the "//./" behind the system directory shrinks to one
// slash, and the directory is listed once. The empty entry holds the place of the extra file,
// between NUVRA_HOME and the home directory.
TEST_F(DefaultsTest, HomeDirectoryEqualToSystemDirectoryMovesIt) {
  setenv("NUVRA_HOME", (etc_ + "//./").c_str(), 1);
  Load r = load({});
  ASSERT_EQ(r.code, 0);
  // The list carries no count and ends with a null pointer, so the loop below needs a list that
  // exists.
  ASSERT_NE(default_directories, nullptr);
  std::vector<std::string> dirs;
  for (const char **d = default_directories; *d; d++) dirs.push_back(*d);
  EXPECT_EQ(dirs, (Args{etc_ + "/", "", "~/"}));

  // Now the duplicate is the first of several directories. "/etc" leaves the front and comes back
  // behind "/usr/local/nuvra/etc/", so its file is read later than those of the other system
  // directories. Entries given without a final slash gain one.
  const char *sys[] = {"/etc", "/etc/nuvra/", "/usr/local/nuvra/etc", nullptr};
  vq_defaults_set_system_dirs(sys);
  setenv("NUVRA_HOME", "/etc", 1);
  r = load({"--no-defaults"});  // builds the list without reading the machine's files
  dirs.clear();
  for (const char **d = default_directories; *d; d++) dirs.push_back(*d);
  EXPECT_EQ(dirs, (Args{"/etc/nuvra/", "/usr/local/nuvra/etc/", "/etc/", "", "~/"}));
}

// The system and home files exist and set the same option, so their absence from the result shows
// that they are skipped, not merely missing.
TEST_F(DefaultsTest, DefaultsFileIsTheOnlyFileRead) {
  write("etc/vq.cnf", "[client]\nuser=sys\n");
  write("home/.vq.cnf", "[client]\nuser=home\n");
  write("only.cnf", "[client]\nuser=only\n");
  Load r = load({"--defaults-file=only.cnf", "--no-defaults", "x"});
  ASSERT_EQ(r.code, 0) << r.err;
  // --no-defaults is not first, so it stays for the option engine.
  EXPECT_EQ(r.args, (Args{"--user=only", "--no-defaults", "x"}));

  // The name is fixed by the first load of the process.
  r = load({});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.args, (Args{"--user=only"}));
}

// A file named on the command line must be readable, whereas a file of the search list may be
// absent without a message. The specific error comes first and the general fatal line after it. A
// relative name is reported with its full path.
TEST_F(DefaultsTest, MissingRequiredFilesFail) {
  Load r = load({"--defaults-file=nope.cnf"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, E + "Could not open required defaults file: " + root_ + "/nope.cnf\n" + kFatal);

  // The first load fixes the file name for the process, so without this reset the next load would
  // still look for nope.cnf.
  vq_defaults_reset_state();
  r = load({"--defaults-extra-file=/no/such/extra.cnf"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, E + "Could not open required defaults file: /no/such/extra.cnf\n" + kFatal);

  vq_defaults_reset_state();
  mkdir_p("adir");
  r = load({"--defaults-file=adir"});
  EXPECT_EQ(r.code, 1) << "a directory is not an option file";
}

// In first position --no-defaults takes effect, and a --print-defaults right behind it is removed
// without printing or exiting. The load then returns with the remaining arguments, and the
// existing system file is not read.
TEST_F(DefaultsTest, NoDefaultsReadsNothingAndDropsPrintDefaults) {
  write("etc/vq.cnf", "[client]\nuser=sys\n");
  Load r = load({"--no-defaults", "--print-defaults", "--user=u"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.args, (Args{"--user=u"}));
  EXPECT_EQ(r.err, "");
}

// Special options are taken from the front until an argument is not special or repeats one already
// taken. The suffix "_s" adds the group client_s to client. The repeated suffix is not an error;
// it simply stays, and so does everything behind it.
TEST_F(DefaultsTest, LeadingSpecialOptionsAreConsumedOnce) {
  write("etc/vq.cnf", "[client]\nuser=sys\n[client_s]\nuser=suffixed\n");
  Load r = load({"--defaults-group-suffix=_s", "--login-path=p", "--defaults-group-suffix=_t",
                 "db"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The second suffix ends the scan and stays in the arguments.
  EXPECT_EQ(r.args, (Args{"--user=sys", "--user=suffixed", "--defaults-group-suffix=_t", "db"}));
  EXPECT_STREQ(vq_defaults_group_suffix, "_s");
  EXPECT_STREQ(vq_login_path, "p");

  // Taken anew by each load: from the environment this time.
  setenv("NUVRA_GROUP_SUFFIX", "_s", 1);
  // Without a suffix argument the environment supplies it. The login path returns to null instead
  // of keeping "p" from the load before, and once the variable is unset the suffix does the same.
  r = load({}, {"client"});
  EXPECT_EQ(r.args, (Args{"--user=sys", "--user=suffixed"}));
  EXPECT_EQ(vq_login_path, nullptr);
  unsetenv("NUVRA_GROUP_SUFFIX");
  r = load({}, {"client"});
  EXPECT_EQ(r.args, (Args{"--user=sys"}));
  EXPECT_EQ(vq_defaults_group_suffix, nullptr);
}

TEST_F(DefaultsTest, SyntaxErrorsFailTheLoad) {
  struct {
    const char *content;
    std::string message;
  } cases[] = {
      {"[client\nuser=x\n", "Wrong group definition in config file %s at line 1!"},
      {"# c\nuser=x\n", "Found option without preceding group in config file %s at line 2!"},
      {"[client]\n!include   \n", "Wrong '!include' directive in config file %s at line 2!"},
      {"[client]\n!includedir\t\n", "Wrong '!includedir' directive in config file %s at line 2!"},
  };
  for (const auto &c : cases) {
    std::string file = write("etc/vq.cnf", c.content);
    Load r = load({});
    std::string msg = c.message;
    // The path is known only once the file is written, so it replaces the two characters of the
    // "%s" marker here.
    msg.replace(msg.find("%s"), 2, file);
    EXPECT_EQ(r.code, 1) << c.content;
    EXPECT_EQ(r.err, E + msg + "\n" + kFatal) << c.content;
  }
  // A directory that cannot be read also fails the load, but its message has another form: no
  // "[ERROR]" tag, and the system's error number and text instead.
  std::string file = write("etc/vq.cnf", "[client]\n!includedir /no/such/dir\n");
  Load r = load({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "nuvradump: Can't read dir of '/no/such/dir' (Errcode: 2 - No such file or "
                   "directory)\n" + kFatal);
}

// Directive names are case-sensitive and must match whole, so !INCLUDE and !includex are unknown.
// The final !include has neither a blank nor a line end behind it and is ignored as well, while
// the same word followed by blanks is an error in SyntaxErrorsFailTheLoad.
TEST_F(DefaultsTest, UnknownDirectivesAreIgnored) {
  write("etc/vq.cnf", "[client]\n!INCLUDE x\n!includex y\n!frobnicate\nuser=u\n!include");
  Load r = load({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.args, (Args{"--user=u"}));
  EXPECT_EQ(r.err, "");
}

// Included options are inserted where the directive stands, between those of the including file.
// Naming inc.cnf twice reads it twice, since there is no check for files already seen.
TEST_F(DefaultsTest, IncludeAndIncludedir) {
  mkdir_p("conf.d");
  // b.cnf is written before a.cnf, so finding a first shows that the directory is read in name
  // order. Just names ending in exactly ".cnf" count, which passes over c.cnf.bak and d.CNF.
  write("conf.d/b.cnf", "[client]\nuser=b\n");
  write("conf.d/a.cnf", "[client]\nuser=a\n");
  write("conf.d/c.cnf.bak", "[client]\nuser=bak\n");
  write("conf.d/d.CNF", "[client]\nuser=upper\n");
  write("inc.cnf", "[nuvradump]\nuser=inc\n");
  // The last line has no line end: the path must be taken whole.
  write("etc/vq.cnf",
        "[client]\nuser=first\n!includedir " + root_ + "/conf.d\n!include inc.cnf\n"
        "user=after\n!include " + root_ + "/inc.cnf");
  Load r = load({});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each file needs its own group header, and the including file's group
  // carries on after the directive.
  EXPECT_EQ(r.args,
            (Args{"--user=first", "--user=a", "--user=b", "--user=inc", "--user=after", "--user=inc"}));
  EXPECT_EQ(r.err, "");
}

// The same mistake that fails the load in the main file only stops the included one: the message
// is printed without the fatal line, and reading goes on at user=ok. A missing included file is
// not even reported.
TEST_F(DefaultsTest, IncludedFileErrorsDoNotFailTheLoad) {
  write("bad.cnf", "user=nogroup\n");
  write("etc/vq.cnf", "[client]\n!include bad.cnf\n!include missing.cnf\nuser=ok\n");
  Load r = load({});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.args, (Args{"--user=ok"}));
  // Relative include paths are taken from the current directory as written.
  EXPECT_EQ(r.err, E + "Found option without preceding group in config file bad.cnf at line 1!\n");
}

TEST_F(DefaultsTest, RecursiveIncludeStopsAtDepthTen) {
  // The file includes itself, so the depth limit is what ends the reading. Because user=x stands
  // before the directive, a level has added its option by the time it goes deeper or is refused.
  std::string self = write("etc/vq.cnf", "[client]\nuser=x\n!include   " + etc_ + "/vq.cnf  \n");
  Load r = load({});
  ASSERT_EQ(r.code, 0);
  // Depths 0 to 10 read their options; only the directive at depth 10 is skipped.
  EXPECT_EQ(r.args, Args(11, "--user=x"));
  // The warning quotes the directive with its inner blanks kept and its trailing blanks removed.
  // It appears once, as the levels above the deepest one succeed.
  EXPECT_EQ(r.err, W + "skipping '!include   " + self +
                       "' directive as maximum includerecursion level was reached in file " +
                       self + " at line 3!\n");
}

// Skipping a world-writable file does not end the search: the home file is still read and the load
// returns 0.
TEST_F(DefaultsTest, WorldWritableFileIsIgnored) {
  std::string f = write("etc/vq.cnf", "[client]\nuser=x\n", 0666);
  write("home/.vq.cnf", "[client]\nuser=home\n");
  Load r = load({});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.args, (Args{"--user=home"}));
  EXPECT_EQ(r.err, W + "World-writable config file '" + f + "' is ignored.\n");

  // A required file that is world-writable is skipped too, and the load succeeds.
  vq_defaults_reset_state();
  r = load({"--defaults-file=" + f});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.args.empty());
}

// A line is read in pieces of at most 4094 characters. The first piece holds "name=" and 4089 of
// the 5000 v's; the other 911 are taken for a line of their own and become an option named by
// them. The next real line is read normally.
TEST_F(DefaultsTest, OverlongLinesDoNotBreakTheParse) {
  std::string value(5000, 'v');
  write("etc/vq.cnf", "[client]\nname=" + value + "\nuser=u\n");
  Load r = load({});
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.args.size(), 3u);
  EXPECT_EQ(r.args[0], "--name=" + std::string(4094 - 5, 'v'));
  EXPECT_EQ(r.args[1], "--" + std::string(5000 - (4094 - 5), 'v'));
  EXPECT_EQ(r.args[2], "--user=u");
}

// Neither a shortened name such as "cli" nor an empty one matches a wanted group, so a comparison
// limited to the length of either name would fail here.
TEST_F(DefaultsTest, GroupNamesAreMatchedWhole) {
  write("etc/vq.cnf", "[cli]\nuser=y\n[]\nuser=z\n");
  Load r = load({});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.args.empty());
}

// The tilde is expanded by the include code itself, as no shell is involved when a path comes from
// a file.
TEST_F(DefaultsTest, TildeInIncludeIsTheHomeDirectory) {
  write("home/inc.cnf", "[client]\nuser=tilde\n");
  write("etc/vq.cnf", "[client]\n!include ~/inc.cnf\n");
  Load r = load({});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.args, (Args{"--user=tilde"}));
}

TEST_F(DefaultsTest, MessagesUseTheProgramBaseName) {
  vq_progname = "/usr/bin/nuvradump";
  Load r = load({"--defaults-file=/no/such"});
  EXPECT_EQ(r.code, 1);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with this text and no directory precedes the name.
  EXPECT_EQ(r.err.rfind("nuvradump: [ERROR] Could not open", 0), 0u) << r.err;
}

// --print-defaults prints the merged vector on standard output and exits 0.
// The child sends standard output to standard error so the death-test
// machinery can check it.
TEST_F(DefaultsTest, PrintDefaultsShowsMergedArgumentsAndExits) {
  write("etc/vq.cnf", "[client]\nuser=u\npassword=secret\n");
  // The separator is switched on to show that it does not appear in the printed list.
  vq_getopt_use_args_separator = true;
  // Writable arrays are used because load_defaults takes char pointers, to which a string literal
  // does not convert.
  char a0[] = "nuvradump", a1[] = "--print-defaults", a2[] = "--password=x", a3[] = "db";
  char *args[] = {a0, a1, a2, a3, nullptr};
  const char *groups[] = {"client", nullptr};
  // The pattern is a regular expression, hence the escaped asterisks. Passwords are masked as five
  // of them whatever their length, both from the file ("secret") and from the command line ("x").
  EXPECT_EXIT(
      {
        dup2(2, 1);
        int argc = 4;
        char **argv = args;
        load_defaults("vq", groups, &argc, &argv);
      },
      testing::ExitedWithCode(0),
      "^nuvradump would have been started with the following arguments:\n"
      "--user=u --password=\\*\\*\\*\\*\\* --password=\\*\\*\\*\\*\\* db \n$");
}

TEST_F(DefaultsTest, PrintDefaultsListsFilesAndGroups) {
  write("x.cnf", "");
  // The load has to come first: print_defaults takes the extra file and the group suffix from what
  // this load stored. x.cnf may be empty but must exist, or the load would fail.
  Load r = load({"--defaults-extra-file=x.cnf", "--defaults-group-suffix=_s"});
  ASSERT_EQ(r.code, 0);
  const char *groups[] = {"nuvradump", "client", nullptr};
  testing::internal::CaptureStdout();
  print_defaults("vq", groups);
  // Text still held in the stdio buffer must reach the redirected output before the capture is
  // read.
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\nDefault options are read from the following files in the given order:\n" + etc_ +
                "/vq.cnf " + root_ + "/x.cnf ~/.vq.cnf \n"
                "The following groups are read: nuvradump client nuvradump_s client_s\n"
                "The following options may be given as the first argument:\n"
                "--print-defaults        Print the program argument list and exit.\n"
                "--no-defaults           Don't read default options from any option file,\n"
                "                        except for login file.\n"
                "--defaults-file=#       Only read default options from the given file #.\n"
                "--defaults-extra-file=# Read this file after the global files are read.\n"
                "--defaults-group-suffix=#\n"
                "                        Also read groups with concat(group, suffix)\n"
                "--login-path=#          Read this path from the login file.\n");
}

TEST_F(DefaultsTest, BuiltInSearchList) {
  // A null list selects the built-in directories, whose names are macros joined to the
  // neighbouring literals. With no extra file given, its place in the list prints nothing.
  vq_defaults_set_system_dirs(nullptr);
  testing::internal::CaptureStdout();
  vq_print_default_files("vq");
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\nDefault options are read from the following files in the given order:\n"
            NUVRA_SYSCONFDIR "/vq.cnf " NUVRA_SYSCONFDIR "/nuvra/vq.cnf " NUVRA_HOME_DEFAULT
            "/etc/vq.cnf ~/.vq.cnf \n");
  testing::internal::CaptureStdout();
  // A name with a directory part is the whole list: it is printed as given, without the blank that
  // follows each name of a searched list.
  vq_print_default_files("/some/where/vq.cnf");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nDefault options are read from the following files in the given order:\n"
            "/some/where/vq.cnf\n");
}

TEST_F(DefaultsTest, ConfigurationWithDirectoryReadsThatFileOnly) {
  write("etc/vq.cnf", "[client]\nuser=sys\n");
  std::string f = write("own.cnf", "[client]\nuser=own\n");
  Load r = load({}, {"client"}, f.c_str());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.args, (Args{"--user=own"}));
  // Both "own" and "own.cnf" exist now, so the result tells which of them is opened.
  std::string noext = write("own", "[client]\nuser=noext\n");
  r = load({}, {"client"}, noext.c_str());
  EXPECT_EQ(r.args, (Args{"--user=own"})) << "without an extension the .cnf one is read";
}

// The return value is the number of arguments consumed, not counting the program name: 1 for
// --no-defaults alone, then 2 for --defaults-file and --login-path. --user=u is not special and
// ends the second scan.
TEST_F(DefaultsTest, SpecialOptionsScanAlone) {
  char a0[] = "prog", a1[] = "--no-defaults", a2[] = "--defaults-file=f", a3[] = "--login-path=x",
       a4[] = "--user=u";
  char *argv[] = {a0, a1, a2, a3, a4, nullptr};
  // These start without a value, so the null checks below also show that the scan clears the ones
  // it does not find.
  char *df, *ef, *gs, *lp;
  EXPECT_EQ(get_defaults_options(5, argv, &df, &ef, &gs, &lp, true), 1)
      << "with --no-defaults a defaults file is not consumed and ends the scan";
  EXPECT_EQ(df, nullptr);
  char *argv2[] = {a0, a2, a3, a4, nullptr};
  EXPECT_EQ(get_defaults_options(4, argv2, &df, &ef, &gs, &lp, false), 2);
  EXPECT_STREQ(df, "f");
  EXPECT_STREQ(lp, "x");
  EXPECT_EQ(ef, nullptr);
  EXPECT_EQ(gs, nullptr);
}

// The separator is known by its address, not its text, so an argument typed by a user cannot pass
// for it. Code that hands the vector on has to keep this pointer, as a duplicated string would no
// longer be recognised.
TEST(ArgsSeparator, RecognisedByIdentityOnly) {
  char copy[] = "----args-separator----";
  EXPECT_TRUE(vq_getopt_is_args_separator(args_separator));
  EXPECT_FALSE(vq_getopt_is_args_separator(copy));
}

}  // namespace
