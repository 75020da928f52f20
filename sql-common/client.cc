// The connection handle: library initialization, error recording,
// connecting (transport, greeting, capabilities, character set, TLS,
// login, compression, default database, initial commands), reconnecting and
// closing.
#include <arpa/inet.h>
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client_internal.h"
#include "receive_ahead.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "violite.h"
#include "vq_sys.h"

// Takes a connection handle from library start-up through login to close. nuvra_server_init
// prepares the process-wide state under a mutex; nuvra_real_connect then opens a socket, reads the
// greeting, settles the capability flags, upgrades to TLS if chosen, logs in and runs the initial
// commands. Errors go into the handle's net, or into thread-local variables when there is no
// handle. nuvra_reconnect builds a second handle by the same path and moves it over the old one,
// so the caller's pointer stays valid.
const char *unknown_sqlstate = "HY000";
const char *not_error_sqlstate = "00000";
// nuvra_sqlstate answers this for a null handle, whatever error the thread recorded last, because
// the thread-local error keeps no SQLSTATE beside it.
const char *cant_connect_sqlstate = "08001";

// Zero means not chosen yet: nuvra_server_init looks for a port only then, so a value set
// beforehand wins over the services entry and the environment.
unsigned int nuvra_port = 0;
// Null means not chosen yet. nuvra_server_end hands this pointer to vq_free, so a path set from
// elsewhere must come from the matching allocator.
char *nuvra_unix_port = nullptr;
// Errors of calls without a handle are kept per thread, so a failure in one thread does not
// overwrite what another is about to read.
constinit thread_local unsigned int nuvra_server_last_errno = 0;
constinit thread_local char nuvra_server_last_error[NUVRA_ERRMSG_SIZE] = "";
bool libnuvra_cleartext_plugin_enabled = false;

const CHARSET_INFO *default_client_charset_info = &vq_charset_latin1;

const char *nuvra_client_version_text = NUVRA_SERVER_VERSION;

