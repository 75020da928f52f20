// The delimiter chosen for a routine or event statement must never occur in
// the statement, or replaying the dump would cut the statement short there.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "routines.h"

namespace {

struct DelimiterCase {
  const char *statement;
  const char *delimiter;
};

const DelimiterCase kCases[] = {
    {"", ";;"},
    {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SET @a = 1", ";;"},
    // Single semicolons between the statements of a body are fine.
    {"BEGIN SET @a = 1; SET @b = 2; END", ";;"},
    {";", ";;"},
    {"DO SELECT ';;'", ";;;"},
    {";;", ";;;"},
    // The longest run decides, wherever it stands.
    {";;;; a ;; b ;", ";;;;;"},
    {"a ;;;;;;; b", ";;;;;;;;"},
};

TEST(CreateDelimiter, IsTheShortestRunNotInTheStatement) {
  for (const DelimiterCase &c : kCases) {
    const std::string got = create_delimiter(c.statement);
    EXPECT_EQ(got, c.delimiter) << "statement: " << c.statement;
    EXPECT_EQ(std::string_view(c.statement).find(got), std::string_view::npos)
        << "statement: " << c.statement;
  }
}

TEST(CreateDelimiter, HandlesStatementsWithNulBytesAndLongRuns) {
  const std::string with_nul("SET @a = 'x\0;;y'", 16);
  EXPECT_EQ(create_delimiter(with_nul), ";;;");

  const std::string long_run(300, ';');
  const std::string got = create_delimiter("x" + long_run + "y");
  EXPECT_EQ(got.size(), 301u);
  EXPECT_EQ(got.find_first_not_of(';'), std::string::npos);
}

}  // namespace
