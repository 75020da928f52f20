// Option files: gathering options from the option-file groups in front of
// the command-line arguments.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vq_cnf_line.h"
#include "vq_getopt.h"
#include "vq_getopt_internal.h"

#ifndef NUVRA_SYSCONFDIR
// Gathers options from option files and places them before the command-line arguments, which can
// then override them. vq_load_defaults builds the directory list, searches the plain files, then
// the login-path file if wanted, and assembles a new argument vector. Each file passes through
// search_default_file_with_ext and read_option_lines, which hand groups and options to a callback;
// handle_default_option keeps those of wanted groups. The plain search must run first, since it
// sets the suffix and login path that the login search uses. Vector, gathered options and
// directory list share one memory root, which free_defaults releases.
#define NUVRA_SYSCONFDIR "/etc"
#endif
#ifndef NUVRA_HOME_DEFAULT
#define NUVRA_HOME_DEFAULT "/usr/local/nuvra"
#endif
// The installation's own option-file directory: <home>/etc, unless the
// build moved it (a package may put it under the system one, where the
// directory list keeps it only once).
#ifndef NUVRA_OPTION_FILE_DIR_DEFAULT
#define NUVRA_OPTION_FILE_DIR_DEFAULT NUVRA_HOME_DEFAULT "/etc"
#endif

// This and the next three pointers are null when nothing was given; otherwise they point into the
// string buffers below and change whenever set_string runs on them.
const char *vq_defaults_file = nullptr;
const char *vq_defaults_extra_file = nullptr;
const char *vq_defaults_group_suffix = nullptr;
const char *vq_login_path = nullptr;
// Once set, later searches keep the file names found first, while the group suffix and login path
// are taken anew by each plain search.
bool defaults_already_read = false;
bool vq_defaults_read_login_file = true;
bool vq_getopt_use_args_separator = false;

// Recognised by its address, not its text, so an equal string typed by a user is an ordinary
// argument.
const char args_separator[] = "----args-separator----";
const char *f_extensions[] = {".cnf", nullptr};
// Filled by load_defaults with a list from the same memory root as the argument vector, so it is
// valid only until free_defaults is called on that vector.
const char **default_directories = nullptr;

