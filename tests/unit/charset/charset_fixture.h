// Helpers shared by the character-set tests.

#ifndef NUVRA_TESTS_UNIT_CHARSET_FIXTURE_H
#define NUVRA_TESTS_UNIT_CHARSET_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "m_ctype.h"

// Byte strings may hold zero bytes: take the literal's full length.
#define B(lit) std::string(lit, sizeof(lit) - 1)

// The default collation of the character set `csname`; a test failure (and
// null) when there is none.
inline CHARSET_INFO *set(const char *csname) {
  CHARSET_INFO *cs = get_charset_by_csname(csname, CS_PRIMARY, 0);
  EXPECT_NE(cs, nullptr) << csname;
  return cs;
}

#endif  // NUVRA_TESTS_UNIT_CHARSET_FIXTURE_H
