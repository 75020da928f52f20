// Helpers shared by the dump driver tests.

#ifndef NUVRA_TESTS_UNIT_DUMP_FIXTURE_H
#define NUVRA_TESTS_UNIT_DUMP_FIXTURE_H

#include <fstream>
#include <sstream>
#include <string>

// The whole content of the file at `path` ("" when it cannot be read).
inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How many times what stands in text (overlapping ones too).
inline size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

#endif  // NUVRA_TESTS_UNIT_DUMP_FIXTURE_H