namespace {

// Exactly enough for the built-in list: three fixed directories, NUVRA_HOME, the extra file's
// place and "~/". A new entry needs a larger value, or add_directory fails.
constexpr size_t kMaxDirs = 6;           // entries of a directory list
// The first file is level 0, so files at levels 0 to 9 may include others and those at level 10
// may not. This also ends the recursion of a file that includes itself.
constexpr int kMaxIncludeDepth = 10;
constexpr size_t kLineBuffer = 4096;
constexpr size_t kMaxDirPlusName = FN_REFLEN - 4;  // 508

// Storage behind the public pointers above.
std::string defaults_file_buf, extra_file_buf, group_suffix_buf, login_path_buf;

// Reading option files changes the process-wide settings above and the
// login-path file keys; a connection that reads option files of its own
// (nuvra_read_default_options) may do so in any thread, so readers take
// turns.  Recursive: vq_load_defaults calls vq_search_option_files.
std::recursive_mutex defaults_lock;

// Test override of the fixed system entries (see vq_defaults_set_system_dirs).
bool system_dirs_overridden = false;
// Looked at only when the flag above is set, so an empty override list means no system directories
// at all.
std::vector<std::string> system_dirs_override;

// strncmp stops at the end of a shorter `s`; the prefix must contain no null byte, which holds for
// the literals used here.
bool starts_with(const char *s, std::string_view prefix) {
  return std::strncmp(s, prefix.data(), prefix.size()) == 0;
}

// Cleans a directory name: repeated separators and "." components go, a
// trailing "/" is added. The empty name (the extra file's place) stays empty.
std::string normalize_dirname(std::string_view dir) {
  if (dir.empty()) return std::string();
  const bool absolute = dir.front() == FN_LIBCHAR;
  std::string out;
  if (absolute) out.push_back(FN_LIBCHAR);
  size_t i = 0;
  bool any = false;
  // Walks the components between slashes: "/etc//nuvra/./" yields "etc", "", "nuvra" and ".", and
  // becomes "/etc/nuvra/". A ".." is kept as it stands, because its meaning can depend on symbolic
  // links.
  while (i < dir.size()) {
    size_t j = dir.find(FN_LIBCHAR, i);
    if (j == std::string_view::npos) j = dir.size();
    std::string_view comp = dir.substr(i, j - i);
    if (!comp.empty() && comp != ".") {
      out.append(comp);
      out.push_back(FN_LIBCHAR);
      any = true;
    }
    i = j + 1;
  }
  // A relative name made only of "." parts would end up empty, which is the marker for the extra
  // file's place, so it becomes "./". For "/" the leading slash is already in `out`.
  if (!any && !absolute) return "./";
  return out;
}

// Adds a directory to the list `dirs` (kMaxDirs + 1 slots, null-terminated),
// keeping entries unique: an equal entry moves to the end.
bool add_directory(MEM_ROOT *alloc, const char *dir, const char **dirs) {
  // Returns true on failure. Comparing the cleaned form lets "/etc" and "/etc/" count as the same
  // directory.
  std::string norm = normalize_dirname(dir);
  char *copy = strmake_root(alloc, norm.data(), norm.size());
  if (!copy) return true;
  size_t n = 0;
  while (n < kMaxDirs && dirs[n]) n++;
  for (size_t i = 0; i < n; i++) {
    if (std::strcmp(dirs[i], copy) == 0) {
      // Later directories are read later and so take precedence, which is why a repeated entry
      // moves back instead of staying: adding B to A, B, C shifts C down and gives A, C, B.
      for (size_t k = i; k + 1 < n; k++) dirs[k] = dirs[k + 1];
      dirs[n - 1] = copy;
      return false;
    }
  }
  // Tested only after the search for an equal entry, so a duplicate is still accepted when the
  // list is full.
  if (n >= kMaxDirs) return true;
  dirs[n] = copy;
  dirs[n + 1] = nullptr;
  return false;
}

// Builds the list in reading order, which is also rising precedence. Everything comes from
// `alloc`, so after a null result the caller still has to free that root.
const char **init_default_directories(MEM_ROOT *alloc) {
  auto **dirs = static_cast<const char **>(
      alloc_root(alloc, sizeof(char *) * (kMaxDirs + 1)));
  if (!dirs) return nullptr;
  // add_directory finds the end of the list by its first null slot, so the slots must be cleared
  // before the first call.
  for (size_t i = 0; i <= kMaxDirs; i++) dirs[i] = nullptr;
  bool errors = false;
  if (system_dirs_overridden) {
    for (const std::string &d : system_dirs_override)
      errors |= add_directory(alloc, d.c_str(), dirs);
  } else {
    errors |= add_directory(alloc, NUVRA_SYSCONFDIR "/", dirs);
    errors |= add_directory(alloc, NUVRA_SYSCONFDIR "/nuvra/", dirs);
    errors |= add_directory(alloc, NUVRA_OPTION_FILE_DIR_DEFAULT, dirs);
  }
  if (const char *env = std::getenv("NUVRA_HOME")) errors |= add_directory(alloc, env, dirs);
  // normalize_dirname leaves this entry empty, and vq_search_option_files reads the extra file
  // when it reaches it: after the system directories and NUVRA_HOME, before the home directory.
  errors |= add_directory(alloc, "", dirs);  // the extra file's place
  errors |= add_directory(alloc, "~/", dirs);
  return errors ? nullptr : dirs;
}

// Expands a leading "~/" (the home directory taken at start-up) or
// "~user/" (from the user database). Returns false when the name begins
// with "~/" and there is no home directory to put there.
bool expand_tilde(std::string_view name, std::string *out) {
  if (name.empty() || name.front() != FN_HOMELIB) {
    out->assign(name);
    return true;
  }
  size_t slash = name.find(FN_LIBCHAR);
  // A slash at index 1 means "~/...", and size 1 means a lone "~".
  if (slash == 1 || name.size() == 1) {
    if (!home_dir) return false;
    out->assign(home_dir);
    // The slash stays in the appended part: "~/x.cnf" with home "/home/me" gives "/home/me/x.cnf".
    out->append(name.substr(1));
    return true;
  }
  // "~name" without a slash is not looked up; it stays an ordinary file name.
  if (slash == std::string_view::npos) {
    out->assign(name);
    return true;
  }
  // For "~user/x" the slash is at index 5, so the 4 bytes from index 1 are the user name.
  std::string user(name.substr(1, slash - 1));
  if (!vq_home_of_user(user.c_str(), out)) {
    out->assign(name);  // no such user: left as it stands
    return true;
  }
  out->append(name.substr(slash));
  return true;
}

// Absolute form of a name given with --defaults-file / --defaults-extra-file.
// 0 ok, 2 too long, 3 the current directory cannot be read.
int make_absolute(const char *name, std::string *out) {
  std::string expanded;
  // With no home directory the name keeps its "~" and is then treated as relative to the current
  // directory.
  if (!expand_tilde(name, &expanded)) expanded = name;
  if (!expanded.empty() && expanded.front() == FN_LIBCHAR) {
    *out = expanded;
  } else {
    char cwd[FN_REFLEN];
    // vq_getwd ends its result with a slash, so the two parts can simply be joined below.
    if (vq_getwd(cwd, sizeof(cwd), MYF(0))) return 3;
    *out = std::string(cwd) + expanded;
  }
  return out->size() >= FN_REFLEN ? 2 : 0;
}

// Declared ahead because the two functions call each other: reading a file's lines may open
// included files, whose lines are read the same way.
int search_default_file_with_ext(Process_option_func func, void *func_ctx,
                                 const char *dir, const char *ext,
                                 const char *config_file, int recursion_level,
                                 bool is_login_file);

// Reads one line into `buf`; false at the end of input.
bool read_line(FILE *fp, bool is_login_file, bool at_start, char *buf) {
  if (is_login_file) return vq_login_file_read_line(fp, at_start, buf, kLineBuffer);
  // fgets stores at most 4094 bytes and a null here, so a longer line arrives in pieces, and each
  // piece is parsed and counted as a line.
  return std::fgets(buf, static_cast<int>(kLineBuffer - 1), fp) != nullptr;
}

// Processes the lines of an open file. Returns 0, or -1 after an error
// message.
int read_option_lines(FILE *fp, const std::string &name, Process_option_func func,
                      void *func_ctx, int recursion_level, bool is_login_file) {
  char buff[kLineBuffer];
  // The current group belongs to this one file. An included file starts without a group, and the
  // groups it opens do not change the one in force here.
  std::string curr_gr;
  bool found_group = false;
  int line = 0;
  bool at_start = true;
  while (read_line(fp, is_login_file, at_start, buff)) {
    at_start = false;
    line++;
    vq_cnf_line parsed = vq_cnf_parse_line(buff);
    if (parsed.kind == VQ_CNF_BLANK) continue;

    if (parsed.kind == VQ_CNF_DIRECTIVE) {
      // Tested before the directive word is looked at. Reaching the limit costs only a warning,
      // and the rest of the file is still read.
      if (recursion_level >= kMaxIncludeDepth) {
        std::string directive(parsed.text);
        vq_message_local(WARNING_LEVEL,
                         "skipping '%s' directive as maximum include"
                         "recursion level was reached in file %s at line %d!",
                         directive.c_str(), name.c_str(), line);
        continue;
      }
      if (parsed.name.empty()) continue;  // unknown directives are ignored
      const char *keyword = parsed.name.c_str();
      const std::string &arg = parsed.value;
      if (arg.empty()) {
        vq_message_local(ERROR_LEVEL, "Wrong '!%s' directive in config file %s at line %d!",
                         keyword, name.c_str(), line);
        return -1;
      }
      if (std::strcmp(keyword, "include") == 0) {
        // The included file's own errors are printed there; this file goes on.
        (void)search_default_file_with_ext(func, func_ctx, "", "", arg.c_str(),
                                           recursion_level + 1, is_login_file);
        continue;
      }
      // The expanded name serves only to open the directory. The paths below are built from `arg`
      // as written, since search_default_file_with_ext expands the tilde itself.
      std::string dirname;
      if (!expand_tilde(arg, &dirname)) dirname = arg;
      VQ_DIR *dir = vq_dir(dirname.c_str(), MYF(VQ_WME));
      // A directory that cannot be listed stops this file with an error, unlike a missing file
      // named by !include, whose result is dropped.
      if (!dir) return -1;
      // vq_dir returns names in byte order, so "10.cnf" is read before "20.cnf" and the later one
      // can override it.
      for (size_t i = 0; i < dir->count; i++) {
        const char *entry = dir->names[i];
        if (std::strcmp(fn_ext(entry), ".cnf") != 0) continue;
        std::string path = arg;
        // `arg` is known not to be empty here, so back() is valid.
        if (path.back() != FN_LIBCHAR) path.push_back(FN_LIBCHAR);
        path += entry;
        (void)search_default_file_with_ext(func, func_ctx, "", "", path.c_str(),
                                           recursion_level + 1, is_login_file);
      }
      vq_dirend(dir);
      continue;
    }

    if (parsed.kind == VQ_CNF_BAD_GROUP) {
      vq_message_local(ERROR_LEVEL, "Wrong group definition in config file %s at line %d!",
                       name.c_str(), line);
      return -1;
    }
    if (parsed.kind == VQ_CNF_GROUP) {
      curr_gr = parsed.name;
      found_group = true;
      // A null option announces the group itself, so a callback sees groups that hold no options
      // too.
      if (func(func_ctx, curr_gr.c_str(), nullptr)) return -1;
      continue;
    }

    if (!found_group) {
      vq_message_local(ERROR_LEVEL,
                       "Found option without preceding group in config file %s at line %d!",
                       name.c_str(), line);
      return -1;
    }
    std::string option = vq_cnf_option_text(parsed);
    // A nonzero answer from the callback stops the reading and is passed up as an error.
    if (func(func_ctx, curr_gr.c_str(), option.c_str())) return -1;
  }
  return 0;
}

// Opens a login-path file without waiting, and only a regular one: the
// login-path file never stops the program, and a FIFO in its place would
// hold it at the open. Anything else (a FIFO, socket or device such as
// /dev/null) is passed over as a missing file is. Null when not opened.
FILE *open_login_file(const std::string &name) {
  int fd = vq_open_regular_file(name.c_str());
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, "rb");
  // Until fdopen succeeds nothing owns the descriptor; afterwards fclose on the stream closes it.
  if (!fp) ::close(fd);
  return fp;
}

