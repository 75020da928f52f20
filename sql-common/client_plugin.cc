// The process-wide registry of client plug-ins: the methods built into the
// library, records registered by the caller, and records loaded from shared
// libraries in the plug-in directory (named in LIBNUVRA_PLUGINS at start-up,
// or on demand when a server names a method the registry does not hold).
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "auth/sha2_client_methods.h"
#include "client_internal.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "vq_sys.h"

#ifndef NUVRA_PLUGIN_DIR_DEFAULT
#define NUVRA_PLUGIN_DIR_DEFAULT "/usr/local/nuvra/lib/plugin"
#endif

namespace {

// Registered in this order at start-up.
auth_plugin_t *const kBuiltins[] = {
    &native_password_client_plugin,
    &clear_password_client_plugin,
    &sha256_password_client_plugin,
    &caching_sha2_password_client_plugin,
};

constexpr const char *kDefaultPluginDir = NUVRA_PLUGIN_DIR_DEFAULT;
// The address that dlsym returns for this symbol is used directly as the plug-in record, so a
// library must export the record itself and not a pointer to it.
constexpr const char *kDeclarationSymbol = "_nuvra_client_plugin_declaration_";
constexpr size_t kInitErrorSize = 1024;
// Counted in characters of the connection's character set, not in bytes.
constexpr size_t kMaxPluginNameChars = 64;
constexpr size_t kMaxPathLength = 511;

struct st_client_plugin_int {
  void *dlhandle;  // null for records not loaded from a shared library
  struct st_nuvra_client_plugin *plugin;
};

// Set once plugin_list exists and cleared when it is deleted; the public entry points test it
// before they touch the lists.
bool initialized = false;
std::mutex LOCK_load_client_plugin;
// One list per type; names are unique within a list.
std::vector<st_client_plugin_int> *plugin_list = nullptr;
// The single active trace plug-in, or null; do_add_plugin refuses a second one while this is set.
struct st_nuvra_client_plugin *trace_plugin = nullptr;

// Interface version each type requires (major in the high byte).
const unsigned int plugin_version[NUVRA_CLIENT_PLUGIN_TYPES] = {
    0, 0, NUVRA_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION,
    NUVRA_CLIENT_TRACE_PLUGIN_INTERFACE_VERSION};

// A null name becomes an empty string because it is formatted into the message.
void set_load_error(NUVRA *h, const char *name, const char *reason) {
  set_nuvra_extended_error(h, CR_AUTH_PLUGIN_CANNOT_LOAD, unknown_sqlstate,
                           ER_CLIENT(CR_AUTH_PLUGIN_CANNOT_LOAD), name ? name : "",
                           reason);
}

bool valid_type(int type) { return type >= 0 && type < NUVRA_CLIENT_PLUGIN_TYPES; }

struct st_nuvra_client_plugin *find_in_list(const char *name, int type) {
  if (!valid_type(type) || !plugin_list) return nullptr;
  for (const st_client_plugin_int &p : plugin_list[type])
    if (strcmp(p.plugin->name, name) == 0) return p.plugin;
  return nullptr;
}

// The minor version may be newer but the major must match. If 0x0200 is required, 0x0201 passes,
// 0x01FF is too old and 0x0300 fails on its high byte. The type indexes the table, so it must have
// passed valid_type first.
bool compatible(const struct st_nuvra_client_plugin *plugin) {
  unsigned int required = plugin_version[plugin->type];
  return plugin->interface_version >= required &&
         (plugin->interface_version >> 8) <= (required >> 8);
}

// Adds `plugin` (callers hold LOCK_load_client_plugin).  On failure the
// reason is recorded in h and the shared library, if any, is closed.
struct st_nuvra_client_plugin *do_add_plugin(NUVRA *h, struct st_nuvra_client_plugin *plugin,
                                             void *dlhandle, int argc, va_list args) {
  const char *reason = nullptr;
  char errbuf[kInitErrorSize] = "";
  // The cheap checks come before init, so a record refused for its type, version or a second trace
  // plug-in never runs its own code and needs no deinit.
  if (!valid_type(plugin->type)) {
    reason = "Unknown client plugin type";
  } else if (!compatible(plugin)) {
    reason = "Incompatible client plugin interface";
  } else if (plugin->type == NUVRA_CLIENT_TRACE_PLUGIN && trace_plugin) {
    reason = "Can not load another trace plugin while one is already loaded";
  } else if (plugin->init && plugin->init(errbuf, sizeof(errbuf), argc, args)) {
    // Guarantees a terminated message even if init filled the whole buffer.
    errbuf[sizeof(errbuf) - 1] = '\0';
    reason = errbuf;
  } else {
    try {
      auto &list = plugin_list[plugin->type];
      list.insert(list.begin(), st_client_plugin_int{dlhandle, plugin});
    } catch (...) {
      // init has already succeeded here, so its work is undone before the record is dropped.
      if (plugin->deinit) plugin->deinit();
      reason = "Out of memory";
    }
  }
  if (reason) {
    // The name lies in the library's memory when the record was loaded from one, so the error is
    // formatted before dlclose can unmap it.
    set_load_error(h, plugin->name, reason);
    if (dlhandle) dlclose(dlhandle);
    return nullptr;
  }
  // Drops an error left on the handle by earlier work, so that success is not reported together
  // with an old message.
  if (h) net_clear_error(&h->net);
  if (plugin->type == NUVRA_CLIENT_TRACE_PLUGIN) trace_plugin = plugin;
  return plugin;
}

// Exists to produce a va_list for callers that have no arguments to pass; with argc 0, init has
// nothing to read from it.
struct st_nuvra_client_plugin *add_plugin_noargs(NUVRA *h, struct st_nuvra_client_plugin *plugin,
                                                 void *dlhandle, int argc, ...) {
  va_list args;
  va_start(args, argc);
  struct st_nuvra_client_plugin *r = do_add_plugin(h, plugin, dlhandle, argc, args);
  va_end(args);
  return r;
}

// Whether `name` holds a '/' as a character of its own in `cs` (a byte of
// that value inside a multi-byte character does not count).
bool has_path_separator(const CHARSET_INFO *cs, const char *name, size_t len) {
  const char *p = name, *end = name + len;
  while (p < end) {
    // A nonzero result is the byte length of a multi-byte character, which is stepped over whole;
    // otherwise one byte is examined.
    unsigned int l = use_mb(cs) ? vq_ismbchar(cs, p, end) : 0;
    if (l) {
      p += l;
      continue;
    }
    if (*p == '/') return true;
    p++;
  }
  return false;
}

}  // namespace

