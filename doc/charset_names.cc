#include "charset_names.h"

#include <algorithm>

#include "m_ctype.h"

std::vector<std::string> compiled_charset_names() {
  // A directory that does not exist: look-ups of sets that need a file fail
  // instead of reading the build machine's installed files.
  const char *before = vq_set_thread_charsets_dir("/nonexistent/nuvra-docgen/");
  std::vector<std::string> names;
  for (unsigned int number = 1; number < VQ_ALL_CHARSETS_SIZE; ++number) {
    const CHARSET_INFO *cs = get_charset(number, 0);
    if (cs && (cs->state & CS_COMPILED) && (cs->state & CS_PRIMARY) && cs->csname)
      names.emplace_back(cs->csname);
  }
  vq_set_thread_charsets_dir(before);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}