// Reads one option file. Returns 0 (read, or skipped), 1 (missing or
// unopenable) or -1 (error, message printed).
int search_default_file_with_ext(Process_option_func func, void *func_ctx,
                                 const char *dir, const char *ext,
                                 const char *config_file, int recursion_level,
                                 bool is_login_file) {
  std::string raw;
  // A null or empty `dir` means that `config_file` is already a full path; this is how included,
  // forced and extra files arrive.
  if (dir && *dir) {
    // An over-long combination is passed over without a message and counts as read.
    if (std::strlen(dir) + std::strlen(config_file) > kMaxDirPlusName) return 0;
    raw = dir;
    if (raw.back() != FN_LIBCHAR) raw.push_back(FN_LIBCHAR);
    // Files in a home directory are hidden ones: "~/" with "nuvra" and ".cnf" gives
    // "~/.nuvra.cnf". vq_print_default_files adds the dot by the same rule.
    if (dir[0] == FN_HOMELIB) raw.push_back('.');
    raw += config_file;
    raw += ext;
  } else {
    raw = config_file;
    raw += ext;
  }
  std::string name;
  if (!expand_tilde(raw, &name)) return 1;  // no home directory to read from

  int perm = check_file_permissions(name.c_str(), is_login_file);
  // A file refused for its permissions has already been warned about and counts as skipped. Only
  // result 1 lets a caller that requires the file report it as not opened.
  if (perm == 0) return 0;
  if (perm == 1) return 1;

  struct stat st;
  // On Linux fopen can open a directory for reading and only the reads fail, so a directory is
  // sorted out here and treated as missing.
  if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 1;
  FILE *fp = is_login_file ? open_login_file(name) : std::fopen(name.c_str(), "r");
  if (!fp) return 1;
  int res = read_option_lines(fp, name, func, func_ctx, recursion_level, is_login_file);
  // Runs before fclose because it still takes the stream as its argument.
  if (is_login_file) vq_login_file_close(fp);
  std::fclose(fp);
  return res;
}

