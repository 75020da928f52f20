// The login-path file writer against the reader.  Lines encoded into an
// image decode back to the same lines and account for the whole image;
// lines the reader could not take back whole (too long, or holding a zero
// byte) are refused, naming the first of them.  Written to disk and read
// by the defaults loading, the image gives the same options (or the same
// failure) as the same lines in a plain option file.
//
// Input: the 20-byte file key, then the text; every line (up to and with
// its line feed) becomes one record.  Inputs with a directive line are
// only encoded and decoded: an included file is a login-path file to the
// one reader and a plain one to the other.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "vq_getopt.h"
#include "vq_login_store.h"
#include "vq_sys.h"

namespace {

std::string *login_path;
std::string *plain_path;
std::string *missing_path;

// The options the defaults loading keeps from the files (argument 0 left
// out), or the load's failure code as the only entry.
std::vector<std::string> load(const char *login_file, const char *first_argument) {
  setenv("NUVRA_TEST_LOGIN_FILE", login_file, 1);
  char *args[] = {const_cast<char *>("nuvradump"), const_cast<char *>(first_argument), nullptr};
  int argc = first_argument ? 2 : 1;
  char **argv = args;
  const char *groups[] = {"nuvradump", "client", nullptr};
  const int error = vq_load_defaults("vq", groups, &argc, &argv, nullptr);
  if (error) return {"load failed: " + std::to_string(error)};
  std::vector<std::string> options(argv + 1, argv + argc);
  free_defaults(argv);
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &dir = fuzz::scratch_dir();
  login_path = new std::string(dir + "/login.cnf");
  plain_path = new std::string(dir + "/plain.cnf");
  missing_path = new std::string(dir + "/no-such-file");
  unsetenv("NUVRA_GROUP_SUFFIX");
  setenv("HOME", dir.c_str(), 1);
  vq_init();
  fuzz::catch_exits();
  // The defaults file is fixed by the first load of the process.
  fuzz::write_file(*plain_path, "");
  const std::string defaults_file = "--defaults-file=" + *plain_path;
  load(missing_path->c_str(), defaults_file.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < VQ_LOGIN_FILE_KEY_LENGTH || size > 65536) return 0;
  const unsigned char *key = data;
  const std::string_view text(reinterpret_cast<const char *>(data) + VQ_LOGIN_FILE_KEY_LENGTH,
                              size - VQ_LOGIN_FILE_KEY_LENGTH);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  size_t first_bad = lines.size();
  for (size_t i = 0; i < lines.size() && first_bad == lines.size(); i++)
    if (lines[i].size() > VQ_LOGIN_MAX_LINE || lines[i].find('\0') != std::string::npos)
      first_bad = i;

  std::string image;
  size_t bad_line = SIZE_MAX;
  const vq_login_store_result r = vq_login_file_encode(lines, key, &image, &bad_line);
  if (first_bad < lines.size()) {
    const std::string &bad = lines[first_bad];
    FUZZ_CHECK((r == VQ_LOGIN_LINE_TOO_LONG && bad.size() > VQ_LOGIN_MAX_LINE) ||
                   (r == VQ_LOGIN_LINE_HAS_ZERO && bad.find('\0') != std::string::npos),
               "line %zu of %zu bytes refused with %d", first_bad, bad.size(), r);
    FUZZ_CHECK(bad_line == first_bad, "refused line %zu named as %zu", first_bad, bad_line);
    FUZZ_CHECK(image.empty(), "an image of %zu bytes after a refusal", image.size());
    return 0;
  }
  FUZZ_CHECK(r == VQ_LOGIN_OK, "%zu lines not encoded: %d", lines.size(), r);

  vq_login_file_contents contents;
  vq_login_file_decode(image, &contents);
  FUZZ_CHECK(contents.complete && contents.lines == lines, "%zu lines decode to %zu (%s)",
             lines.size(), contents.lines.size(), contents.complete ? "complete" : "cut");
  FUZZ_CHECK(contents.decoded_bytes == image.size() && contents.total_bytes == image.size(),
             "image of %zu bytes decodes %zu of %zu", image.size(), contents.decoded_bytes,
             contents.total_bytes);

  if (fuzz::count_directives(text) > 0) return 0;
  fuzz::in_scratch_dir here;
  std::string error;
  FUZZ_CHECK(vq_login_file_replace(login_path->c_str(), image, nullptr, &error) == 0, "%s",
             error.c_str());
  try {
    // The defaults file is read by every load (even with --no-defaults):
    // empty while the login-path file is read, then with the text.
    fuzz::write_file(*plain_path, "");
    const std::vector<std::string> from_login = load(login_path->c_str(), nullptr);
    fuzz::write_file(*plain_path, text);
    const std::vector<std::string> from_plain = load(missing_path->c_str(), nullptr);
    size_t i = 0;
    while (i < from_login.size() && i < from_plain.size() && from_login[i] == from_plain[i]) i++;
    FUZZ_CHECK(from_login == from_plain,
               "%zu options from the login-path file, %zu from plain; option %zu is '%s' and '%s'",
               from_login.size(), from_plain.size(), i,
               i < from_login.size() ? from_login[i].c_str() : "(none)",
               i < from_plain.size() ? from_plain[i].c_str() : "(none)");
  } catch (const fuzz::process_exit &) {
    abort();  // neither load has a reason to end the process
  }
  return 0;
}
