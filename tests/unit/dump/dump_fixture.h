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

#endif  // NUVRA_TESTS_UNIT_DUMP_FIXTURE_H
