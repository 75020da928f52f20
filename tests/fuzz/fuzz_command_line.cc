// The dump program's command line: the option engine with the dump's own
// option table and the dump's option actions (dump_one_option), then the
// checks applied after parsing and the character-set look-up, as start-up
// does them.  Where start-up would end the process (a rejected value in the
// option callback, find_type_or_exit), the run of one input ends instead:
// the callback reports the status to the engine, and the exit hook throws.
//
// Input: byte 0 says where the separator between option-file options and
// the command line goes (0: none, so everything counts as command line;
// n: after the first n - 1 arguments), the rest is the arguments separated
// by zero bytes.  --result-file opens a fixed name in the scratch directory
// whatever its value says, so that no input can create or truncate files
// elsewhere.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dump_settings.h"
#include "fuzz_support.h"
#include "m_ctype.h"
#include "options.h"
#include "vq_getopt.h"
#include "vq_sys.h"

namespace {

char result_file[] = "result.sql";

bool dump_option(int optid, const vq_option *opt, char *argument) {
  if (optid == 'r') argument = result_file;
  return dump_one_option(optid, opt, argument) != OPTION_CONTINUE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::catch_exits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  fuzz::in_scratch_dir here;
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  std::vector<char *> args = {const_cast<char *>("nuvradump")};
  for (size_t i = 0; i < text.size(); i += strlen(text.data() + i) + 1) {
    if (args.size() == 64) break;
    args.push_back(text.data() + i);
  }
  if (data[0] && data[0] <= args.size())
    args.insert(args.begin() + data[0], const_cast<char *>(args_separator));
  args.push_back(nullptr);
  int argc = static_cast<int>(args.size()) - 1;
  char **argv = args.data();

  vq_init();
  g_dump = dump_settings();
  try {
    if (init_ignore_table() == 0 && handle_options(&argc, &argv, dump_long_options, dump_option) == 0 &&
        check_dump_options() == 0) {
      if (strcmp(g_dump.default_charset, g_dump.charset_info->csname) != 0)
        get_charset_by_csname(g_dump.default_charset, CS_PRIMARY, MYF(0));
      for (int i = 0; i < argc; i++)
        FUZZ_CHECK(argv[i] != nullptr, "kept argument %d of %d is null", i, argc);
      FUZZ_CHECK(argv[argc] == nullptr, "kept arguments not terminated (%d)", argc);
    }
  } catch (const fuzz::process_exit &) {
    // find_type_or_exit gave up on an enumerated value.
  }
  free_resources();
  return 0;
}