// Can be called repeatedly: later calls return at once until deinit has run. The built-ins go in
// before the environment is read, so a listed library cannot take the name of a built-in of the
// same type.
int nuvra_client_plugin_init(void) {
  if (initialized) return 0;
  plugin_list = new std::vector<st_client_plugin_int>[NUVRA_CLIENT_PLUGIN_TYPES];
  trace_plugin = nullptr;
  initialized = true;

  NUVRA scratch{};  // error sink for what start-up cannot report
  {
    // The lock ends with this block because nuvra_load_plugin below takes it again, and a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> guard(LOCK_load_client_plugin);
    for (auth_plugin_t *p : kBuiltins)
      add_plugin_noargs(&scratch, reinterpret_cast<struct st_nuvra_client_plugin *>(p),
                        nullptr, 0);
  }

  const char *s = getenv("LIBNUVRA_ENABLE_CLEARTEXT_PLUGIN");
  if (s && (*s == '1' || *s == 'Y' || *s == 'y')) libnuvra_cleartext_plugin_enabled = true;

  if (const char *env = getenv("LIBNUVRA_PLUGINS")) {
    // Splits at semicolons and skips empty names. For "a;b" (size 3) the rounds start at 0 and 2
    // and yield "a" and "b"; start then becomes 4 and the loop ends.
    std::string list(env);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(start, end - start);
      // A failure here must not stop the library from starting.
      if (!name.empty()) nuvra_load_plugin(&scratch, name.c_str(), -1, 0);
      start = end + 1;
    }
  }
  return 0;
}

void nuvra_client_plugin_deinit(void) {
  if (!initialized) return;
  for (int t = 0; t < NUVRA_CLIENT_PLUGIN_TYPES; t++) {
    for (st_client_plugin_int &p : plugin_list[t]) {
      // deinit is code inside the library, so it has to run before dlclose.
      if (p.plugin->deinit) p.plugin->deinit();
      if (p.dlhandle) dlclose(p.dlhandle);
    }
  }
  delete[] plugin_list;
  plugin_list = nullptr;
  trace_plugin = nullptr;
  initialized = false;
}

// Searches the fixed table and not the registry, so it needs neither the lock nor a prior
// nuvra_client_plugin_init.
auth_plugin_t *find_builtin_auth_plugin(const char *name) {
  for (auth_plugin_t *p : kBuiltins)
    if (strcmp(p->name, name) == 0) return p;
  return nullptr;
}