namespace {

// Set (release) once everything nuvra_server_init makes is in place, so a
// thread that sees it (acquire) sees the whole library state.
std::atomic<bool> nuvra_client_init{false};
std::mutex init_mutex;  // one initialisation or end at a time
bool org_vq_init_done = false;

constexpr const char *kDefaultUnixPort = "/tmp/nuvra.sock";
constexpr unsigned int kDefaultPort = 3306;

// Cuts a long text instead of failing, and terminates it: size 4 and "HY000" leave "HY0". size
// must be at least 1, since size - 1 would wrap around at zero.
void copy_text(char *to, size_t size, const char *from) {
  size_t n = strnlen(from, size - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* Errors                                                                   */
/* ------------------------------------------------------------------------ */

void set_nuvra_error(NUVRA *h, int code, const char *sqlstate) {
  // A null handle has no net to hold the error, so it goes where nuvra_errno(nullptr) and
  // nuvra_error(nullptr) look; the SQLSTATE is dropped in that case.
  if (h) {
    NET *net = &h->net;
    net->last_errno = static_cast<uint32_t>(code);
    // The text is copied as it stands. A code whose text contains printf markers needs
    // set_nuvra_extended_error to fill them in.
    copy_text(net->last_error, sizeof(net->last_error), ER_CLIENT(code));
    copy_text(net->sqlstate, sizeof(net->sqlstate), sqlstate);
  } else {
    nuvra_server_last_errno = static_cast<unsigned int>(code);
    copy_text(nuvra_server_last_error, sizeof(nuvra_server_last_error),
              ER_CLIENT(code));
  }
}

// The arguments must match the markers in format by number and type, and must not point into the
// error buffer being written. vsnprintf cuts an overlong message to the buffer and terminates it.
void set_nuvra_extended_error(NUVRA *h, int code, const char *sqlstate,
                              const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (h) {
    NET *net = &h->net;
    net->last_errno = static_cast<uint32_t>(code);
    vsnprintf(net->last_error, sizeof(net->last_error), format, args);
    copy_text(net->sqlstate, sizeof(net->sqlstate), sqlstate);
  } else {
    nuvra_server_last_errno = static_cast<unsigned int>(code);
    vsnprintf(nuvra_server_last_error, sizeof(nuvra_server_last_error), format,
              args);
  }
  va_end(args);
}

void set_lost_connection_error(NUVRA *h, const char *where, int sys_errno) {
  // The code recorded is CR_SERVER_LOST while the text is the extended one, so tests on last_errno
  // see a single code for a lost connection and the message still names the phase, as in "Lost
  // connection to Nuvra server at 'reading initial communication packet', system error: 104".
  set_nuvra_extended_error(h, CR_SERVER_LOST, unknown_sqlstate,
                           ER_CLIENT(CR_SERVER_LOST_EXTENDED), where, sys_errno);
}

void net_clear_error(NET *net) {
  net->last_errno = 0;
  net->last_error[0] = '\0';
  strcpy(net->sqlstate, not_error_sqlstate);
}

unsigned int nuvra_errno(NUVRA *h) {
  return h ? h->net.last_errno : nuvra_server_last_errno;
}

const char *nuvra_error(NUVRA *h) {
  return h ? h->net.last_error : nuvra_server_last_error;
}

const char *nuvra_sqlstate(NUVRA *h) {
  return h ? h->net.sqlstate : cant_connect_sqlstate;
}

/* ------------------------------------------------------------------------ */
/* Library state                                                            */
/* ------------------------------------------------------------------------ */

int nuvra_server_init(int, char **, char **) {
  // This check lets later calls leave without the mutex. The one below, under the mutex, catches a
  // thread that waited while another did the work; relaxed order is enough there because the mutex
  // already orders the two.
  if (nuvra_client_init.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(init_mutex);
  if (nuvra_client_init.load(std::memory_order_relaxed)) return 0;
  org_vq_init_done = false;
  // A failure here or in the plugin setup returns with the flag still unset, so the next call runs
  // the setup again from the top.
  if (vq_init()) return 1;
  init_client_errs();
  if (nuvra_client_plugin_init()) return 1;
  ssl_start();
  // Later sources overwrite earlier ones: the built-in 3306, then the services entry, then
  // NUVRA_TCP_PORT. s_port is in network byte order, hence ntohs.
  if (!nuvra_port) {
    nuvra_port = kDefaultPort;
    if (struct servent *serv = getservbyname("nuvra", "tcp"))
      nuvra_port = ntohs(static_cast<uint16_t>(serv->s_port));
    if (const char *env = getenv("NUVRA_TCP_PORT"))
      nuvra_port = static_cast<unsigned int>(atoi(env));
  }
  if (!nuvra_unix_port) {
    const char *env = getenv("NUVRA_UNIX_PORT");
    nuvra_unix_port = vq_strdup(env ? env : kDefaultUnixPort, MYF(0));
  }
  // Writing to a socket whose peer has gone raises SIGPIPE, which ends the process by default.
  // With the signal ignored the write fails with EPIPE and can be reported as an error. The
  // setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  nuvra_client_init.store(true, std::memory_order_release);
  return 0;
}

void nuvra_server_end(void) {
  std::lock_guard<std::mutex> guard(init_mutex);
  // Ending without a completed start, or ending twice, does nothing.
  if (!nuvra_client_init.load(std::memory_order_relaxed)) return;
  nuvra_client_plugin_deinit();
  finish_client_errs();
  vio_end();
  free_charsets();
  vq_free(nuvra_unix_port);
  // Port and path go back to their unset values, so a later nuvra_server_init chooses both afresh.
  nuvra_unix_port = nullptr;
  nuvra_port = 0;
  nuvra_client_init.store(false, std::memory_order_release);
}

// Sets the limits of every new packet channel from the process-wide
// defaults; the connect replaces max_packet_size with the handle's setting.
void vq_net_local_init(NET *net) {
  unsigned long max_allowed = 0, buffer_length = 0;
  nuvra_get_option(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET, &max_allowed);
  nuvra_get_option(nullptr, NUVRA_OPT_NET_BUFFER_LENGTH, &buffer_length);
  net->max_packet = static_cast<unsigned int>(buffer_length);
  vq_net_set_read_timeout(net, NET_DEFAULT_TIMEOUT);
  vq_net_set_write_timeout(net, NET_DEFAULT_TIMEOUT);
  net->retry_count = 1;
  // The limit is not allowed below the starting buffer: a buffer length of 16384 with a maximum of
  // 1024 gives a limit of 16384.
  net->max_packet_size = buffer_length > max_allowed ? buffer_length : max_allowed;
}

/* ------------------------------------------------------------------------ */
/* Ending and freeing                                                       */
/* ------------------------------------------------------------------------ */

void free_old_query(NUVRA *h) {
  // The arena is set up again right after it is freed, ready for the next statement, and fields is
  // reset with it so that no stale pointer to column data stays in the handle.
  free_root(&h->field_alloc, MYF(0));
  init_alloc_root(&h->field_alloc, 8192, 0);
  h->fields = nullptr;
  h->field_count = 0;
  h->warning_count = 0;
  h->info = nullptr;
}

namespace {
// Taken while a connection's transport is released and while another
// thread interrupts a connection: the connection may end by itself (a
// failed command) at the moment another thread interrupts it, and the
// interrupting thread must neither read a freed transport nor shut down a
// descriptor number that was closed and given to another file.
std::mutex transport_release_mutex;
}  // namespace

void end_server(NUVRA *h) {
  int save_errno = errno;
  receive_ahead_discard(h);
  if (h->net.vio) {
    std::lock_guard<std::mutex> lock(transport_release_mutex);
    // Through the operation table: a TLS VIO must free its session too.
    h->net.vio->viodelete(h->net.vio);
    h->net.vio = nullptr;
    // No prepared statements exist in this client; nothing to cut loose.
  }
  net_end(&h->net);
  free_old_query(h);
  errno = save_errno;
}

void nuvra_close_free(NUVRA *h) {
  vq_free(h->host_info);
  vq_free(h->user);
  if (h->passwd) {
    // The password is scrubbed before its memory goes back.
    explicit_bzero(h->passwd, strlen(h->passwd));
    vq_free(h->passwd);
  }
  vq_free(h->db);
  if (h->extension) {
    receive_ahead_free(h);
    free_state_change_info(h->extension);
    vq_free(h->extension);
  }
  h->host_info = h->host = h->unix_socket = h->server_version = nullptr;
  h->user = h->passwd = h->db = nullptr;
  h->extension = nullptr;
}

// A row-by-row result still reading from this handle would keep a pointer to
// it; cut it loose so that fetching or freeing it later does not touch the
// closed handle.
static void detach_unbuffered_result(NUVRA *h) {
  if (!h->unbuffered_fetch_owner) return;
  // unbuffered_fetch_owner holds the address of the unbuffered_fetch_cancelled member inside the
  // result, so stepping back by that member's offset gives the result itself. With an offset of
  // 96, an owner of 0x1060 means a result at 0x1000.
  NUVRA_RES *res = reinterpret_cast<NUVRA_RES *>(
      reinterpret_cast<char *>(h->unbuffered_fetch_owner) -
      offsetof(NUVRA_RES, unbuffered_fetch_cancelled));
  res->unbuffered_fetch_cancelled = true;
  // eof is set together with the null handle so that the result counts as read to its end and a
  // later fetch has no reason to go to the connection.
  if (res->handle == h) {
    res->handle = nullptr;
    res->eof = true;
  }
  h->unbuffered_fetch_owner = nullptr;
}

void nuvra_close(NUVRA *h) {
  if (!h) return;
  // This must come first: the result is reached through the handle, and the steps below close its
  // connection.
  detach_unbuffered_result(h);
  if (h->net.vio) {
    // What is left of the last statement is dropped and the status set to ready, because the
    // goodbye goes out as an ordinary command.
    free_old_query(h);
    h->status = NUVRA_STATUS_READY;
    // Unread further results must not keep the goodbye from going out.
    h->server_status &= ~SRV_MORE_RESULTS;
    if (h->methods)
      simple_command(h, COM_QUIT, nullptr, 0, true);
    else
      set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    h->reconnect = false;
    end_server(h);
  }
  nuvra_close_free_options(h);
  nuvra_close_free(h);
  // free_old_query leaves a newly set-up arena behind, so the final release happens here without
  // setting it up again. It also serves a handle that has no connection.
  free_root(&h->field_alloc, MYF(0));
  h->stmts = nullptr;
  // The record itself is freed last, and only if free_me is set. nuvra_reconnect clears that mark
  // on the old handle so that its memory outlives this call.
  if (h->free_me) vq_free(h);
}

int nuvra_interrupt_connection(NUVRA *h) {
  if (!h) return 1;
  std::lock_guard<std::mutex> lock(transport_release_mutex);
  if (!h->net.vio) return 1;
  // Only the socket is shut down, not closed: the descriptor stays the
  // handle's until it closes it, so that no other file can take its number
  // while the owning thread still reads from it.
  int fd = vio_fd(h->net.vio);
  if (fd < 0) return 1;
  return shutdown(fd, SHUT_RDWR) == 0 ? 0 : 1;
}

/* ------------------------------------------------------------------------ */
/* Connecting                                                               */
/* ------------------------------------------------------------------------ */

namespace {
// getlogin() answers from static storage; connections opened by several
// threads at once take turns.
std::mutex login_name_mutex;
}  // namespace

// name needs room for NUVRA_USERNAME_LENGTH + 1 bytes. The sources are tried in order: "root" for
// effective user 0, the login name, the password database entry of the effective user, the
// variables USER, LOGNAME and LOGIN, and last a fixed text.
void read_user_name(char *name) {
  const size_t kMax = NUVRA_USERNAME_LENGTH;
  if (geteuid() == 0) {
    strcpy(name, "root");
    return;
  }
  std::lock_guard<std::mutex> guard(login_name_mutex);
  const char *s = getlogin();
  struct passwd pwd, *pw = nullptr;
  std::vector<char> buf(16384);
  if (!s && getpwuid_r(geteuid(), &pwd, buf.data(), buf.size(), &pw) == 0 && pw)
    s = pw->pw_name;
  if (!s && !(s = getenv("USER")) && !(s = getenv("LOGNAME")) &&
      !(s = getenv("LOGIN")))
    s = "UNKNOWN_USER";
  // The copy is made while the lock is held and buf still exists, since s may point into
  // getlogin's static storage or into buf.
  copy_text(name, kMax + 1, s);
}

namespace {

struct CodesetMap {
  const char *csname;
  const char *codesets;  // '|'-separated
};

const CodesetMap kCodesets[] = {
    {"latin1", "646|ANSI_X3.4-1968|ASCII|iso88591|ISO_8859-1|ISO8859-1|ISO-8859-1|US-ASCII"},
    {"latin2", "iso88592|ISO_8859-2|ISO8859-2|ISO-8859-2"},
    {"latin5", "iso88599|ISO_8859-9|ISO8859-9|ISO-8859-9"},
    {"latin7", "iso885913|ISO_8859-13|ISO8859-13|ISO-8859-13"},
    {"greek", "iso88597|ISO_8859-7|ISO8859-7|ISO-8859-7"},
    {"hebrew", "cp1255|iso88598|ISO_8859-8|ISO8859-8|ISO-8859-8"},
    {"cp1251", "ansi1251|cp1251"},
    {"cp1252", "IBM-1252"},
    {"cp866", "CP866"},
    {"armscii8", "armscii8|armscii-8"},
    {"geostd8", "georgianps|georgian-ps"},
    {"koi8r", "koi8r|KOI8-R"},
    {"koi8u", "koi8u|KOI8-U"},
    {"hp8", "roman8"},
    {"tis620", "tis620|tis-620"},
    {"big5", "Big5"},
    {"gb2312", "eucCN|euc-CN|gb2312"},
    {"gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"ujis", "eucJP|euc-JP|ujis"},
    {"sjis", "Shift_JIS|SJIS|shiftjisx0213"},
    {"euckr", "eucKR|euc-KR"},
    {"utf8", "utf8|utf-8"},
};

// The first match wins, without regard to case: "UTF-8" matches "utf-8" in the last row and gives
// "utf8". An unknown codeset is reported and answered with "latin1", so the result is not null.
const char *os_charset_to_nuvra(const char *codeset) {
  for (const CodesetMap &m : kCodesets) {
    const char *p = m.codesets;
    while (*p) {
      const char *end = strchr(p, '|');
      size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
      // n limits the comparison to one entry, so the lengths must be compared too; otherwise
      // "ISO-8859-13" would match the "ISO-8859-1" entry of the latin1 row.
      if (strlen(codeset) == n && strncasecmp(codeset, p, n) == 0) return m.csname;
      // Steps over the entry and its "|". After the last entry there is no separator, so p lands
      // on the terminator and the loop ends.
      p += n + (end ? 1 : 0);
    }
  }
  vq_printf_error(MYF(0), "Unknown OS character set '%s'.", codeset);
  vq_printf_error(MYF(0), "Switching to the default character set '%s'.", "latin1");
  return "latin1";
}

// The set of the locale's codeset, found once: setting the locale from the
// environment changes it for the whole process, which must not happen while
// other threads are at work, so later connections reuse the first answer.
const char *os_charset_name() {
  static std::once_flag once;
  static const char *name = "latin1";
  std::call_once(once, [] {
    // setlocale answers null when the environment names a locale the system lacks; name then stays
    // "latin1". nl_langinfo describes the locale just set, so it has to come second.
    if (setlocale(LC_CTYPE, "") != nullptr) name = os_charset_to_nuvra(nl_langinfo(CODESET));
  });
  return name;
}

void set_charset_error(NUVRA *h, const char *name) {
  char dir[FN_REFLEN + 1];
  const char *path = h->options.charset_dir;
  if (!path) path = get_charsets_dir(dir);
  set_nuvra_extended_error(h, CR_CANT_READ_CHARSET, unknown_sqlstate,
                           ER_CLIENT(CR_CANT_READ_CHARSET), name, path);
}

}  // namespace

// Chooses the connection character set from the settings; false on success.
static bool nuvra_init_character_set(NUVRA *h) {
  if (!h->options.charset_name) {
    h->options.charset_name = vq_strdup("latin1", MYF(0));
    if (!h->options.charset_name) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return true;
    }
  } else if (strcmp(h->options.charset_name, "auto") == 0) {
    // The new name is allocated before the old one is freed, so the options still hold a valid
    // name if memory runs out.
    char *copy = vq_strdup(os_charset_name(), MYF(0));
    if (!copy) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return true;
    }
    vq_free(h->options.charset_name);
    h->options.charset_name = copy;
  }
  CharsetDirScope scope(h->options.charset_dir);
  const char *name = h->options.charset_name;
  const CHARSET_INFO *cs = get_charset_by_csname(name, CS_PRIMARY, MYF(0));
  if (cs) {
    // If the chosen set is the one latin1_swedish_ci belongs to, that collation takes the place of
    // the primary one; other sets keep their primary collation.
    const CHARSET_INFO *collation = get_charset_by_name("latin1_swedish_ci", MYF(0));
    if (collation && vq_charset_same(cs, collation)) cs = collation;
    h->charset = cs;
    return false;
  }
  set_charset_error(h, name);
  return true;
}

int nuvra_set_character_set(NUVRA *h, const char *csname) {
  CharsetDirScope scope(h->options.charset_dir);
  if (!h->net.vio) {
    if (nuvra_options(h, NUVRA_SET_CHARSET_NAME, csname)) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return static_cast<int>(h->net.last_errno);
    }
    nuvra_init_character_set(h);
    nuvra_options(h, NUVRA_SET_CHARSET_NAME, csname);
  }
  const CHARSET_INFO *cs = nullptr;
  // A longer name is not looked up at all and ends as an unknown character set.
  if (strlen(csname) <= 31) cs = get_charset_by_csname(csname, CS_PRIMARY, MYF(0));
  if (!cs) {
    set_charset_error(h, csname);
    return static_cast<int>(h->net.last_errno);
  }
  // Without a connection the choice is just recorded. With one, the server must hear of it through
  // SET NAMES, and h->charset changes after that succeeds, so both ends keep agreeing on the
  // encoding. A server older than 4.1 (40100) is sent nothing and the handle keeps its set.
  if (!h->net.vio) {
    h->charset = cs;
    net_clear_error(&h->net);
  } else if (nuvra_get_server_version(h) >= 40100) {
    std::string q = std::string("SET NAMES ") + csname;
    if (!nuvra_real_query(h, q.data(), q.size())) h->charset = cs;
  }
  return static_cast<int>(h->net.last_errno);
}

namespace {

// Sets the built-in connection attributes every connection carries.
bool set_connect_attributes(NUVRA *h) {
  static const char *const kKeys[] = {"_client_name", "_os", "_platform",
                                      "_pid", "_thread", "_client_version"};
  // A handle can connect again with the same options, so the names are removed before they are
  // added; otherwise the second connect would meet its own entries from the first.
  for (const char *k : kKeys) nuvra_options(h, NUVRA_OPT_CONNECT_ATTR_DELETE, k);
  char pid[32];
  snprintf(pid, sizeof(pid), "%lu", static_cast<unsigned long>(getpid()));
  return nuvra_options4(h, NUVRA_OPT_CONNECT_ATTR_ADD, "_client_name", "libnuvra") ||
         nuvra_options4(h, NUVRA_OPT_CONNECT_ATTR_ADD, "_client_version",
                        nuvra_client_version_text) ||
         nuvra_options4(h, NUVRA_OPT_CONNECT_ATTR_ADD, "_os", "linux-glibc2.12") ||
         nuvra_options4(h, NUVRA_OPT_CONNECT_ATTR_ADD, "_platform", "x86_64") ||
         nuvra_options4(h, NUVRA_OPT_CONNECT_ATTR_ADD, "_pid", pid);
}

bool is_empty(const char *s) { return !s || !*s; }

// Owned scratch copy of the challenge that survives the TLS exchange.
struct ScrambleCopy {
  char *buf = nullptr;
  ~ScrambleCopy() { vq_free(buf); }
};

bool connect_unix_socket(NUVRA *h, const char *path, int timeout_ms) {
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sock < 0) {
    set_nuvra_extended_error(h, CR_SOCKET_CREATE_ERROR, unknown_sqlstate,
                             ER_CLIENT(CR_SOCKET_CREATE_ERROR), errno);
    return true;
  }
  h->net.vio = vio_new(sock, VIO_TYPE_SOCKET,
                       VIO_FLAG_LOCALHOST | VIO_FLAG_BUFFERED_READ);
  // Until vio_new succeeds the socket belongs to this function and must be closed by hand.
  // Afterwards the VIO owns it, which is why a failed connect below calls vio_delete and not
  // close.
  if (!h->net.vio) {
    set_nuvra_error(h, CR_CONN_UNKNOW_PROTOCOL, unknown_sqlstate);
    close(sock);
    return true;
  }
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  copy_text(addr.sun_path, sizeof(addr.sun_path), path);
  if (vio_socket_connect(h->net.vio, reinterpret_cast<struct sockaddr *>(&addr),
                         sizeof(addr), timeout_ms)) {
    // errno is saved before other calls get a chance to change it.
    int err = errno;
    set_nuvra_extended_error(h, CR_CONNECTION_ERROR, unknown_sqlstate,
                             ER_CLIENT(CR_CONNECTION_ERROR), path, err);
    vio_delete(h->net.vio);
    h->net.vio = nullptr;
    return true;
  }
  return false;
}

bool connect_tcp(NUVRA *h, const char *host, unsigned int port, int timeout_ms) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // Leaving the family open lets the resolver return IPv4 and IPv6 addresses alike; the loop below
  // tries them in the order given.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  char port_buf[16];
  snprintf(port_buf, sizeof(port_buf), "%u", port);

  struct addrinfo *res_lst = nullptr;
  errno = 0;
  int gai_err = getaddrinfo(host, port_buf, &hints, &res_lst);
  if (gai_err != 0 || !res_lst) {
    set_nuvra_extended_error(h, CR_UNKNOWN_HOST, unknown_sqlstate,
                             ER_CLIENT(CR_UNKNOWN_HOST), host, errno);
    return true;
  }
  struct addrinfo *bind_lst = nullptr;
  if (!is_empty(h->options.ci)) {
    gai_err = getaddrinfo(h->options.ci, nullptr, &hints, &bind_lst);
    if (gai_err != 0 || !bind_lst) {
      set_nuvra_extended_error(h, CR_UNKNOWN_HOST, unknown_sqlstate,
                               ER_CLIENT(CR_UNKNOWN_HOST), h->options.ci, gai_err);
      freeaddrinfo(res_lst);
      return true;
    }
  }

  // saved_error keeps the errno of the latest failed attempt, and last_socket_failed tells whether
  // that attempt failed in socket() or later, which picks the message after the loop. fatal marks
  // a failure that has recorded its own error and ends the search.
  int saved_error = 0;
  bool last_socket_failed = true;
  bool connected = false;
  bool fatal = false;
  for (struct addrinfo *t = res_lst; t && !connected; t = t->ai_next) {
    int sock = socket(t->ai_family, t->ai_socktype, t->ai_protocol);
    if (sock < 0) {
      saved_error = errno;
      last_socket_failed = true;
      continue;
    }
    last_socket_failed = false;
    // A local address has to be bound before connecting. The list may mix address families and
    // bind refuses one that does not fit the socket, so the entries are tried until one is
    // accepted; if none is, the next server address gets its turn.
    if (bind_lst) {
      bool bound = false;
      for (struct addrinfo *b = bind_lst; b; b = b->ai_next) {
        if (bind(sock, b->ai_addr, b->ai_addrlen) == 0) {
          bound = true;
          break;
        }
      }
      if (!bound) {
        saved_error = errno;
        close(sock);
        continue;
      }
    }
    // From the second connect attempt on, a VIO already exists and is given the new socket instead
    // of being created again. If that fails the VIO has not taken the socket over, so it is closed
    // here.
    if (h->net.vio) {
      if (vio_reset(h->net.vio, VIO_TYPE_TCPIP, sock, nullptr, VIO_FLAG_BUFFERED_READ)) {
        set_nuvra_error(h, CR_UNKNOWN_ERROR, unknown_sqlstate);
        close(sock);
        fatal = true;
        break;
      }
    } else {
      h->net.vio = vio_new(sock, VIO_TYPE_TCPIP, VIO_FLAG_BUFFERED_READ);
      if (!h->net.vio) {
        set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
        close(sock);
        fatal = true;
        break;
      }
    }
    // After a failure the VIO stays in the handle: the next round reuses it, and after the last
    // address end_server, called from the caller's fail(), deletes it.
    if (vio_socket_connect(h->net.vio, t->ai_addr, t->ai_addrlen, timeout_ms)) {
      saved_error = errno;
      continue;
    }
    connected = true;
  }
  freeaddrinfo(res_lst);
  if (bind_lst) freeaddrinfo(bind_lst);
  if (fatal) return true;
  if (!connected) {
    if (last_socket_failed)
      set_nuvra_extended_error(h, CR_IPSOCK_ERROR, unknown_sqlstate,
                               ER_CLIENT(CR_IPSOCK_ERROR), saved_error);
    else
      set_nuvra_extended_error(h, CR_CONN_HOST_ERROR, unknown_sqlstate,
                               ER_CLIENT(CR_CONN_HOST_ERROR), host, saved_error);
    return true;
  }
  return false;
}

// Checks the server certificate of the TLS session on `vio` against
// `host`; false when it matches, else true with the reason.
bool ssl_verify_server_cert(Vio *vio, const char *host, const char **reason) {
  SSL *ssl = vio ? static_cast<SSL *>(vio->ssl_arg) : nullptr;
  if (!ssl) {
    *reason = "No SSL pointer found";
    return true;
  }
  if (!host) {
    *reason = "No server hostname supplied";
    return true;
  }
  // The get1 call hands out its own reference, so X509_free must follow on success and failure
  // alike.
  X509 *cert = SSL_get1_peer_certificate(ssl);
  if (!cert) {
    *reason = "Could not get server certificate";
    return true;
  }
  bool failed = false;
  // Two things must hold: the chain verified, and the certificate names this host, either as a DNS
  // name or as an IP address written as text. Both checks answer 1 for a match, so comparing with
  // 1 counts their error results as a mismatch as well.
  if (SSL_get_verify_result(ssl) != X509_V_OK) {
    *reason = "Failed to verify the server certificate";
    failed = true;
  } else if (X509_check_host(cert, host, strlen(host), 0, nullptr) != 1 &&
             X509_check_ip_asc(cert, host, 0) != 1) {
    *reason = "Failed to verify the server certificate via X509 certificate matching functions";
    failed = true;
  }
  X509_free(cert);
  return failed;
}

// TLS upgrade after the greeting; false when the login may continue.
bool cli_establish_ssl(NUVRA *h) {
  st_nuvra_options_extention *ext = h->options.extension;
  unsigned int mode = ext ? ext->ssl_mode : static_cast<unsigned int>(SSL_MODE_DISABLED);
  // The modes are ordered by strictness, so >= covers REQUIRED and the two VERIFY modes. These
  // must fail here, because the return further down would go on without encryption.
  if (mode >= SSL_MODE_REQUIRED && !(h->server_capabilities & CAP_TLS)) {
    set_nuvra_extended_error(h, CR_SSL_CONNECTION_ERROR, unknown_sqlstate,
                             ER_CLIENT(CR_SSL_CONNECTION_ERROR),
                             "SSL is required but the server doesn't support it");
    return true;
  }
  if (mode >= SSL_MODE_VERIFY_CA && !h->options.ssl_ca && !h->options.ssl_capath) {
    set_nuvra_extended_error(
        h, CR_SSL_CONNECTION_ERROR, unknown_sqlstate,
        ER_CLIENT(CR_SSL_CONNECTION_ERROR),
        "CA certificate is required if ssl-mode is VERIFY_CA or VERIFY_IDENTITY");
    return true;
  }
  // A preferred mode falls back to a plain connection here when the server offers no TLS. A null
  // ext also leaves here, as its mode counts as disabled, which is why ext is used below without a
  // check.
  if (mode == SSL_MODE_DISABLED || !(h->server_capabilities & CAP_TLS)) return false;

  // The request carries the same fixed head as the handshake response.
  unsigned char buf[32];
  size_t len;
  NET *net = &h->net;
  if (h->client_flag & CAP_NEW_PROTOCOL) {
    // Numbers go out low byte first whatever the machine's byte order: flags 0x0A85 become 85 0A
    // 00 00 in bytes 0 to 3. The packet limit fills bytes 4 to 7, the character set byte 8, and
    // the rest stays zero up to 32.
    memset(buf, 0, sizeof(buf));
    uint32_t flags = static_cast<uint32_t>(h->client_flag);
    uint32_t maxp = static_cast<uint32_t>(net->max_packet_size);
    for (int i = 0; i < 4; i++) buf[i] = static_cast<unsigned char>(flags >> (8 * i));
    for (int i = 0; i < 4; i++) buf[4 + i] = static_cast<unsigned char>(maxp >> (8 * i));
    buf[8] = static_cast<unsigned char>(h->charset->number);
    len = 32;
  } else {
    // The older protocol has room for two bytes of flags and three of packet size, so higher bits
    // are left out.
    buf[0] = static_cast<unsigned char>(h->client_flag);
    buf[1] = static_cast<unsigned char>(h->client_flag >> 8);
    buf[2] = static_cast<unsigned char>(net->max_packet_size);
    buf[3] = static_cast<unsigned char>(net->max_packet_size >> 8);
    buf[4] = static_cast<unsigned char>(net->max_packet_size >> 16);
    len = 5;
  }
  // The request must leave the buffer before sslconnect starts, since the server begins its side
  // of the TLS handshake after reading it.
  if (vq_net_write(net, buf, len) || net_flush(net)) {
    set_lost_connection_error(h, "sending connection information to server", errno);
    return true;
  }
  enum enum_ssl_init_error ssl_init_error = SSL_INITERR_NOERROR;
  // Only the identity check reads the chain's verification result; without
  // it the system's trust store would be parsed for nothing.
  const bool identity_check = (h->client_flag & CAP_VERIFY_SERVER_CERT) != 0;
  struct st_VioSSLFd *ssl_fd = new_VioSSLConnectorFd_trust(
      h->options.ssl_key, h->options.ssl_cert, h->options.ssl_ca,
      h->options.ssl_capath, h->options.ssl_cipher, &ssl_init_error,
      ext->ssl_crl, ext->ssl_crlpath, ext->ssl_ctx_flags, identity_check);
  if (!ssl_fd) {
    set_nuvra_extended_error(h, CR_SSL_CONNECTION_ERROR, unknown_sqlstate,
                             ER_CLIENT(CR_SSL_CONNECTION_ERROR),
                             sslGetErrString(ssl_init_error));
    return true;
  }
  // A connector left by an earlier failed attempt on this handle goes first.
  if (h->connector_fd)
    free_vio_ssl_connector_fd(reinterpret_cast<struct st_VioSSLFd *>(h->connector_fd));
  h->connector_fd = reinterpret_cast<unsigned char *>(ssl_fd);
  unsigned long ssl_error = 0;
  if (sslconnect(ssl_fd, net->vio, static_cast<long>(h->options.connect_timeout),
                 &ssl_error)) {
    char text[512];
    ERR_error_string_n(ssl_error, text, sizeof(text));
    set_nuvra_extended_error(h, CR_SSL_CONNECTION_ERROR, unknown_sqlstate,
                             ER_CLIENT(CR_SSL_CONNECTION_ERROR), text);
    return true;
  }
  if (h->client_flag & CAP_VERIFY_SERVER_CERT) {
    const char *reason = nullptr;
    // h->host was filled shortly before by nuvra_real_connect, so the certificate is checked
    // against the name the connection was opened with.
    if (ssl_verify_server_cert(net->vio, h->host, &reason)) {
      set_nuvra_extended_error(h, CR_SSL_CONNECTION_ERROR, unknown_sqlstate,
                               ER_CLIENT(CR_SSL_CONNECTION_ERROR),
                               reason ? reason : "Failed to verify the server certificate");
      return true;
    }
  }
  return false;
}

}  // namespace

