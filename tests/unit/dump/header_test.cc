/*
 * Compares the text that write_header and write_footer put into a file with literal expected
 * texts. A test changes fields of s_ and then calls the fixture's run, which builds a new dump_run
 * from them, writes either the header or the footer to one temporary file, closes it and returns
 * its content. Settings therefore have to be in place before the call, and they stay in force for
 * the later calls of the same test. Several tests rely on that by adding one setting at a time.
 */
#include "header.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <cctype>
#include <ctime>
#include <sstream>
#include <string>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"

namespace {

// Header and footer texts of a run without a connection (the server version
// line is then empty), for the settings each test chooses.
class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X's in place, so the template has to be a writable array. Only the name
    // is kept: the descriptor is closed at once because run opens the file again by path.
    char tmpl[] = "/tmp/dump_header_testXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { unlink(path_.c_str()); }
  // A fresh run over the settings as the test left them.
  std::string run(bool header, const char *db = nullptr) {
    dump_run r(s_);
    bind_error_policy(&r);
    DUMP_FILE *f = dump_file_open(path_.c_str());
    EXPECT_NE(nullptr, f);
    if (header)
      write_header(r, f, db);
    else
      write_footer(r, f);
    // Closing comes before reading because the text may still sit in the stream's buffer until
    // then. The next call of run reuses the path, and its exact comparison holds only if opening
    // drops the old content.
    EXPECT_EQ(0, dump_file_close(f));
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  dump_settings s_;
  std::string path_;
};

// The header for database shop under default settings. Each session variable is saved in an @OLD_
// variable before it is changed, which is what lets the footer put it back.
const char kDefaultHeader[] =
    "-- Nuvra dump " NUVRADUMP_VERSION "  Distrib " NUVRADUMP_SERVER_VERSION
    ", for linux-glibc2.12 (x86_64)\n"
    "--\n"
    "-- Host: localhost    Database: shop\n"
    "-- ------------------------------------------------------\n"
    "-- Server version\t\n"
    "\n"
    "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
    "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\n"
    "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\n"
    "/*!40101 SET NAMES utf8 */;\n"
    "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n"
    "/*!40103 SET TIME_ZONE='+00:00' */;\n"
    "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
    "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n"
    "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
    "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n";

// The matching footer, which restores the variables from their @OLD_ copies. Its last line has no
// time stamp, so the whole text can be compared.
const char kDefaultFooterNoDate[] =
    "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n"
    "\n"
    "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
    "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
    "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n"
    "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n"
    "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\n"
    "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\n"
    "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n"
    "\n"
    "-- Dump completed\n";

TEST_F(HeaderTest, DefaultHeaderAndFooter) {
  EXPECT_EQ(kDefaultHeader, run(true, "shop"));
  // Turned off because a time stamp would make the last line differ from run to run.
  s_.opt_dump_date = false;
  EXPECT_EQ(kDefaultFooterNoDate, run(false));
}

// "YYYY-MM-DD HH:MM:SS" in local time, the hour padded with a space.
std::string local_stamp(time_t t) {
  struct tm tm_at;
  localtime_r(&t, &tm_at);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The hour uses %2d and not
  // %02d: five past nine on 7 March 2024 gives "2024-03-07  9:05:00", with two spaces before the
  // 9.
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d %2d:%02d:%02d", tm_at.tm_year + 1900,
           tm_at.tm_mon + 1, tm_at.tm_mday, tm_at.tm_hour, tm_at.tm_min, tm_at.tm_sec);
  return buf;
}

TEST_F(HeaderTest, DumpDateIsLocalTimeWithSpacePaddedHour) {
  s_.opt_dump_date = true;
  // The clock is read on both sides of the call, and either stamp is accepted, so a second that
  // ticks over while the footer is written does not fail the test.
  time_t before = time(nullptr);
  std::string footer = run(false);
  time_t after = time(nullptr);
  const std::string prefix = "\n-- Dump completed on ";
  // The leading newline in the prefix ties the match to the start of a line, and rfind takes the
  // last one. What follows must be just the stamp and a newline.
  size_t at = footer.rfind(prefix);
  ASSERT_NE(std::string::npos, at) << footer;
  std::string date = footer.substr(at + prefix.size());
  EXPECT_TRUE(date == local_stamp(before) + "\n" || date == local_stamp(after) + "\n") << date;
}