// Reads `config_file` in `dir` with each extension, or as it is when it has
// one. Returns -1 on an error, else 0.
int search_default_file(Process_option_func func, void *func_ctx, const char *dir,
                        const char *config_file, bool is_login_file) {
  const char *empty_list[] = {"", nullptr};
  // "nuvra" is tried as "nuvra.cnf", while "nuvra.cnf" already has an extension and is tried once,
  // unchanged.
  const char **exts = *fn_ext(config_file) ? empty_list : f_extensions;
  for (const char **ext = exts; *ext; ext++) {
    // Only a negative result ends the search; a missing file gives 1, which is normal for a
    // directory on the list.
    if (search_default_file_with_ext(func, func_ctx, dir, *ext, config_file, 0,
                                     is_login_file) < 0)
      return -1;
  }
  return 0;
}

// Appends `name` to the wanted groups of `ctx`. False on success.
bool add_groups(handle_option_ctx *ctx, const std::vector<std::string> &extra) {
  // Builds a longer array in the root instead of changing the old one, which may be the caller's
  // own `groups` array.
  TYPELIB *group = ctx->group;
  unsigned int n = group->count;
  auto **names = static_cast<const char **>(
      alloc_root(ctx->alloc, sizeof(char *) * (n + extra.size() + 1)));
  if (!names) return true;
  for (unsigned int i = 0; i < n; i++) names[i] = group->type_names[i];
  for (size_t i = 0; i < extra.size(); i++) {
    names[n + i] = strmake_root(ctx->alloc, extra[i].data(), extra[i].size());
    if (!names[n + i]) return true;
  }
  names[n + extra.size()] = nullptr;
  group->type_names = names;
  // Any lengths would describe the shorter old list, so they are dropped along with it.
  group->type_lengths = nullptr;
  group->count = n + static_cast<unsigned int>(extra.size());
  return false;
}

