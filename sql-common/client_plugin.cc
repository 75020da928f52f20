// Finding authentication methods by name.  The methods built into the
// library are always present; a name that is not built in is looked for as
// a shared library in the plug-in directory.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "client_internal.h"
#include "errmsg.h"
#include "vq_sys.h"

namespace {

// Built-in methods, in registration order.  Further built-ins (the SHA-256
// methods) are added here.
auth_plugin_t *const kBuiltins[] = {
    &native_password_client_plugin,
    &clear_password_client_plugin,
};

struct LoadedPlugin {
  void *dlhandle;
  struct st_nuvra_client_plugin *plugin;
};

bool initialized = false;
std::mutex lock_load_client_plugin;
std::vector<LoadedPlugin> *loaded = nullptr;

void set_load_error(NUVRA *h, const char *name, const char *reason) {
  set_nuvra_extended_error(h, CR_AUTH_PLUGIN_CANNOT_LOAD, unknown_sqlstate,
                           ER_CLIENT(CR_AUTH_PLUGIN_CANNOT_LOAD), name, reason);
}

int call_init(struct st_nuvra_client_plugin *plugin, char *errbuf, size_t size, ...) {
  va_list args;
  va_start(args, size);
  int r = plugin->init(errbuf, size, 0, args);
  va_end(args);
  return r;
}

struct st_nuvra_client_plugin *load_plugin(NUVRA *h, const char *name, int type) {
  std::lock_guard<std::mutex> guard(lock_load_client_plugin);
  const char *dir = nullptr;
  if (h && h->options.extension && h->options.extension->plugin_dir)
    dir = h->options.extension->plugin_dir;
  if (!dir) dir = getenv("LIBNUVRA_PLUGIN_DIR");
  if (!dir) dir = "/usr/local/nuvra/lib/plugin";
  if (strchr(name, '/')) {
    set_load_error(h, name, "No paths allowed for shared library");
    return nullptr;
  }
  size_t name_len = strlen(name), dir_len = strlen(dir);
  if (name_len > 64) {
    set_load_error(h, name, "Invalid plugin name");
    return nullptr;
  }
  if (name_len + dir_len + 1 > 511) {
    set_load_error(h, name, "Invalid path");
    return nullptr;
  }
  std::string path = std::string(dir) + "/" + name + ".so";
  void *dlhandle = dlopen(path.c_str(), RTLD_NOW);
  if (!dlhandle) {
    const char *err = dlerror();
    set_load_error(h, name, err ? err : "cannot open shared library");
    return nullptr;
  }
  auto *plugin = static_cast<struct st_nuvra_client_plugin *>(
      dlsym(dlhandle, "_nuvra_client_plugin_declaration_"));
  if (!plugin) {
    dlclose(dlhandle);
    set_load_error(h, name, "not a plugin");
    return nullptr;
  }
  if (type >= 0 && plugin->type != type) {
    set_load_error(h, name, "type mismatch");
    return nullptr;
  }
  if (!plugin->name || strcmp(plugin->name, name) != 0) {
    set_load_error(h, name, "name mismatch");
    return nullptr;
  }
  const unsigned int required = NUVRA_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION;
  if (plugin->type > 3) {
    dlclose(dlhandle);
    set_load_error(h, name, "Unknown client plugin type");
    return nullptr;
  }
  if (plugin->type == NUVRA_CLIENT_AUTHENTICATION_PLUGIN &&
      (plugin->interface_version < required ||
       (plugin->interface_version >> 8) > (required >> 8))) {
    dlclose(dlhandle);
    set_load_error(h, name, "Incompatible client plugin interface");
    return nullptr;
  }
  if (plugin->init) {
    char errbuf[1024] = "";
    if (call_init(plugin, errbuf, sizeof(errbuf))) {
      dlclose(dlhandle);
      set_load_error(h, name, errbuf);
      return nullptr;
    }
  }
  loaded->push_back({dlhandle, plugin});
  if (h) net_clear_error(&h->net);
  return plugin;
}

}  // namespace

auth_plugin_t *find_builtin_auth_plugin(const char *name) {
  for (auth_plugin_t *p : kBuiltins)
    if (strcmp(p->name, name) == 0) return p;
  return nullptr;
}

int nuvra_client_plugin_init(void) {
  if (initialized) return 0;
  loaded = new std::vector<LoadedPlugin>;
  const char *s = getenv("LIBNUVRA_ENABLE_CLEARTEXT_PLUGIN");
  if (s && (*s == '1' || *s == 'Y' || *s == 'y')) libnuvra_cleartext_plugin_enabled = true;
  initialized = true;
  return 0;
}

void nuvra_client_plugin_deinit(void) {
  if (!initialized) return;
  for (LoadedPlugin &p : *loaded) {
    if (p.plugin->deinit) p.plugin->deinit();
    if (p.dlhandle) dlclose(p.dlhandle);
  }
  delete loaded;
  loaded = nullptr;
  initialized = false;
}

struct st_nuvra_client_plugin *nuvra_client_find_plugin(NUVRA *h, const char *name,
                                                        int type) {
  if (!initialized) {
    set_load_error(h, name, "not initialized");
    return nullptr;
  }
  if (type < 0 || type > 3) {
    set_load_error(h, name, "invalid type");
    return nullptr;
  }
  if (type == NUVRA_CLIENT_AUTHENTICATION_PLUGIN) {
    if (auth_plugin_t *p = find_builtin_auth_plugin(name))
      return reinterpret_cast<struct st_nuvra_client_plugin *>(p);
  }
  for (LoadedPlugin &p : *loaded)
    if (p.plugin->type == type && strcmp(p.plugin->name, name) == 0) return p.plugin;
  return load_plugin(h, name, type);
}
