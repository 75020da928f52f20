// Option files through the normal defaults loading: an extra file named on
// the command line, the user's ~/.vq.cnf, and what they include with
// !include and !includedir, all inside a private scratch directory that is
// also the current directory (so relative include paths land there).
//
// Input: byte 0 holds flags (bit 0: the extra file is world-writable and
// must be skipped; bit 1: --print-defaults, which prints the merged vector
// and ends the run), the rest is the text of up to six files separated by
// a line holding only the byte 0x1E: extra.cnf, .vq.cnf, inc/a.cnf,
// inc/b.cnf, inc/notes.txt (never read by !includedir) and top.cnf.
// Inputs with more than one directive line are rejected (see
// fuzz::count_directives).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vq_getopt.h"
#include "vq_sys.h"

namespace {

const char *const kFiles[] = {"extra.cnf", ".vq.cnf", "inc/a.cnf", "inc/b.cnf", "inc/notes.txt",
                              "top.cnf"};
std::string *extra_option;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &dir = fuzz::scratch_dir();
  if (mkdir((dir + "/inc").c_str(), 0700) != 0) abort();
  // The home directory is the scratch directory, so ~/.vq.cnf is one of
  // the fuzzed files; no login-path file is read.
  setenv("HOME", dir.c_str(), 1);
  unsetenv("NUVRA_HOME");
  unsetenv("NUVRA_GROUP_SUFFIX");
  vq_defaults_read_login_file = false;
  vq_init();
  fuzz::catch_exits();
  extra_option = new std::string("--defaults-extra-file=" + dir + "/extra.cnf");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz::in_scratch_dir here;
  const uint8_t flags = data[0];
  const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (fuzz::count_directives(text) > fuzz::kMaxDirectives) return -1;
  const std::vector<std::string_view> pieces = fuzz::split(text, "\n\x1e\n", std::size(kFiles));
  for (size_t i = 0; i < std::size(kFiles); i++) {
    if (i < pieces.size())
      fuzz::write_file(kFiles[i], pieces[i], i == 0 && (flags & 1) ? 0666 : 0600);
    else
      unlink(kFiles[i]);
  }

  std::vector<char *> args = {const_cast<char *>("nuvradump"), extra_option->data(),
                              const_cast<char *>("--defaults-group-suffix=_fz"),
                              const_cast<char *>("--host=cmdline")};
  if (flags & 2) args.insert(args.begin() + 1 + 2, const_cast<char *>("--print-defaults"));
  args.push_back(nullptr);
  int argc = static_cast<int>(args.size()) - 1;
  char **argv = args.data();
  const char *groups[] = {"nuvradump", "client", nullptr};
  try {
    if (vq_load_defaults("vq", groups, &argc, &argv, nullptr) == 0) {
      // Every kept option is a NUL-terminated string in the merged vector.
      size_t total = 0;
      for (int i = 0; i < argc; i++) total += strlen(argv[i]);
      FUZZ_CHECK(argv[argc] == nullptr, "merged vector not terminated (%zu bytes)", total);
      free_defaults(argv);
    }
  } catch (const fuzz::process_exit &) {
    // --print-defaults ends the run after printing the merged vector.
    if (argv != args.data()) free_defaults(argv);
  }
  return 0;
}