const char *nuvra_get_ssl_cipher(NUVRA *h) {
  // ssl_arg is read as an SSL session only when the VIO type says TLS; a plain or missing
  // connection answers null.
  if (h == nullptr || h->net.vio == nullptr || h->net.vio->type != VIO_TYPE_SSL)
    return nullptr;
  SSL *ssl = static_cast<SSL *>(h->net.vio->ssl_arg);
  const SSL_CIPHER *cipher = ssl ? SSL_get_current_cipher(ssl) : nullptr;
  return cipher ? SSL_CIPHER_get_name(cipher) : nullptr;
}

// Answers h on success and null on failure with the error in h. A refusal because of an existing
// connection leaves that connection alone. The order of the steps is fixed by their needs: the
// character set comes before the TLS request that carries its number, and TLS before the login it
// is to protect.
NUVRA *nuvra_real_connect(NUVRA *h, const char *host, const char *user,
                          const char *passwd, const char *db, unsigned int port,
                          const char *unix_socket, unsigned long client_flag) {
  if (h->net.vio) {
    set_nuvra_error(h, CR_ALREADY_CONNECTED, unknown_sqlstate);
    return nullptr;
  }
  if (set_connect_attributes(h)) return nullptr;

  h->methods = &client_methods;
  h->net.vio = nullptr;
  h->client_flag = 0;
  ScrambleCopy scramble_copy;

  // Common exit for failures from here on. It tests the client_flag argument and not
  // h->client_flag: nuvra_reconnect passes CAP_REMEMBER_OPTIONS there, because its temporary
  // handle shares the option memory with the old one and must not free it.
  auto fail = [&]() -> NUVRA * {
    end_server(h);
    nuvra_close_free(h);
    if (!(client_flag & CAP_REMEMBER_OPTIONS)) nuvra_close_free_options(h);
    // The handle needs its extension back to stay usable (fresh) again.
    if (!h->extension)
      h->extension = static_cast<st_nuvra_extension *>(
          vq_malloc(sizeof(st_nuvra_extension), MYF(VQ_ZEROFILL)));
    return nullptr;
  };

  // The option files are read before the arguments are resolved, since they can supply the
  // defaults used there. Clearing both names afterwards keeps a later connect on this handle from
  // reading them again.
  if (h->options.vq_cnf_file || h->options.vq_cnf_group) {
    nuvra_read_default_options(&h->options,
                               h->options.vq_cnf_file ? h->options.vq_cnf_file : "vq",
                               h->options.vq_cnf_group);
    vq_free(h->options.vq_cnf_file);
    vq_free(h->options.vq_cnf_group);
    h->options.vq_cnf_file = h->options.vq_cnf_group = nullptr;
  }

  if (is_empty(host)) host = h->options.host;
  if (is_empty(user)) user = h->options.user ? h->options.user : "";
  // Only a null password falls back to the options and then to NUVRA_PWD. An empty string is taken
  // as given, unlike an empty host, user or db, so a caller can ask for a login without a
  // password.
  if (!passwd) {
    passwd = h->options.password;
    if (!passwd) passwd = getenv("NUVRA_PWD");
    if (!passwd) passwd = "";
  }
  if (is_empty(db)) db = h->options.db;
  if (!port) port = h->options.port;
  if (!unix_socket) unix_socket = h->options.unix_socket;

  h->server_status = SRV_AUTOCOMMIT;

  unsigned int ct = h->options.connect_timeout;
  // Seconds become milliseconds: 10 gives 10000. 2147483 is the largest count whose product with
  // 1000 still fits a 32-bit int; zero and larger values become -1.
  int timeout_ms = (ct >= 1 && ct <= 2147483) ? static_cast<int>(ct * 1000) : -1;

  std::string host_info;
  unsigned int protocol = h->options.protocol;
  const char *socket_path = unix_socket ? unix_socket : nuvra_unix_port;
  bool use_socket = false;
  // The socket is used when no host is given or the host is exactly "localhost". The comparison is
  // case-sensitive, so other spellings go on to TCP. Forcing TCP skips this branch even for
  // "localhost".
  if ((protocol == NUVRA_PROTOCOL_DEFAULT || protocol == NUVRA_PROTOCOL_SOCKET) &&
      socket_path && (!host || strcmp(host, "localhost") == 0)) {
    use_socket = true;
    host_info = ER_CLIENT(CR_LOCALHOST_CONNECTION);
    if (connect_unix_socket(h, socket_path, timeout_ms)) return fail();
    // The choice is written back to the options, so a later reconnect, which copies them, takes
    // the socket again.
    h->options.protocol = NUVRA_PROTOCOL_SOCKET;
    host = "localhost";
    unix_socket = socket_path;
  } else if (protocol == NUVRA_PROTOCOL_DEFAULT || protocol == NUVRA_PROTOCOL_TCP) {
    if (!port) port = nuvra_port;
    if (!host) host = "localhost";
    char buf[256];
    snprintf(buf, sizeof(buf), ER_CLIENT(CR_TCP_CONNECTION), host);
    host_info = buf;
    unix_socket = nullptr;
    if (connect_tcp(h, host, port, timeout_ms)) return fail();
  } else {
    // Also reached when the socket protocol is demanded for a host other than "localhost".
    set_nuvra_error(h, CR_CONN_UNKNOW_PROTOCOL, unknown_sqlstate);
    return fail();
  }

  NET *net = &h->net;
  Vio *vio = net->vio;
  if (vq_net_init(net, vio)) {
    // The pointer is cleared after the deletion, because fail() runs end_server, which would
    // otherwise delete the same VIO a second time.
    vio_delete(vio);
    net->vio = nullptr;
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return fail();
  }
  vio_keepalive(net->vio, true);
  // Zero in these settings means not set and keeps the default of the packet channel.
  if (h->options.read_timeout) vq_net_set_read_timeout(net, h->options.read_timeout);
  if (h->options.write_timeout) vq_net_set_write_timeout(net, h->options.write_timeout);
  if (h->options.max_allowed_packet) net->max_packet_size = h->options.max_allowed_packet;

  h->protocol_version = NUVRA_PROTOCOL_VERSION;
  // A server may accept the connection and then stay silent, so the wait for its first packet
  // falls under the connect timeout too. A result below 1 covers both a timeout and a failed wait.
  if (h->options.connect_timeout &&
      vio_io_wait(net->vio, VIO_IO_EVENT_READ, timeout_ms) < 1) {
    set_lost_connection_error(h, "waiting for initial communication packet", errno);
    return fail();
  }

  unsigned long pkt_length = cli_safe_read(h, nullptr);
  if (pkt_length == NET_PACKET_ERROR) {
    // A lost connection is recorded again to name the phase; other errors keep what cli_safe_read
    // recorded.
    if (h->net.last_errno == CR_SERVER_LOST)
      set_lost_connection_error(h, "reading initial communication packet", errno);
    return fail();
  }

  // Greeting.
  unsigned char *pkt = net->read_pos;
  unsigned char *end = pkt + pkt_length;
  h->protocol_version = pkt[0];
  if (h->protocol_version != NUVRA_PROTOCOL_VERSION) {
    set_nuvra_extended_error(h, CR_VERSION_ERROR, unknown_sqlstate,
                             ER_CLIENT(CR_VERSION_ERROR), h->protocol_version,
                             NUVRA_PROTOCOL_VERSION);
    return fail();
  }
  // The version text starts at byte 1, and the search for its terminator is bounded by the packet
  // length.
  unsigned char *vend = static_cast<unsigned char *>(memchr(pkt + 1, 0, pkt_length - 1));
  if (!vend) {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return fail();
  }
  // V is the offset of the terminator, and the later fields are found from it. For "8.0.36" V is
  // 7: the thread id lies at 8 to 11, the start of the challenge at 12 to 19, the low capability
  // half at 21, the status at 24, the high half at 26, the challenge length at 28 and the rest of
  // the challenge from 39. The packet must then have at least 52 bytes, which keeps these fixed
  // reads inside it.
  size_t V = static_cast<size_t>(vend - pkt);
  if (pkt_length < V + 45) {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return fail();
  }
  std::string server_version(reinterpret_cast<char *>(pkt + 1), V - 1);
  auto u16 = [](const unsigned char *p) {
    return static_cast<unsigned int>(p[0]) | (static_cast<unsigned int>(p[1]) << 8);
  };
  h->thread_id = static_cast<unsigned long>(pkt[V + 1]) |
                 (static_cast<unsigned long>(pkt[V + 2]) << 8) |
                 (static_cast<unsigned long>(pkt[V + 3]) << 16) |
                 (static_cast<unsigned long>(pkt[V + 4]) << 24);
  h->server_capabilities = u16(pkt + V + 14);
  int scramble_len_byte = 0;
  h->server_language = pkt[V + 16];
  h->server_status = u16(pkt + V + 17);
  // The capabilities come in two halves: 0xF7FF low and 0x81FF high join to 0x81FFF7FF.
  h->server_capabilities |= static_cast<unsigned long>(u16(pkt + V + 19)) << 16;
  // Read as a signed byte, so a length above 127 turns negative and is refused: 0x80 reads as
  // -128.
  scramble_len_byte = static_cast<signed char>(pkt[V + 21]);
  if (scramble_len_byte < 0) {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return fail();
  }

  if (nuvra_init_character_set(h)) return fail();

  // host_info, host, unix_socket and server_version share one allocation.
  {
    // Sizes include the terminators. For a local connection host_info "Localhost via UNIX socket"
    // takes 26 bytes and "localhost" 10, so host starts at 26 and unix_socket at 36; with the path
    // "/tmp/nuvra.sock", 16 bytes, server_version starts at 52.
    size_t hi = host_info.size() + 1, ho = strlen(host) + 1,
           us = unix_socket ? strlen(unix_socket) + 1 : 0,
           sv = server_version.size() + 1;
    char *block = static_cast<char *>(vq_malloc(hi + ho + us + sv, MYF(0)));
    h->user = vq_strdup(user, MYF(0));
    h->passwd = vq_strdup(passwd, MYF(0));
    if (!block || !h->user || !h->passwd) {
      // The block is not yet in the handle, so it is released here; user and passwd already are,
      // and fail() frees them through nuvra_close_free.
      vq_free(block);
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return fail();
    }
    h->host_info = block;
    memcpy(block, host_info.c_str(), hi);
    h->host = block + hi;
    memcpy(h->host, host, ho);
    h->unix_socket = nullptr;
    if (unix_socket) {
      h->unix_socket = h->host + ho;
      memcpy(h->unix_socket, unix_socket, us);
    }
    h->server_version = block + hi + ho + us;
    memcpy(h->server_version, server_version.c_str(), sv);
  }
  h->port = port;

  // The challenge: first 8 bytes at V+5, the rest from V+32.
  memmove(pkt + V + 24, pkt + V + 5, 8);
  // The move above places the first 8 bytes directly before the rest, so the challenge is one run
  // from V + 24. With a length byte of 21 it ends at V + 44 and the method name starts at V + 45.
  char *scramble_data = reinterpret_cast<char *>(pkt + V + 24);
  unsigned int scramble_data_len;
  const char *scramble_plugin;
  if (h->server_capabilities & CAP_PLUGIN_AUTH) {
    scramble_data_len = static_cast<unsigned int>(scramble_len_byte);
    unsigned char *plugin_pos = pkt + V + 24 + scramble_data_len;
    // A length that reaches past the packet leaves no room for a method name; the login then
    // starts with an empty challenge and an empty name.
    if (plugin_pos >= end) {
      scramble_data_len = 0;
      scramble_plugin = "";
    } else {
      scramble_plugin = reinterpret_cast<char *>(plugin_pos);
      // The name must end inside the packet; the byte after the payload is 0.
    }
  } else {
    scramble_data_len = static_cast<unsigned int>(end - (pkt + V + 24));
    scramble_plugin = "nuvra_native_password";
  }

  // Capabilities.
  unsigned long flags = client_flag | h->options.client_flag | DEFAULT_CAPABILITIES;
  // One text with several statements produces several results, so the first capability needs the
  // second.
  if (flags & CAP_MULTI_STATEMENTS) flags |= CAP_MULTI_RESULTS;
  st_nuvra_options_extention *ext = h->options.extension;
  unsigned int ssl_mode = ext ? ext->ssl_mode : static_cast<unsigned int>(SSL_MODE_DISABLED);
  if (ssl_mode != SSL_MODE_DISABLED) flags |= CAP_TLS;
  if (db)
    flags |= CAP_CONNECT_WITH_DB;
  else
    flags &= ~CAP_CONNECT_WITH_DB;
  // Of these three, the ones the server does not offer are taken out. If it lacks compression
  // alone, the mask leaves just CAP_COMPRESS to clear, and the other requested flags stay.
  flags &= ~((CAP_COMPRESS | CAP_TLS | CAP_NEW_PROTOCOL) & ~h->server_capabilities);
  // A local socket does not leave the machine, so TLS is dropped there unless it is required. The
  // mode is changed too, because cli_establish_ssl decides by the mode and not by this flag.
  if (use_socket && ssl_mode <= SSL_MODE_PREFERRED) {
    flags &= ~CAP_TLS;
    if (ext) ext->ssl_mode = SSL_MODE_DISABLED;
  }
  h->client_flag = flags;

  // The challenge still lies in the packet buffer, which the next packets overwrite, so it is
  // copied before the TLS step. The test reads ext->ssl_mode again because the branch above may
  // have switched it off.
  if (scramble_data_len && ext && ext->ssl_mode != SSL_MODE_DISABLED) {
    scramble_copy.buf = static_cast<char *>(vq_malloc(scramble_data_len + 1, MYF(0)));
    if (!scramble_copy.buf) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return fail();
    }
    memcpy(scramble_copy.buf, scramble_data, scramble_data_len);
    scramble_copy.buf[scramble_data_len] = '\0';
    scramble_data = scramble_copy.buf;
  }
  // The method name also lives in the packet buffer.
  std::string plugin_name(scramble_plugin);

  if (cli_establish_ssl(h)) return fail();

  if (run_plugin_auth(h, scramble_data, scramble_data_len, plugin_name.c_str(), db))
    return fail();

  // Compression starts after the login; the packets exchanged up to here are uncompressed on both
  // sides.
  if (h->client_flag & CAP_COMPRESS) net->compress = true;

  // If h->db is still null, the login did not select the database and it needs a command of its
  // own.
  if (db && !h->db) {
    if (nuvra_select_db(h, db)) {
      if (h->net.last_errno == CR_SERVER_LOST)
        set_lost_connection_error(h, "Setting intital database", errno);
      return fail();
    }
  }

  if (h->options.init_commands) {
    bool reconnect = h->reconnect;
    // Reconnecting is switched off while these commands run, since a reconnect would enter this
    // function again and start the same list from the beginning.
    h->reconnect = false;
    NUVRA_STRING_LIST *cmds = h->options.init_commands;
    for (unsigned int i = 0; i < cmds->count; i++) {
      if (nuvra_real_query(h, cmds->strs[i], strlen(cmds->strs[i]))) return fail();
      int status;
      // A command can bring several results, and each must be read to its end before the next
      // command may go out. nuvra_next_result answers 0 for another result, a positive number for
      // an error and a negative one when none is left.
      do {
        if (h->fields) {
          NUVRA_RES *res = nuvra_use_result(h);
          if (!res) return fail();
          nuvra_free_result(res);
        }
        status = nuvra_next_result(h);
        if (status > 0) return fail();
      } while (status == 0);
    }
    h->reconnect = reconnect;
  }
  return h;
}

