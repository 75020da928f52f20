// The connection handle's settings: process-wide defaults, nuvra_init,
// nuvra_options / nuvra_options4 / nuvra_get_option, reading client settings
// from option files, and freeing the settings.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "client_internal.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "typelib.h"
#include "violite.h"
#include "vq_getopt.h"
#include "vq_sys.h"

// Fills, changes, reads back and frees the options block inside a NUVRA handle, plus two packet
// defaults shared by the whole process. A handle starts in nuvra_init with zeroed options, a few
// defaults and an extension struct. Setters and the option-file reader then store heap copies of
// strings, so callers keep ownership of what they pass in. Getters hand out pointers to those
// copies without copying them. nuvra_close_free_options releases everything and zeroes the block,
// so a handle needs nuvra_init again before its defaults are back.
unsigned long g_max_allowed_packet = 1073741824UL;
// Like the limit above, this is read and written here only through load_default and store_default;
// plain access elsewhere would bypass the atomicity they provide.
unsigned long g_net_buffer_length = 8192UL;

namespace {

// Upper bound on the summed attr_wire_size of a handle's attributes. A total of exactly 65536 is
// still accepted, one byte more is refused.
constexpr size_t kMaxConnectAttrsLength = 65536;

// The process-wide packet defaults are read by every new channel, in
// whichever thread connects; a late change must not tear a read.
unsigned long load_default(unsigned long *slot) {
  // Relaxed order is enough because each default is a lone number: no other data is published
  // along with it.
  return std::atomic_ref<unsigned long>(*slot).load(std::memory_order_relaxed);
}
void store_default(unsigned long *slot, unsigned long v) {
  std::atomic_ref<unsigned long>(*slot).store(v, std::memory_order_relaxed);
}

// A null result can mean either a null input or a failed copy; callers that must tell them apart
// use set_string.
char *dup_or_null(const char *s) {
  return s ? vq_strdup(s, MYF(0)) : nullptr;
}

// Replaces an owned string setting with a copy of `value` (null allowed).
// Returns true when the copy could not be made.
bool set_string(char **slot, const char *value) {
  // The copy is made before the old string is freed. A failed allocation therefore leaves the
  // setting as it was, and `value` may even point into the current setting, as a pointer obtained
  // from nuvra_get_option does.
  char *copy = nullptr;
  if (value && !(copy = vq_strdup(value, MYF(0)))) return true;
  vq_free(*slot);
  *slot = copy;
  return false;
}

// Copies the value `arg` points at, read as an Arg (the type the option
// documents), into *slot.  1 when arg is null: these settings need a value.
template <typename Arg, typename Slot>
int set_from(Slot *slot, const void *arg) {
  // Arg must match the type the caller's pointer really has, since that decides how many bytes are
  // read; Slot may differ, and the value is then converted on assignment.
  if (!arg) return 1;
  *slot = *static_cast<const Arg *>(arg);
  return 0;
}

// Returns the extension, creating it on first need, or null when memory runs out. A new one is
// zeroed except for ssl_mode, which starts as PREFERRED; options_extension sets the same default
// and must be kept in step.
struct st_nuvra_options_extention *ensure_extension(NUVRA *h) {
  if (!h->options.extension) {
    h->options.extension = static_cast<st_nuvra_options_extention *>(
        vq_malloc(sizeof(st_nuvra_options_extention), MYF(VQ_ZEROFILL)));
    if (h->options.extension) h->options.extension->ssl_mode = SSL_MODE_PREFERRED;
  }
  return h->options.extension;
}

// Expands a leading "~" or "~user" of a TLS path so that the TLS library
// gets a real file name.  The result is cut to 512 bytes.
std::string expand_home(const char *path) {
  std::string p(path);
  // Paths without the home mark are passed through, apart from the length cut.
  if (p.empty() || p[0] != FN_HOMELIB) return p.substr(0, 512);
  size_t slash = p.find('/');
  // For "~svc/k.pem" the slash is at 4, so user is the 3 characters "svc" and rest is "/k.pem".
  // For "~/k.pem" the slash is at 1 and user is empty, which means the current user. With no
  // slash, everything after the mark is the user name.
  std::string user = p.substr(1, slash == std::string::npos ? std::string::npos
                                                          : slash - 1);
  std::string rest = slash == std::string::npos ? "" : p.substr(slash);
  std::string out;
  if (user.empty()) {
    // The library's home_dir wins over the HOME variable. If neither is set, the path is returned
    // unexpanded, as it is for an unknown user below.
    const char *home = home_dir ? home_dir : getenv("HOME");
    if (!home) return p.substr(0, 512);
    out = home;
  } else if (!vq_home_of_user(user.c_str(), &out)) {
    return p.substr(0, 512);
  }
  // Avoids a double slash: home "/home/u/" with rest "/k.pem" gives "/home/u/k.pem". A home of "/"
  // shrinks to nothing here, and rest supplies the slash again.
  if (!out.empty() && out.back() == '/' && !rest.empty()) out.pop_back();
  out += rest;
  return out.substr(0, 512);
}

bool set_path(char **slot, const char *value) {
  // Null clears the setting and must be caught here, because building a std::string from a null
  // pointer is undefined.
  if (!value) return set_string(slot, nullptr);
  // The temporary string lives until the end of this full expression, long enough for set_string
  // to copy it.
  return set_string(slot, expand_home(value).c_str());
}

// Bytes one attribute takes as two length-prefixed strings. With one-byte prefixes, a key of 4 and
// a value of 5 count as 1 + 4 + 1 + 5 = 11. Adding and deleting must both use this function, or
// the running total drifts.
size_t attr_wire_size(size_t key_len, size_t value_len) {
  return net_length_size(key_len) + key_len + net_length_size(value_len) +
         value_len;
}

void set_client_flag(NUVRA *h, unsigned long bit, bool on) {
  if (on)
    h->options.client_flag |= bit;
  else
    h->options.client_flag &= ~bit;
}

// Appends a copy of `cmd`, keeping the order of the calls. Returns true for a null command or when
// memory runs out; the commands already listed survive either way.
bool add_init_command(struct st_nuvra_options *options, const char *cmd) {
  if (!cmd) return true;
  if (!options->init_commands) {
    options->init_commands = static_cast<NUVRA_STRING_LIST *>(
        vq_malloc(sizeof(NUVRA_STRING_LIST), MYF(VQ_ZEROFILL)));
    if (!options->init_commands) return true;
  }
  NUVRA_STRING_LIST *list = options->init_commands;
  if (list->count == list->capacity) {
    // Capacity goes 4, 8, 16 and so on, so a reallocation happens only when the array is full.
    unsigned int cap = list->capacity ? list->capacity * 2 : 4;
    char **strs = static_cast<char **>(
        vq_realloc(list->strs, cap * sizeof(char *), MYF(0)));
    // The list takes over the new array only after success; until then list->strs still refers to
    // the old one and stays valid.
    if (!strs) return true;
    list->strs = strs;
    list->capacity = cap;
  }
  char *copy = vq_strdup(cmd, MYF(0));
  if (!copy) return true;
  // count grows only once the copy exists, so free_init_commands never meets an unset slot below
  // count.
  list->strs[list->count++] = copy;
  return false;
}

void free_init_commands(struct st_nuvra_options *options) {
  NUVRA_STRING_LIST *list = options->init_commands;
  if (!list) return;
  for (unsigned int i = 0; i < list->count; i++) vq_free(list->strs[i]);
  vq_free(list->strs);
  vq_free(list);
  // Resetting the pointer lets a later add_init_command start a fresh list.
  options->init_commands = nullptr;
}

}  // namespace