void set_string(std::string *buf, const char **ptr, const char *value) {
  if (value) {
    // assign may move the characters, so the public pointer is taken again each time; copies of
    // the old pointer must not be kept.
    buf->assign(value);
    *ptr = buf->c_str();
  } else {
    buf->clear();
    *ptr = nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void vq_defaults_set_system_dirs(const char *const *dirs) {
  // Null brings back the built-in directories, whereas a list holding only its null terminator
  // leaves none. The strings are copied, so the caller's array may go away.
  system_dirs_override.clear();
  system_dirs_overridden = dirs != nullptr;
  if (dirs)
    for (; *dirs; dirs++) system_dirs_override.emplace_back(*dirs);
}

void vq_defaults_reset_state() {
  // Clears what earlier searches remembered, so that the next one takes the file names from its
  // command line again. An override of the system directories stays in force.
  std::lock_guard<std::recursive_mutex> guard(defaults_lock);
  defaults_already_read = false;
  set_string(&defaults_file_buf, &vq_defaults_file, nullptr);
  set_string(&extra_file_buf, &vq_defaults_extra_file, nullptr);
  set_string(&group_suffix_buf, &vq_defaults_group_suffix, nullptr);
  set_string(&login_path_buf, &vq_login_path, nullptr);
  default_directories = nullptr;
}

// Compares pointers on purpose; replacing this with a text comparison would make a user's equal
// argument vanish as a separator.
bool vq_getopt_is_args_separator(const char *arg) { return arg == args_separator; }

void vq_message_local(enum loglevel level, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  // Text beyond 1023 bytes is cut off.
  std::vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  const char *word = level == ERROR_LEVEL     ? "ERROR"
                     : level == WARNING_LEVEL ? "Warning"
                                              : "Note";
  // Pending standard output goes first, so that the message appears after it when both streams
  // reach the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: [%s] %s\n", vq_basename(vq_progname ? vq_progname : ""),
               word, buf);
  std::fflush(stderr);
}

// Returns 1 when the file cannot be examined, 0 when it is refused with a warning, and 2 when it
// may be read.
int check_file_permissions(const char *file_name, bool is_login_file) {
  struct stat st;
  if (stat(file_name, &st) != 0) return 1;
  if (is_login_file) {
    // The mask 0177 covers the owner's execute bit and every group and other bit: 0600 leaves 0
    // and passes, while 0644 leaves 044 and is refused.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0177)) {
      vq_message_local(WARNING_LEVEL, "%s should be readable/writable only by current user.",
                       file_name);
      return 0;
    }
  } else if (S_ISREG(st.st_mode) && (st.st_mode & S_IWOTH)) {
    vq_message_local(WARNING_LEVEL, "World-writable config file '%s' is ignored.", file_name);
    return 0;
  }
  // Files that are not regular pass this check; for the login-path file, open_login_file turns
  // them away afterwards.
  return 2;
}

int get_defaults_options(int argc, char **argv, char **defaults, char **extra_defaults,
                         char **group_suffix, char **login_path, bool found_no_defaults) {
  static constexpr std::string_view kNoDefaults = "--no-defaults";
  static constexpr std::string_view kDefaultsFile = "--defaults-file=";
  static constexpr std::string_view kExtraFile = "--defaults-extra-file=";
  static constexpr std::string_view kGroupSuffix = "--defaults-group-suffix=";
  static constexpr std::string_view kLoginPath = "--login-path=";
  *defaults = *extra_defaults = *group_suffix = *login_path = nullptr;
  // Counts the leading arguments taken. They always form an unbroken run from argv[1], so the
  // caller can skip them with a plain offset. The returned pointers lead into argv itself and
  // nothing is copied.
  int consumed = 0;
  for (int i = 1; i < argc; i++) {
    char *arg = argv[i];
    if (!arg) break;
    if (consumed == 0 && starts_with(arg, kNoDefaults)) {
      consumed++;
    } else if (!*defaults && !found_no_defaults && starts_with(arg, kDefaultsFile)) {
      *defaults = arg + kDefaultsFile.size();
      consumed++;
    } else if (!*extra_defaults && !found_no_defaults && starts_with(arg, kExtraFile)) {
      *extra_defaults = arg + kExtraFile.size();
      consumed++;
    } else if (!*group_suffix && starts_with(arg, kGroupSuffix)) {
      *group_suffix = arg + kGroupSuffix.size();
      consumed++;
    } else if (!*login_path && starts_with(arg, kLoginPath)) {
      *login_path = arg + kLoginPath.size();
      consumed++;
    } else {
      // The first argument that does not fit ends the scan, and so does a second copy of an option
      // already seen; both stay in the list as ordinary arguments. For "prog --login-path=a
      // --user=b --login-path=c" the result is 1.
      break;
    }
  }
  return consumed;
}