TEST_F(HeaderTest, CompactWritesNothingButXmlStillFrames) {
  s_.opt_compact = true;
  EXPECT_EQ("", run(true, "shop"));
  EXPECT_EQ("", run(false));
  // opt_compact stays on here, so the XML declaration and the root element are shown to be written
  // in spite of it, with nothing else between them.
  s_.opt_xml = true;
  EXPECT_EQ(
      "<?xml version=\"1.0\"?>\n"
      "<nuvradump xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n",
      run(true, "shop"));
  EXPECT_EQ("</nuvradump>\n", run(false));
}

TEST_F(HeaderTest, SkipCommentsKeepsTheStatements) {
  s_.opt_comments = false;
  s_.opt_dump_date = true;
  std::string header = run(true, "shop");
  // The match begins at the newline just before the first statement, which is the blank line after
  // the comments. The expected text thus starts with that blank line: it stays when the comments
  // go.
  EXPECT_EQ(std::string(kDefaultHeader).substr(std::string(kDefaultHeader).find("\n/*!40101")),
            header);
  std::string footer = run(false);
  std::string expected = kDefaultFooterNoDate;
  // Cuts the closing comment off by its length and keeps the blank line before it. opt_dump_date
  // is on but has no effect once comments are off.
  EXPECT_EQ(expected.substr(0, expected.size() - strlen("-- Dump completed\n")), footer);
}

TEST_F(HeaderTest, NoTimeZoneNoCharset) {
  s_.opt_tz_utc = false;
  s_.opt_set_charset = false;
  s_.opt_comments = false;
  // Without the character set lines the header also loses its leading blank line, while the footer
  // below keeps both of its blank lines.
  EXPECT_EQ(
      "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
      "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n"
      "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
      "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n",
      run(true, "shop"));
  EXPECT_EQ(
      "\n"
      "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
      "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
      "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n"
      "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n"
      "\n",
      run(false));
}

TEST_F(HeaderTest, CompatibleModesAndTabSchemaFiles) {
  s_.opt_comments = false;
  s_.opt_set_charset = false;
  s_.opt_tz_utc = false;
  // Sets the normalised mode text directly, without the option parser. The header appends it after
  // its own mode, separated by a comma.
  strcpy(s_.compatible_mode_normal_str, "ANSI");
  EXPECT_NE(std::string::npos,
            run(true).find("SQL_MODE='NO_AUTO_VALUE_ON_ZERO,ANSI' */;\n"));
  char tab[] = "/tmp";
  s_.opt_tab = tab;
  // With opt_tab set, the key check lines and NO_AUTO_VALUE_ON_ZERO are left out, but the comma
  // before the mode text stays, giving ',ANSI'. The footer drops the two key check lines to match.
  EXPECT_EQ(
      "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE=',ANSI' */;\n"
      "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n",
      run(true));
  EXPECT_EQ(
      "\n"
      "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
      "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n"
      "\n",
      run(false));
}

TEST_F(HeaderTest, HostAndNameWithNewline) {
  char host[] = "db.example";
  s_.opt_host = host;
  std::string header = run(true, "first\nsecond");
  // The part after the newline gets its own "-- ", otherwise "second" would stand in the dump as
  // SQL and not as a comment.
  EXPECT_NE(std::string::npos,
            header.find("-- Host: db.example    Database: first\n-- second\n-- ------"));
  // A null database name leaves the field empty, and the line still ends normally.
  header = run(true, nullptr);
  EXPECT_NE(std::string::npos, header.find("-- Host: db.example    Database: \n"));
}

}  // namespace