/* ------------------------------------------------------------------------ */

int nuvra_select_db(NUVRA *h, const char *db) {
  if (!h->methods) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return 1;
  }
  if (simple_command(h, COM_INIT_DB, reinterpret_cast<const unsigned char *>(db),
                     strlen(db), false))
    return 1;
  // The copy is made before the old name is freed, because db may be h->db itself. The handle
  // changes only after the server has accepted the database.
  char *copy = vq_strdup(db, MYF(0));
  if (!copy) {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return 1;
  }
  vq_free(h->db);
  h->db = copy;
  return 0;
}

bool nuvra_reconnect(NUVRA *h) {
  // Inside a transaction a new connection is refused, because the server rolls back the old one's
  // work and the remaining statements would silently run outside it. Clearing the mark lets the
  // next attempt through.
  if (!h->reconnect || (h->server_status & SRV_IN_TRANS) || !h->host_info) {
    h->server_status &= ~SRV_IN_TRANS;
    set_nuvra_error(h, CR_SERVER_GONE_ERROR, unknown_sqlstate);
    return true;
  }
  NUVRA tmp;
  if (!nuvra_init(&tmp)) {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return true;
  }
  nuvra_close_free_options(&tmp);
  // The two handles now share the same option memory, and just one may keep it: a failure gives
  // the record back to h and zeroes tmp's, a success zeroes h's before that handle is closed.
  tmp.options = h->options;
  tmp.options.vq_cnf_file = tmp.options.vq_cnf_group = nullptr;
  const char *csname = h->charset ? h->charset->csname : "latin1";
  if (!nuvra_real_connect(&tmp, h->host, h->user, h->passwd, h->db, h->port,
                          h->unix_socket, h->client_flag | CAP_REMEMBER_OPTIONS) ||
      nuvra_set_character_set(&tmp, csname)) {
    // The attempt may have replaced settings in the shared record.
    h->options = tmp.options;
    memset(&tmp.options, 0, sizeof(tmp.options));
    // The error is carried over in local copies, since nuvra_close releases tmp and may record an
    // error of its own on the way.
    unsigned int err = tmp.net.last_errno;
    char text[NUVRA_ERRMSG_SIZE];
    char state[NUVRA_SQLSTATE_LENGTH + 1];
    memcpy(text, tmp.net.last_error, sizeof(text));
    memcpy(state, tmp.net.sqlstate, sizeof(state));
    nuvra_close(&tmp);
    h->net.last_errno = err;
    memcpy(h->net.last_error, text, sizeof(text));
    memcpy(h->net.sqlstate, state, sizeof(state));
    return true;
  }
  // free_me and the statement list move to the new record. With free_me cleared, nuvra_close
  // empties the old handle but leaves its memory in place for the assignment below.
  tmp.free_me = h->free_me;
  tmp.reconnect = true;
  tmp.stmts = h->stmts;
  h->stmts = nullptr;
  memset(&h->options, 0, sizeof(h->options));
  h->free_me = false;
  nuvra_close(h);
  *h = tmp;
  // Pointers into the old record must follow the move.
  h->net.vio = tmp.net.vio;
  net_clear(&h->net, true);
  // No statement has run on the new connection yet, so the count gets the all-ones value instead
  // of a number from the old one.
  h->affected_rows = ~static_cast<my_ulonglong>(0);
  return false;
}