int handle_default_option(void *in_ctx, const char *group_name, const char *option) {
  // Group announcements carry nothing to store.
  if (!option) return 0;
  auto *ctx = static_cast<handle_option_ctx *>(in_ctx);
  bool wanted = false;
  for (unsigned int i = 0; i < ctx->group->count && !wanted; i++)
    wanted = vq_cnf_group_matches(ctx->group->type_names[i], group_name);
  if (!wanted) return 0;
  // The caller's text is a temporary string, so the option is copied into the root, where it lives
  // as long as the final argument vector.
  char *copy = strdup_root(ctx->alloc, option);
  if (!copy) return 1;
  return insert_dynamic(ctx->m_args, &copy) ? 1 : 0;
}

int vq_search_option_files(const char *conf_file, int *argc, char ***argv,
                           unsigned int *args_used, Process_option_func func,
                           void *func_ctx, const char **default_directories,
                           bool is_login_file, bool found_no_defaults) {
  std::lock_guard<std::recursive_mutex> guard(defaults_lock);
  // The cast result is used only when `func` is handle_default_option; another callback may pass a
  // context of its own type.
  auto *ctx = static_cast<handle_option_ctx *>(func_ctx);
  if (!is_login_file) {
    char *forced_default_file, *forced_extra_defaults, *group_suffix, *login_path;
    *args_used += static_cast<unsigned int>(get_defaults_options(
        *argc - static_cast<int>(*args_used), *argv + *args_used, &forced_default_file,
        &forced_extra_defaults, &group_suffix, &login_path, found_no_defaults));
    // The environment is only a fallback: a suffix on the command line wins, even an empty one.
    if (!group_suffix) group_suffix = std::getenv("NUVRA_GROUP_SUFFIX");
    set_string(&group_suffix_buf, &vq_defaults_group_suffix, group_suffix);
    set_string(&login_path_buf, &vq_login_path, login_path);

    if (!defaults_already_read) {
      std::string path;
      if (forced_extra_defaults) {
        // A name that is too long or an unreadable current directory returns 2 or 3 at once,
        // without the message that fail() prints.
        if (int err = make_absolute(forced_extra_defaults, &path)) return err;
        set_string(&extra_file_buf, &vq_defaults_extra_file, path.c_str());
      }
      if (forced_default_file) {
        if (int err = make_absolute(forced_default_file, &path)) return err;
        set_string(&defaults_file_buf, &vq_defaults_file, path.c_str());
      }
      // Set only after both names were converted, so a failed call does not block a later attempt.
      defaults_already_read = true;
    }

    if (vq_defaults_group_suffix && func == handle_default_option) {
      std::vector<std::string> extra;
      // Each wanted group gets a suffixed twin at the end of the list: "client" and "dump" with
      // suffix "_a" become "client", "dump", "client_a", "dump_a".
      for (unsigned int i = 0; i < ctx->group->count; i++)
        extra.push_back(std::string(ctx->group->type_names[i]) + vq_defaults_group_suffix);
      if (add_groups(ctx, extra)) return 2;
    }
  } else if (vq_login_path && func == handle_default_option) {
    // The login search adds the path, and the path with the suffix, to the groups the plain search
    // already wanted: path "x" and suffix "_a" add "x" and "x_a".
    std::vector<std::string> extra{vq_login_path};
    if (vq_defaults_group_suffix)
      extra.push_back(std::string(vq_login_path) + vq_defaults_group_suffix);
    if (add_groups(ctx, extra)) return 2;
  }

  auto fail = []() {
    vq_message_local(ERROR_LEVEL, "Fatal error in defaults handling. Program aborted!");
    return 1;
  };

  // A name with a directory part is read alone and comes before every other choice, so neither
  // --defaults-file nor --no-defaults affects it.
  if (dirname_length(conf_file)) {
    if (search_default_file(func, func_ctx, nullptr, conf_file, is_login_file) < 0)
      return fail();
  } else if (vq_defaults_file) {
    int error = search_default_file_with_ext(func, func_ctx, "", "", vq_defaults_file, 0,
                                             is_login_file);
    if (error < 0) return fail();
    // Files on the directory list may be missing, but one asked for by name must open.
    if (error > 0) {
      vq_message_local(ERROR_LEVEL, "Could not open required defaults file: %s",
                       vq_defaults_file);
      return fail();
    }
  } else if (found_no_defaults) {
    // --no-defaults only reaches this point when no file was named directly, so it switches off
    // just the walk through the directories.
    return 0;
  } else {
    for (const char **dir = default_directories; dir && *dir; dir++) {
      if (**dir) {
        if (search_default_file(func, func_ctx, *dir, conf_file, is_login_file) < 0)
          return fail();
      } else if (vq_defaults_extra_file) {
        int error = search_default_file_with_ext(func, func_ctx, "", "",
                                                 vq_defaults_extra_file, 0, is_login_file);
        if (error < 0) return fail();
        if (error > 0) {
          vq_message_local(ERROR_LEVEL, "Could not open required defaults file: %s",
                           vq_defaults_extra_file);
          return fail();
        }
      }
    }
  }
  return 0;
}

