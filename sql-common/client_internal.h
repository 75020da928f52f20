// Internal calls shared by the units of the client library (not part of the
// public interface in nuvra.h).
#ifndef SQL_COMMON_CLIENT_INTERNAL_H
#define SQL_COMMON_CLIENT_INTERNAL_H

#include <string>
#include <utility>
#include <vector>

#include "m_ctype.h"
#include "nuvra.h"

// Connection attributes: pairs in the order they were added; deleting one
// moves the most recently added pair into its place.
struct st_nuvra_conn_attrs {
  std::vector<std::pair<std::string, std::string>> pairs;
};

// The client's channel object handed to authentication methods.  The three
// operations must stay first: methods see it as a NUVRA_PLUGIN_VIO.
typedef struct st_nuvra_plugin_vio_ext {
  int (*read_packet)(struct st_plugin_vio *vio, unsigned char **buf);
  int (*write_packet)(struct st_plugin_vio *vio, const unsigned char *pkt,
                      int pkt_len);
  void (*info)(struct st_plugin_vio *vio, struct st_plugin_vio_info *info);
  NUVRA *nuvra;
  auth_plugin_t *plugin;
  const char *db;
  struct {
    unsigned char *pkt;
    unsigned int pkt_len;
  } cached_server_reply;
  int packets_read, packets_written;
  int nuvra_change_user;
  int last_read_packet_len;
} MCPVIO_EXT;

extern const NUVRA_METHODS client_methods;

// Error recording.
void set_nuvra_error(NUVRA *h, int code, const char *sqlstate);
void set_nuvra_extended_error(NUVRA *h, int code, const char *sqlstate,
                              const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void net_clear_error(NET *net);
// Records 2013 with the extended text "Lost connection ... at '<where>'".
void set_lost_connection_error(NUVRA *h, const char *where, int sys_errno);

// Ends the connection without sending anything (keeps errno).
void end_server(NUVRA *h);
void nuvra_close_free(NUVRA *h);
void nuvra_close_free_options(NUVRA *h);
void free_old_query(NUVRA *h);
void free_state_change_info(struct st_nuvra_extension *ext);

// Reading replies.  Return the packet length or NET_PACKET_ERROR.
unsigned long cli_safe_read(NUVRA *h, bool *is_data_packet);
unsigned long cli_safe_read_with_ok(NUVRA *h, bool parse_ok,
                                    bool *is_data_packet);
// Parses the OK (or OK-form end) packet at net.read_pos.  false on success,
// true with 2027 recorded when a field runs past the packet end.
bool read_ok_ex(NUVRA *h, unsigned long length);

// Sends the command through the handle's operations table.
bool simple_command(NUVRA *h, enum enum_server_command cmd,
                    const unsigned char *arg, size_t length, bool skip_check);

// Handshake response (first write of the authentication exchange).
bool send_client_reply_packet(MCPVIO_EXT *mpvio, const unsigned char *data,
                              int data_len);
int run_plugin_auth(NUVRA *h, char *data, unsigned int data_len,
                    const char *data_plugin, const char *db);

// The SHA-1 challenge-response token (20 bytes) for the native method.
void scramble(char *to, const char *message, const char *password);

// Built-in authentication methods.
extern auth_plugin_t native_password_client_plugin;
extern auth_plugin_t clear_password_client_plugin;
// Finds a built-in method by name; null when it is not one.
auth_plugin_t *find_builtin_auth_plugin(const char *name);

// Plug-in registry lifetime (library initialization and end).
int nuvra_client_plugin_init(void);
void nuvra_client_plugin_deinit(void);

extern const CHARSET_INFO *default_client_charset_info;

// Operating-system login name (at most 96 bytes) into name[97].
void read_user_name(char *name);

// The library version text and the connection attributes every connection
// carries.
extern const char *nuvra_client_version_text;

// Makes `dir` (when set: a handle's own directory option) the character-set
// definitions directory of this thread's look-ups for the scope; other
// threads keep theirs.
class CharsetDirScope {
 public:
  explicit CharsetDirScope(const char *dir) : saved_(vq_set_thread_charsets_dir(nullptr)) {
    vq_set_thread_charsets_dir(dir ? dir : saved_);
  }
  ~CharsetDirScope() { vq_set_thread_charsets_dir(saved_); }
  CharsetDirScope(const CharsetDirScope &) = delete;
  CharsetDirScope &operator=(const CharsetDirScope &) = delete;

 private:
  const char *saved_;
};

#endif  // SQL_COMMON_CLIENT_INTERNAL_H