/* ------------------------------------------------------------------------ */

NUVRA *nuvra_init(NUVRA *h) {
  // Library initialization comes first because the steps below already use library services; if it
  // fails, the handle memory is left untouched.
  if (nuvra_server_init(0, nullptr, nullptr)) return nullptr;
  bool allocated = false;
  if (!h) {
    h = static_cast<NUVRA *>(vq_malloc(sizeof(NUVRA), MYF(VQ_ZEROFILL)));
    if (!h) {
      set_nuvra_error(nullptr, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return nullptr;
    }
    allocated = true;
  } else {
    // Caller-supplied memory is wiped without looking at its contents, so a handle that still owns
    // strings or a connection must be closed before it is passed here again.
    memset(static_cast<void *>(h), 0, sizeof(*h));
  }
  // Remembers who owns the memory: true only when this function allocated the handle itself.
  h->free_me = allocated;
  h->charset = default_client_charset_info;
  strcpy(h->net.sqlstate, not_error_sqlstate);
  // LOCAL_FILES is on by default; NUVRA_OPT_LOCAL_INFILE or an option file can turn it off.
  // max_allowed_packet is not set here, so it stays 0 until someone sets it.
  h->options.client_flag |= CAP_LOCAL_FILES;
  h->options.methods_to_use = NUVRA_OPT_GUESS_CONNECTION;
  h->options.report_data_truncation = true;
  h->extension = static_cast<st_nuvra_extension *>(
      vq_malloc(sizeof(st_nuvra_extension), MYF(VQ_ZEROFILL)));
  h->reconnect = false;
  init_alloc_root(&h->field_alloc, 8192, 0);
  // The second allocation is tried only if the first succeeded, so the clean-up can meet one or
  // two null pointers.
  if (!h->extension || !ensure_extension(h)) {
    vq_free(h->extension);
    vq_free(h->options.extension);
    if (allocated) vq_free(h);
    // The caller gets no handle back, so the error is recorded with a null handle.
    set_nuvra_error(nullptr, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return nullptr;
  }
  return h;
}

// Returns 0 on success and 1 on failure. What `arg` must point at depends on the option: a string
// itself, or a bool, unsigned int or unsigned long to read. For string settings a null `arg`
// clears the value; numeric ones mostly reject it.
int nuvra_options(NUVRA *h, enum nuvra_option option, const void *arg) {
  // The two packet options are handled before the null-handle check because they work without a
  // handle. This one changes the process-wide default even when a handle is given.
  if (option == NUVRA_OPT_NET_BUFFER_LENGTH) {
    if (!arg) return 1;
    store_default(&g_net_buffer_length, *static_cast<const unsigned long *>(arg));
    return 0;
  }
  if (option == NUVRA_OPT_MAX_ALLOWED_PACKET) {
    if (!arg) return 1;
    unsigned long v = *static_cast<const unsigned long *>(arg);
    // With a handle only that handle's limit changes; without one, the default for the process
    // does.
    if (h)
      h->options.max_allowed_packet = v;
    else
      store_default(&g_max_allowed_packet, v);
    return 0;
  }
  if (!h) return 1;

  const char *str = static_cast<const char *>(arg);
  struct st_nuvra_options *o = &h->options;
  switch (option) {
    case NUVRA_OPT_CONNECT_TIMEOUT:
      return set_from<unsigned int>(&o->connect_timeout, arg);
    case NUVRA_OPT_READ_TIMEOUT:
      return set_from<unsigned int>(&o->read_timeout, arg);
    case NUVRA_OPT_WRITE_TIMEOUT:
      return set_from<unsigned int>(&o->write_timeout, arg);
    case NUVRA_OPT_COMPRESS:
      o->compress = true;
      // The flag and the compress field are set together, as the option-file reader also does, so
      // the two agree.
      o->client_flag |= CAP_COMPRESS;
      return 0;
    case NUVRA_OPT_NAMED_PIPE:
      o->protocol = NUVRA_PROTOCOL_PIPE;
      return 0;
    case NUVRA_INIT_COMMAND:
      return add_init_command(o, str) ? 1 : 0;
    case NUVRA_READ_DEFAULT_FILE:
      return set_string(&o->vq_cnf_file, str);
    case NUVRA_READ_DEFAULT_GROUP:
      return set_string(&o->vq_cnf_group, str);
    case NUVRA_SET_CHARSET_DIR:
      return set_string(&o->charset_dir, str);
    case NUVRA_SET_CHARSET_NAME:
      return set_string(&o->charset_name, str);
    case NUVRA_OPT_LOCAL_INFILE:
      // A null argument means on; otherwise the unsigned int decides, with 0 turning the flag off.
      set_client_flag(h, CAP_LOCAL_FILES,
                      !arg || *static_cast<const unsigned int *>(arg) != 0);
      return 0;
    case NUVRA_OPT_PROTOCOL:
      return set_from<unsigned int>(&o->protocol, arg);
    // Accepted for compatibility of the interface, but nothing is stored.
    case NUVRA_SHARED_MEMORY_BASE_NAME:
      return 0;
    case NUVRA_OPT_USE_REMOTE_CONNECTION:
    case NUVRA_OPT_USE_EMBEDDED_CONNECTION:
    case NUVRA_OPT_GUESS_CONNECTION:
      // The option code itself is the stored value, which is why nuvra_get_option can answer each
      // of the three by comparing.
      o->methods_to_use = option;
      return 0;
    case NUVRA_SET_CLIENT_IP:
    case NUVRA_OPT_BIND:
      // Both options share one field, so whichever is set last replaces the other.
      return set_string(&o->ci, str);
    case NUVRA_SECURE_AUTH:
      if (!arg) return 1;
      // Only true is accepted: secure authentication cannot be switched off, and nuvra_get_option
      // reports it as true.
      return *static_cast<const bool *>(arg) ? 0 : 1;
    case NUVRA_REPORT_DATA_TRUNCATION:
      return set_from<bool>(&o->report_data_truncation, arg);
    case NUVRA_OPT_RECONNECT:
      return set_from<bool>(&h->reconnect, arg);
    case NUVRA_OPT_SSL_VERIFY_SERVER_CERT:
      if (!arg) return 1;
      set_client_flag(h, CAP_VERIFY_SERVER_CERT,
                      *static_cast<const bool *>(arg));
      return 0;
    case NUVRA_OPT_SSL_KEY:
      return set_path(&o->ssl_key, str);
    case NUVRA_OPT_SSL_CERT:
      return set_path(&o->ssl_cert, str);
    case NUVRA_OPT_SSL_CA:
      return set_path(&o->ssl_ca, str);
    case NUVRA_OPT_SSL_CAPATH:
      return set_path(&o->ssl_capath, str);
    case NUVRA_OPT_SSL_CIPHER:
      return set_string(&o->ssl_cipher, str);
    case NUVRA_OPT_CONNECT_ATTR_ADD:
      // An attribute needs both a key and a value, which only nuvra_options4 can take.
      return 1;
    default:
      break;
  }

  // The remaining settings live in the options extension.
  st_nuvra_options_extention *ext = ensure_extension(h);
  if (!ext) return 1;
  switch (option) {
    case NUVRA_PLUGIN_DIR:
      return set_string(&ext->plugin_dir, str);
    case NUVRA_DEFAULT_AUTH:
      return set_string(&ext->default_auth, str);
    case NUVRA_OPT_SSL_CRL:
      return set_path(&ext->ssl_crl, str);
    case NUVRA_OPT_SSL_CRLPATH:
      return set_path(&ext->ssl_crlpath, str);
    case NUVRA_OPT_CONNECT_ATTR_RESET:
      // The container is kept for reuse; the byte total must return to 0 with it, or later
      // additions would be measured against attributes that are gone.
      if (ext->connection_attributes) ext->connection_attributes->pairs.clear();
      ext->connection_attributes_length = 0;
      return 0;
    case NUVRA_OPT_CONNECT_ATTR_DELETE: {
      if (!str || !*str || !ext->connection_attributes) return 0;
      auto &pairs = ext->connection_attributes->pairs;
      for (size_t i = 0; i < pairs.size(); i++) {
        if (pairs[i].first == str) {
          // The size must be subtracted before the pair is overwritten by the move below.
          ext->connection_attributes_length -=
              attr_wire_size(pairs[i].first.size(), pairs[i].second.size());
          // Filling the gap from the end avoids shifting the rest: deleting B from A, B, C, D
          // leaves A, D, C. The test keeps the last pair from being moved onto itself.
          if (i + 1 != pairs.size()) pairs[i] = std::move(pairs.back());
          pairs.pop_back();
          // Stopping at the first match is enough because nuvra_options4 refuses duplicate keys. A
          // key that is not found still returns 0.
          break;
        }
      }
      return 0;
    }
    case NUVRA_SERVER_PUBLIC_KEY:
      return set_string(&ext->server_public_key_path, str);
    case NUVRA_ENABLE_CLEARTEXT_PLUGIN:
      return set_from<bool>(&ext->enable_cleartext_plugin, arg);
    case NUVRA_OPT_CAN_HANDLE_EXPIRED_PASSWORDS:
      if (!arg) return 1;
      set_client_flag(h, CAP_EXPIRED_PASSWORDS, *static_cast<const bool *>(arg));
      return 0;
    case NUVRA_OPT_SSL_ENFORCE:
      ext->ssl_mode = SSL_MODE_REQUIRED;
      return 0;
    case NUVRA_OPT_TLS_VERSION:
      if (set_string(&ext->tls_version, str)) return 1;
      // Turns the version list into context flags right away, so a list that cannot be used,
      // reported as -1, fails this call instead of a later connect.
      ext->ssl_ctx_flags = process_tls_version(ext->tls_version);
      return ext->ssl_ctx_flags == -1 ? 1 : 0;
    case NUVRA_OPT_SSL_MODE:
      if (set_from<unsigned int>(&ext->ssl_mode, arg)) return 1;
      // Only VERIFY_IDENTITY turns the certificate flag on; choosing another mode clears it, even
      // if NUVRA_OPT_SSL_VERIFY_SERVER_CERT had set it before.
      set_client_flag(h, CAP_VERIFY_SERVER_CERT,
                      ext->ssl_mode == SSL_MODE_VERIFY_IDENTITY);
      return 0;
    case NUVRA_OPT_GET_SERVER_PUBLIC_KEY:
      return set_from<bool>(&ext->get_server_public_key, arg);
    default:
      return 1;
  }
}

// Adds one connection attribute. A null value is stored as an empty one, but a null or empty key
// is refused. Apart from a null handle or a wrong option, failures record an error on the handle,
// and each failure leaves the existing attributes and their total unchanged.
int nuvra_options4(NUVRA *h, enum nuvra_option option, const void *key_arg,
                   const void *value_arg) {
  if (!h || option != NUVRA_OPT_CONNECT_ATTR_ADD) return 1;
  const char *key = key_arg ? static_cast<const char *>(key_arg) : "";
  const char *value = value_arg ? static_cast<const char *>(value_arg) : "";
  size_t key_len = strlen(key), value_len = strlen(value);
  if (!key_len) {
    set_nuvra_error(h, CR_INVALID_PARAMETER_NO, unknown_sqlstate);
    return 1;
  }
  st_nuvra_options_extention *ext = ensure_extension(h);
  if (!ext) {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return 1;
  }
  size_t size = attr_wire_size(key_len, value_len);
  // Checked before the duplicate search, so a repeated key that would also exceed the limit gets
  // the parameter error, not the duplicate one.
  if (ext->connection_attributes_length + size > kMaxConnectAttrsLength) {
    set_nuvra_error(h, CR_INVALID_PARAMETER_NO, unknown_sqlstate);
    return 1;
  }
  if (!ext->connection_attributes) {
    ext->connection_attributes = new (std::nothrow) st_nuvra_conn_attrs;
    if (!ext->connection_attributes) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return 1;
    }
  }
  auto &pairs = ext->connection_attributes->pairs;
  for (const auto &p : pairs) {
    // Keys are compared byte for byte, so names differing only in letter case are distinct.
    if (p.first.size() == key_len && memcmp(p.first.data(), key, key_len) == 0) {
      set_nuvra_error(h, CR_DUPLICATE_CONNECTION_ATTR, unknown_sqlstate);
      return 1;
    }
  }
  // Building the strings or growing the vector can throw; catching it here turns that into an
  // error code for callers that expect no exceptions.
  try {
    pairs.emplace_back(std::string(key, key_len), std::string(value, value_len));
  } catch (...) {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return 1;
  }
  // Added only after the insertion succeeded, which keeps the total equal to the sum over the
  // stored pairs.
  ext->connection_attributes_length += size;
  return 0;
}

// Writes the current value through `arg_in`, whose real type must fit the option: unsigned long
// for the two packet sizes, otherwise unsigned int, bool or const char *. Returned strings belong
// to the handle and are valid only until that setting is changed or freed.
int nuvra_get_option(const NUVRA *h, enum nuvra_option option, const void *arg_in) {
  void *arg = const_cast<void *>(arg_in);
  if (!arg) return 1;
  auto put_uint = [arg](unsigned int v) { *static_cast<unsigned int *>(arg) = v; };
  auto put_bool = [arg](bool v) { *static_cast<bool *>(arg) = v; };
  auto put_str = [arg](const char *v) { *static_cast<const char **>(arg) = v; };

  if (option == NUVRA_OPT_NET_BUFFER_LENGTH) {
    *static_cast<unsigned long *>(arg) = load_default(&g_net_buffer_length);
    return 0;
  }
  if (option == NUVRA_OPT_MAX_ALLOWED_PACKET) {
    *static_cast<unsigned long *>(arg) =
        h ? h->options.max_allowed_packet : load_default(&g_max_allowed_packet);
    return 0;
  }
  if (!h) return 1;
  const struct st_nuvra_options *o = &h->options;
  // The handle is const, so a missing extension is not created; the cases below answer null, false
  // or 0 instead.
  const st_nuvra_options_extention *ext = o->extension;
  switch (option) {
    case NUVRA_OPT_CONNECT_TIMEOUT: put_uint(o->connect_timeout); return 0;
    case NUVRA_OPT_READ_TIMEOUT: put_uint(o->read_timeout); return 0;
    case NUVRA_OPT_WRITE_TIMEOUT: put_uint(o->write_timeout); return 0;
    case NUVRA_OPT_COMPRESS: put_bool(o->compress); return 0;
    case NUVRA_READ_DEFAULT_FILE: put_str(o->vq_cnf_file); return 0;
    case NUVRA_READ_DEFAULT_GROUP: put_str(o->vq_cnf_group); return 0;
    case NUVRA_SET_CHARSET_DIR: put_str(o->charset_dir); return 0;
    case NUVRA_SET_CHARSET_NAME: put_str(o->charset_name); return 0;
    case NUVRA_OPT_LOCAL_INFILE:
      put_uint((o->client_flag & CAP_LOCAL_FILES) ? 1 : 0);
      return 0;
    case NUVRA_OPT_PROTOCOL: put_uint(o->protocol); return 0;
    case NUVRA_SHARED_MEMORY_BASE_NAME: put_str(""); return 0;
    case NUVRA_OPT_USE_REMOTE_CONNECTION:
    case NUVRA_OPT_USE_EMBEDDED_CONNECTION:
    case NUVRA_OPT_GUESS_CONNECTION:
      put_bool(o->methods_to_use == option);
      return 0;
    case NUVRA_SET_CLIENT_IP:
    case NUVRA_OPT_BIND:
      put_str(o->ci);
      return 0;
    case NUVRA_SECURE_AUTH: put_bool(true); return 0;
    case NUVRA_REPORT_DATA_TRUNCATION: put_bool(o->report_data_truncation); return 0;
    case NUVRA_OPT_RECONNECT: put_bool(h->reconnect); return 0;
    case NUVRA_OPT_SSL_VERIFY_SERVER_CERT:
      put_bool((o->client_flag & CAP_VERIFY_SERVER_CERT) != 0);
      return 0;
    case NUVRA_PLUGIN_DIR: put_str(ext ? ext->plugin_dir : nullptr); return 0;
    case NUVRA_DEFAULT_AUTH: put_str(ext ? ext->default_auth : nullptr); return 0;
    case NUVRA_OPT_SSL_KEY: put_str(o->ssl_key); return 0;
    case NUVRA_OPT_SSL_CERT: put_str(o->ssl_cert); return 0;
    case NUVRA_OPT_SSL_CA: put_str(o->ssl_ca); return 0;
    case NUVRA_OPT_SSL_CAPATH: put_str(o->ssl_capath); return 0;
    case NUVRA_OPT_SSL_CIPHER: put_str(o->ssl_cipher); return 0;
    case NUVRA_OPT_SSL_CRL: put_str(ext ? ext->ssl_crl : nullptr); return 0;
    case NUVRA_OPT_SSL_CRLPATH: put_str(ext ? ext->ssl_crlpath : nullptr); return 0;
    case NUVRA_SERVER_PUBLIC_KEY:
      put_str(ext ? ext->server_public_key_path : nullptr);
      return 0;
    case NUVRA_ENABLE_CLEARTEXT_PLUGIN:
      put_bool(ext && ext->enable_cleartext_plugin);
      return 0;
    case NUVRA_OPT_CAN_HANDLE_EXPIRED_PASSWORDS:
      put_bool((o->client_flag & CAP_EXPIRED_PASSWORDS) != 0);
      return 0;
    case NUVRA_OPT_SSL_ENFORCE:
      // Relies on the modes being ordered by strictness: REQUIRED and each mode above it count as
      // enforced.
      put_bool(ext && ext->ssl_mode >= SSL_MODE_REQUIRED);
      return 0;
    case NUVRA_OPT_TLS_VERSION: put_str(ext ? ext->tls_version : nullptr); return 0;
    case NUVRA_OPT_SSL_MODE: put_uint(ext ? ext->ssl_mode : 0); return 0;
    case NUVRA_OPT_GET_SERVER_PUBLIC_KEY:
      put_bool(ext && ext->get_server_public_key);
      return 0;
    default:
      return 1;
  }
}

// Returns true if at least one setting failed. A null argument clears its setting, so values from
// an earlier call do not linger.
bool nuvra_ssl_set(NUVRA *h, const char *key, const char *cert,
                   const char *ca, const char *capath, const char *cipher) {
  bool failed = false;
  // |= is used so that a failure does not stop the remaining settings from being applied.
  failed |= nuvra_options(h, NUVRA_OPT_SSL_KEY, key) != 0;
  failed |= nuvra_options(h, NUVRA_OPT_SSL_CERT, cert) != 0;
  failed |= nuvra_options(h, NUVRA_OPT_SSL_CA, ca) != 0;
  failed |= nuvra_options(h, NUVRA_OPT_SSL_CAPATH, capath) != 0;
  failed |= nuvra_options(h, NUVRA_OPT_SSL_CIPHER, cipher) != 0;
  return failed;
}

/* ------------------------------------------------------------------------ */
/* Client settings from option files                                        */
/* ------------------------------------------------------------------------ */

namespace {

// The position of a name, counted from 1, is the case number in nuvra_read_default_options: "port"
// is 1 and "tls-version" is 38. Inserting or reordering names shifts those cases, so a new name
// belongs just before the terminator. Names are spelled with dashes because underscores are
// converted before the search.
const char *default_option_keys[] = {
    "port", "socket", "compress", "password", "pipe", "timeout", "user",
    "init-command", "host", "database", "debug", "return-found-rows",
    "ssl-key", "ssl-cert", "ssl-ca", "ssl-capath", "character-sets-dir",
    "default-character-set", "interactive-timeout", "connect-timeout",
    "local-infile", "disable-local-infile", "ssl-cipher", "max-allowed-packet",
    "protocol", "shared-memory-base-name", "multi-results", "multi-statements",
    "multi-queries", "secure-auth", "report-data-truncation", "plugin-dir",
    "default-auth", "bind-address", "ssl-crl", "ssl-crlpath",
    "enable-cleartext-plugin", "tls-version", nullptr};

// The count leaves out the terminating null: 39 array entries give 38 names.
TYPELIB option_types = {
    static_cast<unsigned int>(sizeof(default_option_keys) / sizeof(char *) - 1),
    "options", default_option_keys, nullptr};

const char *protocol_names[] = {"TCP", "SOCKET", "PIPE", "MEMORY", nullptr};
// The position found here is stored directly as the protocol number, TCP being 1 and MEMORY 4, so
// the order of the names must not change.
TYPELIB protocol_typelib = {4, "protocol", protocol_names, nullptr};

// The decimal number the value starts with: its leading digits only (no
// sign, no blanks); 0 when it starts with none.  Saturates instead of
// overflowing.
long leading_number(const char *value) {
  long n = 0;
  for (; *value >= '0' && *value <= '9'; value++) {
    int digit = *value - '0';
    // Tested before multiplying so that n * 10 + digit cannot overflow. With a 64-bit long,
    // 922337203685477580 may still take a 7, which gives exactly LONG_MAX, but an 8 saturates.
    // "30s" gives 30 and "-5" gives 0.
    if (n > (LONG_MAX - digit) / 10) return LONG_MAX;
    n = n * 10 + digit;
  }
  return n;
}

void replace_string(char **slot, const char *value) {
  // Unlike set_string this frees first, so `value` must not point into the old setting, and a
  // failed copy leaves the setting null.
  vq_free(*slot);
  *slot = dup_or_null(value);
}

// Does the work of ensure_extension for callers that hold only the options block and no handle.
st_nuvra_options_extention *options_extension(struct st_nuvra_options *o) {
  if (!o->extension) {
    o->extension = static_cast<st_nuvra_options_extention *>(
        vq_malloc(sizeof(st_nuvra_options_extention), MYF(VQ_ZEROFILL)));
    if (o->extension) o->extension->ssl_mode = SSL_MODE_PREFERRED;
  }
  return o->extension;
}

}  // namespace

// Applies the settings of the [client] group and, when `group` is given, of that group too.
// Settings are applied in the order they are loaded, so a later one replaces an earlier one,
// except that init-command accumulates.
void nuvra_read_default_options(struct st_nuvra_options *options,
                                const char *filename, const char *group) {
  // A null `group` simply ends the list after "client".
  const char *groups[3] = {"client", group, nullptr};
  int argc = 1;
  char *argv_buff[2] = {const_cast<char *>("client"), nullptr};
  char **argv = argv_buff;
  // On success argv is replaced by a list in command-line form, whose first entry is a program
  // name and is skipped below. If loading fails, the options stay unchanged and the caller is not
  // told.
  if (vq_load_defaults(filename, groups, &argc, &argv, nullptr)) return;

  for (int i = 1; i < argc && argv[i]; i++) {
    char *arg = argv[i];
    if (vq_getopt_is_args_separator(arg)) continue;
    if (strncmp(arg, "--", 2) != 0) continue;
    std::string name(arg + 2);
    const char *value = nullptr;
    std::string value_buf;
    // Splits at the first '=', so the value may contain more of them. The value is copied out
    // before the name is shortened and its underscores are changed, so neither step touches it:
    // "--connect_timeout=30" becomes "connect-timeout" with value "30", which is key 20.
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value_buf = name.substr(eq + 1);
      value = value_buf.c_str();
      name.resize(eq);
    }
    for (char &c : name)
      if (c == '_') c = '-';
    int key = find_type(name.c_str(), &option_types, FIND_TYPE_BASIC);
    // Unknown names are skipped silently, so a group may also hold settings meant for other
    // programs.
    if (key <= 0) continue;
    long number = value ? leading_number(value) : 0;
    st_nuvra_options_extention *ext = nullptr;
    // Most settings that need a value are left alone when the name stands without '=';
    // default-auth, ssl-crl, ssl-crlpath and tls-version are cleared instead. Each stored string
    // is a copy, because value_buf ends with this round of the loop.
    switch (key) {
      case 1: if (value) options->port = static_cast<unsigned int>(number); break;
      case 2: if (value) replace_string(&options->unix_socket, value); break;
      case 3:
        options->compress = true;
        options->client_flag |= CAP_COMPRESS;
        break;
      case 4: if (value) replace_string(&options->password, value); break;
      case 5: options->protocol = NUVRA_PROTOCOL_PIPE; break;
      case 6: if (value) options->connect_timeout = static_cast<unsigned int>(number); break;
      case 7: if (value) replace_string(&options->user, value); break;
      case 8: if (value) add_init_command(options, value); break;
      case 9: if (value) replace_string(&options->host, value); break;
      case 10: if (value) replace_string(&options->db, value); break;
      case 11: break;
      case 12: options->client_flag |= CAP_FOUND_ROWS; break;
      case 13: if (value) replace_string(&options->ssl_key, value); break;
      case 14: if (value) replace_string(&options->ssl_cert, value); break;
      case 15: if (value) replace_string(&options->ssl_ca, value); break;
      case 16: if (value) replace_string(&options->ssl_capath, value); break;
      case 17: if (value) replace_string(&options->charset_dir, value); break;
      case 18: if (value) replace_string(&options->charset_name, value); break;
      case 19: options->client_flag |= CAP_INTERACTIVE; break;
      case 20: if (value) options->connect_timeout = static_cast<unsigned int>(number); break;
      case 21:
        // The value is judged as a number: "local-infile" alone or "=1" sets the flag, while "=0"
        // or text without a leading digit clears it.
        if (!value || number != 0)
          options->client_flag |= CAP_LOCAL_FILES;
        else
          options->client_flag &= ~CAP_LOCAL_FILES;
        break;
      case 22: options->client_flag &= ~CAP_LOCAL_FILES; break;
      case 23: if (value) replace_string(&options->ssl_cipher, value); break;
      case 24:
        if (value)
          options->max_allowed_packet =
              static_cast<unsigned long>(static_cast<int32_t>(number));
        break;
      case 25:
        if (value) {
          int type = find_type(value, &protocol_typelib, FIND_TYPE_BASIC);
          // An unknown protocol name is not skipped like an unknown option: it is reported and
          // status 1 is passed to vq_exit.
          if (type <= 0) {
            vq_message_local(ERROR_LEVEL, "Unknown option to protocol: %s", value);
            vq_exit(1);
          }
          options->protocol = static_cast<unsigned int>(type);
        }
        break;
      case 26: break;
      case 27: options->client_flag |= CAP_MULTI_RESULTS; break;
      case 28:
      case 29:
        // Several statements in one request bring several results, so the second flag has to
        // accompany the first.
        options->client_flag |= CAP_MULTI_STATEMENTS | CAP_MULTI_RESULTS;
        break;
      case 30: break;
      case 31: options->report_data_truncation = !value || number != 0; break;
      case 32:
        // The directory is resolved to an absolute path without links and given a trailing slash,
        // so "/opt/plug" is kept as "/opt/plug/". If it cannot be resolved, for instance because
        // it does not exist, the earlier setting remains.
        if (value && (ext = options_extension(options))) {
          std::string cut(value, strnlen(value, 512));
          // The resolved name may be far longer than the value (links), so
          // the system allocates it rather than a fixed buffer.
          if (char *real = realpath(cut.c_str(), nullptr)) {
            std::string dir(real);
            // realpath allocates with malloc, so the result goes back through free and not
            // vq_free.
            free(real);
            if (dir.empty() || dir.back() != '/') dir += '/';
            replace_string(&ext->plugin_dir, dir.c_str());
          }
        }
        break;
      case 33:
        if ((ext = options_extension(options))) replace_string(&ext->default_auth, value);
        break;
      case 34: if (value) replace_string(&options->ci, value); break;
      case 35:
      case 36:
        if ((ext = options_extension(options))) {
          replace_string(key == 35 ? &ext->ssl_crl : &ext->ssl_crlpath, value);
          if (value) ext->ssl_mode = SSL_MODE_PREFERRED;
        }
        break;
      case 37:
        if ((ext = options_extension(options)))
          ext->enable_cleartext_plugin = !value || number != 0;
        break;
      case 38:
        if ((ext = options_extension(options))) {
          replace_string(&ext->tls_version, value);
          if (value) ext->ssl_mode = SSL_MODE_PREFERRED;
        }
        break;
      default:
        break;
    }
  }
  // The argument list can be released now because the settings hold their own copies.
  free_defaults(argv);
}