// The registry stores the pointer, not a copy, so the caller's record has to stay valid until
// nuvra_client_plugin_deinit.
struct st_nuvra_client_plugin *nuvra_client_register_plugin(
    NUVRA *h, struct st_nuvra_client_plugin *plugin) {
  if (!initialized) {
    set_load_error(h, plugin ? plugin->name : "", "not initialized");
    return nullptr;
  }
  if (!plugin || !plugin->name) {
    set_load_error(h, "", "invalid plugin record");
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(LOCK_load_client_plugin);
  // An out-of-range type skips the duplicate search and is reported by do_add_plugin instead.
  if (valid_type(plugin->type) && find_in_list(plugin->name, plugin->type)) {
    set_load_error(h, plugin->name, "it is already loaded");
    return nullptr;
  }
  return add_plugin_noargs(h, plugin, nullptr, 0);
}

// Checks the name before building a path from it, opens the library, compares its record with the
// request and hands both to do_add_plugin. The lock is held throughout, so no other thread can add
// the same name in between.
struct st_nuvra_client_plugin *nuvra_load_plugin_v(NUVRA *h, const char *name, int type,
                                                   int argc, va_list args) {
  std::lock_guard<std::mutex> guard(LOCK_load_client_plugin);
  if (!initialized) {
    set_load_error(h, name, "not initialized");
    return nullptr;
  }
  if (valid_type(type) && find_in_list(name, type)) {
    set_load_error(h, name, "it is already loaded");
    return nullptr;
  }

  // The handle's own option wins, then the environment variable, then the built-in default.
  const char *dir = nullptr;
  if (h && h->options.extension && h->options.extension->plugin_dir)
    dir = h->options.extension->plugin_dir;
  if (!dir) dir = getenv("LIBNUVRA_PLUGIN_DIR");
  if (!dir) dir = kDefaultPluginDir;

  const CHARSET_INFO *cs = (h && h->charset) ? h->charset : &vq_charset_latin1;
  size_t name_len = strlen(name);
  if (has_path_separator(cs, name, name_len)) {
    set_load_error(h, name, "No paths allowed for shared library");
    return nullptr;
  }
  int bad = 0;
  // Fails for malformed bytes and also for a name beyond the character limit, since the
  // well-formed length then stops short of name_len.
  size_t good = cs->cset->well_formed_len(cs, name, name + name_len, kMaxPluginNameChars, &bad);
  if (bad || good != name_len) {
    set_load_error(h, name, "Invalid plugin name");
    return nullptr;
  }
  size_t dir_len = strlen(dir);
  // Adds up directory, slash and name. With a directory of 27 bytes, a name may have up to 483
  // bytes under this limit.
  if (name_len + dir_len + 1 > kMaxPathLength) {
    set_load_error(h, name, "Invalid path");
    return nullptr;
  }
  std::string path = std::string(dir) + "/" + name + ".so";

  // Clears any older message, so that the dlerror call after a failed dlopen describes that
  // failure.
  dlerror();
  void *dlhandle = dlopen(path.c_str(), RTLD_NOW);
  if (!dlhandle) {
    const char *err = dlerror();
    set_load_error(h, name, err ? err : "cannot open shared library");
    return nullptr;
  }
  auto *plugin = static_cast<struct st_nuvra_client_plugin *>(dlsym(dlhandle, kDeclarationSymbol));
  if (!plugin) {
    dlclose(dlhandle);
    set_load_error(h, name, "not a plugin");
    return nullptr;
  }
  const char *reason = nullptr;
  // A negative type means the caller accepts any type. The duplicate test then has to wait until
  // here, because the list to search is known only from the loaded record.
  if (type >= 0 && plugin->type != type)
    reason = "type mismatch";
  else if (!plugin->name || strcmp(plugin->name, name) != 0)
    reason = "name mismatch";
  else if (type < 0 && find_in_list(name, plugin->type))
    reason = "it is already loaded";
  if (reason) {
    // Nothing of the library is kept: close it again.
    dlclose(dlhandle);
    set_load_error(h, name, reason);
    return nullptr;
  }
  // From here do_add_plugin owns dlhandle: it stores it with the record or closes it.
  return do_add_plugin(h, plugin, dlhandle, argc, args);
}

struct st_nuvra_client_plugin *nuvra_load_plugin(NUVRA *h, const char *name, int type,
                                                 int argc, ...) {
  va_list args;
  va_start(args, argc);
  struct st_nuvra_client_plugin *r = nuvra_load_plugin_v(h, name, type, argc, args);
  va_end(args);
  return r;
}

// Looks in the registry first and loads from the plug-in directory only on a miss, without
// arguments for init.
struct st_nuvra_client_plugin *nuvra_client_find_plugin(NUVRA *h, const char *name,
                                                        int type) {
  if (!initialized) {
    set_load_error(h, name, "not initialized");
    return nullptr;
  }
  if (!valid_type(type)) {
    set_load_error(h, name, "invalid type");
    return nullptr;
  }
  {
    // Another thread may be adding to the list while this one searches.
    std::lock_guard<std::mutex> guard(LOCK_load_client_plugin);
    // The guard's scope closes before the load below, which locks the same mutex.
    if (struct st_nuvra_client_plugin *p = find_in_list(name, type)) return p;
  }
  return nuvra_load_plugin(h, name, type, 0);
}

// Returns 1 when there is no plug-in or it takes no options; otherwise the result is the plug-in's
// own.
int nuvra_plugin_options(struct st_nuvra_client_plugin *plugin, const char *option,
                         const void *value) {
  if (!plugin || !plugin->options) return 1;
  return plugin->options(option, value);
}