int vq_load_defaults(const char *conf_file, const char **groups, int *argc, char ***argv,
                     const char ***default_directories_out) {
  std::lock_guard<std::recursive_mutex> guard(defaults_lock);
  // This descriptor lives on the stack, but on success its memory must outlive the call: it is
  // copied into the result block below and not freed here.
  MEM_ROOT alloc;
  init_alloc_root(&alloc, 512, 0);
  const char **dirs = init_default_directories(&alloc);
  if (!dirs) {
    vq_message_local(ERROR_LEVEL, "Fatal error in defaults handling. Program aborted!");
    vq_exit(1);
  }

  // Counts only as the very first argument. It is worked out before any search, since
  // get_defaults_options uses it to refuse the two file options.
  const bool found_no_defaults =
      *argc > 1 && (*argv)[1] && std::strcmp((*argv)[1], "--no-defaults") == 0;

  unsigned int group_count = 0;
  while (groups && groups[group_count]) group_count++;
  // `type_names` starts as the caller's array; add_groups replaces the pointer in this local
  // structure when groups are added.
  TYPELIB group = {group_count, "defaults", groups, nullptr};

  DYNAMIC_ARRAY args;
  vq_init_dynamic_array(&args, sizeof(char *), 100, 0);
  handle_option_ctx ctx = {&alloc, &args, &group};

  // Shared by both searches: the plain one sets it, the login one leaves it alone, and it later
  // gives the offset of the remaining arguments.
  unsigned int args_used = 0;
  // Only for failed searches; once the vector has been built, the root belongs to the caller
  // through free_defaults.
  auto release = [&]() {
    delete_dynamic(&args);
    free_root(&alloc, MYF(0));
  };

  int error = vq_search_option_files(conf_file, argc, argv, &args_used, handle_default_option,
                                     &ctx, dirs, false, found_no_defaults);
  if (error) {
    release();
    return error;
  }

  // The login-path file comes after every plain option file, so that its
  // settings override theirs; the command line still overrides both.
  if (vq_defaults_read_login_file) {
    char login_file[FN_REFLEN];
    if (vq_default_get_login_file(login_file, sizeof(login_file))) {
      error = vq_search_option_files(login_file, argc, argv, &args_used,
                                     handle_default_option, &ctx, dirs, true,
                                     found_no_defaults);
      if (error) {
        release();
        return error;
      }
    }
  }

  // The pool's descriptor goes in the same block, right in front of entry 0,
  // so that free_defaults needs only the vector.
  const size_t header = (sizeof(MEM_ROOT) + alignof(std::max_align_t) - 1) &
                        ~(alignof(std::max_align_t) - 1);
  // The 2 extra slots are for the separator and the closing null. With *argc 4 and 3 gathered
  // options that makes 9, enough even if no argument was consumed.
  const size_t slots = static_cast<size_t>(*argc) + args.elements + 2;
  char *block = static_cast<char *>(alloc_root(&alloc, header + slots * sizeof(char *)));
  if (!block) {
    vq_message_local(ERROR_LEVEL, "Fatal error in defaults handling. Program aborted!");
    vq_exit(1);
  }
  char **res = reinterpret_cast<char **>(block + header);

  size_t j = 0;
  res[j++] = (*argv)[0];
  for (size_t i = 0; i < args.elements; i++)
    res[j++] = *dynamic_element(&args, i, char **);
  // The array held only pointers; the option strings are in the root, so the entries just copied
  // stay valid.
  delete_dynamic(&args);

  int rest_argc = *argc - static_cast<int>(args_used);
  // Entry 0 of the shifted vector is the program name or the last consumed argument, so copying
  // starts at 1: with *argc 5 and 2 consumed, rest_argc is 3 and argv[3] and argv[4] are kept.
  char **rest_argv = *argv + args_used;
  bool found_print_defaults = false;
  // Recognised only directly behind the consumed options; anywhere else it stays an ordinary
  // argument.
  if (rest_argc >= 2 && rest_argv[1] && std::strcmp(rest_argv[1], "--print-defaults") == 0) {
    found_print_defaults = true;
    rest_argc--;
    rest_argv++;
  }
  // Marks where file options end and command-line arguments begin, so code walking the vector can
  // tell them apart.
  if (vq_getopt_use_args_separator) res[j++] = const_cast<char *>(args_separator);
  for (int i = 1; i < rest_argc; i++) res[j++] = rest_argv[i];
  res[j] = nullptr;

  // Has to follow the last allocation from `alloc`: a later one could change the descriptor on the
  // stack and leave this copy out of date.
  std::memcpy(block, &alloc, sizeof(MEM_ROOT));
  *argc = static_cast<int>(j);
  *argv = res;
  if (default_directories_out) *default_directories_out = dirs;

  if (found_print_defaults && !found_no_defaults) {
    std::printf("%s would have been started with the following arguments:\n", res[0]);
    for (int i = 1; i < *argc; i++) {
      if (vq_getopt_is_args_separator(res[i])) continue;
      // Matching the start of the word hides the value, and prints the same masked text for a bare
      // "--password" too.
      if (starts_with(res[i], "--password"))
        std::printf("--password=***** ");
      else
        std::printf("%s ", res[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
    vq_exit(0);
  }
  return 0;
}

int load_defaults(const char *conf_file, const char **groups, int *argc, char ***argv) {
  return vq_load_defaults(conf_file, groups, argc, argv, &default_directories);
}

// Takes the very pointer that vq_load_defaults stored in *argv, since the descriptor is found just
// in front of it. The gathered options and the directory list go with it, while strings from the
// original command line are not touched.
void free_defaults(char **argv) {
  if (!argv) return;
  // Must stay the same formula as in vq_load_defaults. It rounds up to the strictest alignment: a
  // 40-byte descriptor with alignment 16 would give 48.
  const size_t header = (sizeof(MEM_ROOT) + alignof(std::max_align_t) - 1) &
                        ~(alignof(std::max_align_t) - 1);
  MEM_ROOT root;
  // The descriptor is copied out first because free_root releases the very block that holds it.
  std::memcpy(&root, reinterpret_cast<char *>(argv) - header, sizeof(MEM_ROOT));
  free_root(&root, MYF(0));
}

void vq_print_default_files(const char *conf_file) {
  std::printf("\nDefault options are read from the following files in the given order:\n");
  if (dirname_length(conf_file)) {
    std::fputs(conf_file, stdout);
  } else {
    MEM_ROOT alloc;
    init_alloc_root(&alloc, 512, 0);
    // Builds a list of its own and only names the candidates; whether the files exist is not
    // checked.
    const char **dirs = init_default_directories(&alloc);
    if (!dirs) {
      std::fputs("Internal error initializing default directories list", stdout);
    } else {
      const char *empty_list[] = {"", nullptr};
      // The same choice of extensions as in search_default_file; the two must agree for the
      // printed names to be the ones tried.
      const char **exts = *fn_ext(conf_file) ? empty_list : f_extensions;
      for (const char **dir = dirs; *dir; dir++) {
        for (const char **ext = exts; *ext; ext++) {
          if (!**dir) {
            if (vq_defaults_extra_file) std::printf("%s ", vq_defaults_extra_file);
            continue;
          }
          std::fputs(*dir, stdout);
          if (**dir == FN_HOMELIB) std::putchar('.');
          std::printf("%s%s ", conf_file, *ext);
        }
      }
    }
    // Also needed when the list could not be built, as some entries may already have been
    // allocated.
    free_root(&alloc, MYF(0));
  }
  std::printf("\n");
}

void print_defaults(const char *conf_file, const char **groups) {
  vq_print_default_files(conf_file);
  std::fputs("The following groups are read:", stdout);
  for (const char **g = groups; g && *g; g++) std::printf(" %s", *g);
  // Suffixed names follow all the plain ones, in the order in which vq_search_option_files adds
  // them.
  if (vq_defaults_group_suffix)
    for (const char **g = groups; g && *g; g++)
      std::printf(" %s%s", *g, vq_defaults_group_suffix);
  std::fputs(
      "\nThe following options may be given as the first argument:\n"
      "--print-defaults        Print the program argument list and exit.\n"
      "--no-defaults           Don't read default options from any option file,\n"
      "                        except for login file.\n"
      "--defaults-file=#       Only read default options from the given file #.\n"
      "--defaults-extra-file=# Read this file after the global files are read.\n"
      "--defaults-group-suffix=#\n"
      "                        Also read groups with concat(group, suffix)\n"
      "--login-path=#          Read this path from the login file.\n",
      stdout);
}