/* ------------------------------------------------------------------------ */

void nuvra_close_free_options(NUVRA *h) {
  struct st_nuvra_options *o = &h->options;
  vq_free(o->user);
  vq_free(o->host);
  vq_free(o->password);
  vq_free(o->unix_socket);
  vq_free(o->db);
  vq_free(o->vq_cnf_file);
  vq_free(o->vq_cnf_group);
  vq_free(o->charset_dir);
  vq_free(o->charset_name);
  vq_free(o->ci);
  free_init_commands(o);
  vq_free(o->ssl_key);
  vq_free(o->ssl_cert);
  vq_free(o->ssl_ca);
  vq_free(o->ssl_capath);
  vq_free(o->ssl_cipher);
  if (o->extension) {
    vq_free(o->extension->tls_version);
    vq_free(o->extension->ssl_crl);
    vq_free(o->extension->ssl_crlpath);
  }
  // The TLS connector hangs on the handle, not on the options, so the final memset does not reach
  // it and its pointer is cleared here.
  if (h->connector_fd) {
    free_vio_ssl_connector_fd(reinterpret_cast<struct st_VioSSLFd *>(h->connector_fd));
    h->connector_fd = nullptr;
  }
  if (o->extension) {
    vq_free(o->extension->plugin_dir);
    vq_free(o->extension->default_auth);
    vq_free(o->extension->server_public_key_path);
    // This is a C++ object made with new, so it needs delete to run the destructors of its
    // strings; the rest of the extension comes from vq_malloc.
    delete o->extension->connection_attributes;
    vq_free(o->extension);
  }
  // Clears the freed pointers, so calling this again on the same handle releases nothing twice.
  memset(o, 0, sizeof(*o));
}
