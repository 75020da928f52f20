// The login conversation: the handshake response, the channel given to
// authentication methods, the driver that follows a method switch, and the
// two simple built-in methods (native token and clear text).
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <mutex>

#include "auth/sha2_client_methods.h"
#include "auth/sha2_password.h"
#include "client_internal.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "violite.h"
#include "vq_getopt.h"
#include "vq_sys.h"

namespace {

// Writes `v` low byte first whatever the host byte order, so 0x00A1B2C3 becomes C3 B2 A1 00.
void store4(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Copies at most `max` bytes of `s` followed by a NUL; returns the end.
unsigned char *store_cstring(unsigned char *to, const char *s, size_t max) {
  // `to` needs room for max + 1 bytes. A longer string is cut at `max` without an error, and
  // strnlen keeps the scan from running past that point.
  size_t n = strnlen(s, max);
  memcpy(to, s, n);
  to[n] = '\0';
  return to + n + 1;
}

// The length goes in front instead of a NUL behind, so the bytes may themselves contain zeros.
// "ab" is stored as 02 61 62.
unsigned char *store_lenenc_string(unsigned char *to, const std::string &s) {
  to = net_store_length(to, s.size());
  memcpy(to, s.data(), s.size());
  return to + s.size();
}

// Clear text is an opt-in, either for the whole process or for one connection; other methods pass.
// run_plugin_auth asks this for the starting method and again for one the server switches to, so a
// server cannot talk the client into sending a readable password. The test is by name, so it also
// covers another plugin object registered under that name.
bool method_enabled(NUVRA *h, const auth_plugin_t *plugin) {
  if (strcmp(plugin->name, clear_password_client_plugin.name) != 0) return true;
  const st_nuvra_options_extention *ext = h->options.extension;
  return libnuvra_cleartext_plugin_enabled || (ext && ext->enable_cleartext_plugin);
}

void set_not_enabled_error(NUVRA *h, const char *name) {
  set_nuvra_extended_error(h, CR_AUTH_PLUGIN_CANNOT_LOAD, unknown_sqlstate,
                           ER_CLIENT(CR_AUTH_PLUGIN_CANNOT_LOAD), name,
                           "plugin not enabled");
}

}  // namespace

// Builds and sends the handshake response, which is the first packet the client writes. `data` is
// the first output of the method and travels inside this packet. The fields have no tags, so their
// order and the capability tests that include or skip them must match what the server expects.
// Returns true on failure, with the error set on the handle.
bool send_client_reply_packet(MCPVIO_EXT *mpvio, const unsigned char *data,
                              int data_len) {
  NUVRA *h = mpvio->nuvra;
  NET *net = &h->net;
  const st_nuvra_options_extention *ext = h->options.extension;
  bool send_attrs = (h->server_capabilities & CAP_CONNECT_ATTRS) != 0;
  // This count sizes the buffer and is also sent as the length of the attribute block, so it must
  // equal the encoded size of the pairs written below. A pair "a", "b" takes four bytes: 01 61 01
  // 62.
  size_t attrs_len = (send_attrs && ext) ? ext->connection_attributes_length : 0;
  if (data_len < 0) data_len = 0;

  // The vector starts zero-filled, and the fixed header relies on that for its filler bytes.
  std::vector<unsigned char> buff(33 + NUVRA_USERNAME_LENGTH + 9 + NUVRA_NAME_LEN +
                                  NUVRA_NAME_LEN + 9 + static_cast<size_t>(data_len) +
                                  attrs_len);
  unsigned char *end;
  // The newer header is 4 bytes of flags, 4 of packet size, 1 of character set and 23 of filler,
  // 32 in all. The older one has 2 bytes of flags and 3 of packet size, 5 in all.
  if (h->client_flag & CAP_NEW_PROTOCOL) {
    store4(buff.data(), static_cast<uint32_t>(h->client_flag));
    store4(buff.data() + 4, static_cast<uint32_t>(net->max_packet_size));
    buff[8] = static_cast<unsigned char>(h->charset->number);
    end = buff.data() + 32;  // 23 zero bytes follow the character set
  } else {
    buff[0] = static_cast<unsigned char>(h->client_flag);
    buff[1] = static_cast<unsigned char>(h->client_flag >> 8);
    buff[2] = static_cast<unsigned char>(net->max_packet_size);
    buff[3] = static_cast<unsigned char>(net->max_packet_size >> 8);
    buff[4] = static_cast<unsigned char>(net->max_packet_size >> 16);
    end = buff.data() + 5;
  }

  char login[NUVRA_USERNAME_LENGTH + 1];
  const char *user = h->user;
  // A null or empty user name falls back to the one read_user_name supplies.
  if (!user || !*user) {
    read_user_name(login);
    user = login;
  }
  end = store_cstring(end, user, NUVRA_USERNAME_LENGTH);

  if (data_len) {
    // A server without length-encoded authentication data gets a single length byte. Values above
    // 250 are refused there, because a length-encoded integer gives those first bytes another
    // meaning. A 20-byte token is announced as 0x14 in both forms.
    if (h->server_capabilities & CAP_LENENC_AUTH_DATA) {
      end = net_store_length(end, static_cast<uint64_t>(data_len));
    } else {
      if (data_len > 250) {
        set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
        return true;
      }
      *end++ = static_cast<unsigned char>(data_len);
    }
    memcpy(end, data, static_cast<size_t>(data_len));
    end += data_len;
  } else {
    *end++ = 0;
  }

  // The handle keeps its own copy of the database name sent. The old h->db is freed before the
  // copy is made, so mpvio->db must not point to it.
  if (mpvio->db && (h->server_capabilities & CAP_CONNECT_WITH_DB)) {
    end = store_cstring(end, mpvio->db, NUVRA_NAME_LEN);
    vq_free(h->db);
    h->db = vq_strdup(mpvio->db, MYF(0));
    if (!h->db) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return true;
    }
  }

  if (h->server_capabilities & CAP_PLUGIN_AUTH)
    end = store_cstring(end, mpvio->plugin->name, NUVRA_NAME_LEN);

  // Once the server announces attributes the block must be present, so a connection without any
  // still sends a zero length.
  if (send_attrs) {
    end = net_store_length(end, attrs_len);
    if (ext && ext->connection_attributes) {
      for (const auto &p : ext->connection_attributes->pairs) {
        end = store_lenenc_string(end, p.first);
        end = store_lenenc_string(end, p.second);
      }
    }
  }

  // The flush is needed because vq_net_write may leave the bytes in the output buffer while the
  // server waits for them.
  bool failed = vq_net_write(net, buff.data(), static_cast<size_t>(end - buff.data())) ||
                net_flush(net);
  // The buffer held the authentication data.
  explicit_bzero(buff.data(), buff.size());
  if (failed) {
    set_lost_connection_error(h, "sending authentication information", errno);
    return true;
  }
  return false;
}

/* ------------------------------------------------------------------------ */
/* The channel                                                              */
/* ------------------------------------------------------------------------ */

static int client_mpvio_write_packet(struct st_plugin_vio *mpv,
                                     const unsigned char *pkt, int pkt_len) {
  // The channel is passed around as st_plugin_vio and cast back here, so MCPVIO_EXT must begin
  // with the same members in the same order.
  MCPVIO_EXT *mpvio = reinterpret_cast<MCPVIO_EXT *>(mpv);
  NUVRA *h = mpvio->nuvra;
  bool res;
  // The first write of a conversation becomes the payload of the handshake response; later ones go
  // out as bare packets. Methods need not know which case applies, so the same method works both
  // as the starting one and after a switch.
  if (mpvio->packets_written == 0) {
    if (mpvio->nuvra_change_user) {
      // Changing the user of an open connection is not offered by this
      // client; the conversation cannot start.
      set_nuvra_error(h, CR_NOT_IMPLEMENTED, unknown_sqlstate);
      res = true;
    } else {
      res = send_client_reply_packet(mpvio, pkt, pkt_len);
    }
  } else {
    NET *net = &h->net;
    res = vq_net_write(net, pkt, pkt_len > 0 ? static_cast<size_t>(pkt_len) : 0) ||
          net_flush(net);
    if (res) set_lost_connection_error(h, "sending authentication information", errno);
  }
  // Counted even when the write failed, so a further write never builds a second handshake
  // response.
  mpvio->packets_written++;
  return res ? 1 : 0;
}

// Gives a method its next packet, or -1 on an error or a switch request. `*buf` points into a
// buffer that the next network read reuses, so a method must copy what it wants to keep.
static int client_mpvio_read_packet(struct st_plugin_vio *mpv, unsigned char **buf) {
  MCPVIO_EXT *mpvio = reinterpret_cast<MCPVIO_EXT *>(mpv);
  NUVRA *h = mpvio->nuvra;
  // Data that came with the greeting or with a switch request is handed out first, and once only.
  // Clearing the pointer sends the following read to the network.
  if (mpvio->cached_server_reply.pkt) {
    *buf = mpvio->cached_server_reply.pkt;
    mpvio->cached_server_reply.pkt = nullptr;
    mpvio->packets_read++;
    return static_cast<int>(mpvio->cached_server_reply.pkt_len);
  }
  // Reached when no greeting data was kept for this method, for instance because it was meant for
  // another one. An empty handshake response gets the server to answer, often with a switch
  // request.
  if (mpvio->packets_read == 0) {
    // The server waits for the client to speak first.
    if (client_mpvio_write_packet(mpv, nullptr, 0)) return -1;
  }
  unsigned long len = static_cast<unsigned long>(
      static_cast<unsigned int>(h->methods->read_change_user_result(h)));
  // Both sides are narrowed to unsigned int so that the comparison also holds where unsigned long
  // is 64 bits wide.
  if (len == static_cast<unsigned int>(NET_PACKET_ERROR)) {
    mpvio->last_read_packet_len = -1;
    return -1;
  }
  // Stored before the switch test because run_plugin_auth needs the length to parse the switch
  // request after the method has given up.
  mpvio->last_read_packet_len = static_cast<int>(len);
  *buf = h->net.read_pos;
  if (**buf == 0xFE) return -1;  // switch request: the driver handles it
  int pkt_len = static_cast<int>(len);
  // A leading 0x01 marks data for the method and is removed. A packet 01 03 arrives as length 1
  // with `*buf` at 03, the form caching_sha2_password_auth_client tests for. net.read_pos is left
  // alone, so the driver still sees the marker.
  if (pkt_len && **buf == 0x01) {
    (*buf)++;
    pkt_len--;
  }
  mpvio->packets_read++;
  return pkt_len;
}

static void client_mpvio_info(struct st_plugin_vio *mpv, struct st_plugin_vio_info *info) {
  MCPVIO_EXT *mpvio = reinterpret_cast<MCPVIO_EXT *>(mpv);
  // With no connection or an unlisted type the caller gets an all-zero structure.
  memset(info, 0, sizeof(*info));
  Vio *vio = mpvio->nuvra->net.vio;
  if (!vio) return;
  switch (vio->type) {
    case VIO_TYPE_SOCKET:
      info->protocol = NUVRA_VIO_SOCKET;
      info->socket = vio_fd(vio);
      return;
    case VIO_TYPE_TCPIP:
      info->protocol = NUVRA_VIO_TCP;
      info->socket = vio_fd(vio);
      return;
    // The TLS type hides the transport underneath, so the address family of the socket tells a
    // Unix socket from TCP.
    case VIO_TYPE_SSL: {
      struct sockaddr_storage addr;
      socklen_t len = sizeof(addr);
      if (getsockname(vio_fd(vio), reinterpret_cast<struct sockaddr *>(&addr), &len))
        return;
      info->protocol = addr.ss_family == AF_UNIX ? NUVRA_VIO_SOCKET : NUVRA_VIO_TCP;
      info->socket = vio_fd(vio);
      return;
    }
    default:
      return;
  }
}

/* ------------------------------------------------------------------------ */
/* The driver                                                               */
/* ------------------------------------------------------------------------ */

int run_plugin_auth(NUVRA *h, char *data, unsigned int data_len,
                    const char *data_plugin, const char *db) {
  // Runs the starting method, follows at most one switch request and returns 0 only if the last
  // packet is an OK packet. `data` is the method data from the greeting and `data_plugin` the
  // method it was made for; a null `data_plugin` marks a change of user.
  const st_nuvra_options_extention *ext = h->options.extension;
  auth_plugin_t *auth_plugin;
  if (ext && ext->default_auth && (h->server_capabilities & CAP_PLUGIN_AUTH)) {
    auth_plugin = reinterpret_cast<auth_plugin_t *>(nuvra_client_find_plugin(
        h, ext->default_auth, NUVRA_CLIENT_AUTHENTICATION_PLUGIN));
    if (!auth_plugin) return 1;
  } else {
    auth_plugin = &native_password_client_plugin;
  }
  // Checked before the method runs, since its first write could already carry the password.
  if (!method_enabled(h, auth_plugin)) {
    set_not_enabled_error(h, auth_plugin->name);
    return 1;
  }
  // Later steps fill in a general error only where last_errno is zero, so a leftover value would
  // hide the reason for this failure.
  h->net.last_errno = 0;

  // A nonce made for one method is useless to another. Dropping it makes the first read go to the
  // server.
  if (data_plugin && strcmp(data_plugin, auth_plugin->name) != 0) {
    data = nullptr;
    data_len = 0;
  }

  MCPVIO_EXT mpvio;
  // Zeroing also starts both packet counters at 0, which the channel functions use to recognise
  // the first write and the first read.
  memset(&mpvio, 0, sizeof(mpvio));
  mpvio.read_packet = client_mpvio_read_packet;
  mpvio.write_packet = client_mpvio_write_packet;
  mpvio.info = client_mpvio_info;
  mpvio.nuvra = h;
  mpvio.cached_server_reply.pkt = reinterpret_cast<unsigned char *>(data);
  mpvio.cached_server_reply.pkt_len = data_len;
  mpvio.nuvra_change_user = data_plugin == nullptr;
  mpvio.db = db;
  mpvio.plugin = auth_plugin;

  // A positive result is itself an error code. For zero, an error that the method or channel has
  // already set is kept, as it says more than the general one.
  auto record = [h](int r) {
    if (r > 0)
      set_nuvra_error(h, r, unknown_sqlstate);
    else if (!h->net.last_errno)
      set_nuvra_error(h, CR_UNKNOWN_ERROR, unknown_sqlstate);
  };
  // Must be tested before read_pos is touched, because a lost connection can leave the handle
  // without a buffer.
  auto channel_ok = [h]() { return h->net.vio && h->net.buff; };

  int res = auth_plugin->authenticate_user(reinterpret_cast<NUVRA_PLUGIN_VIO *>(&mpvio), h);
  // A method that stopped because a switch request arrived also reports failure, so the 0xFE byte
  // is what lets the login go on.
  if (res >= 0 &&
      (!channel_ok() || (h->net.read_pos[0] != 0x00 && h->net.read_pos[0] != 0xFE))) {
    record(res);
    return 1;
  }

  unsigned long pkt_length;
  // AUTH_OK means the method has said all it had to say and the server's verdict is still unread.
  // Otherwise the packet to judge is the one the channel read last.
  if (res == AUTH_OK) {
    pkt_length = static_cast<unsigned int>(h->methods->read_change_user_result(h));
    if (pkt_length == static_cast<unsigned int>(NET_PACKET_ERROR)) {
      if (h->net.last_errno == CR_SERVER_LOST)
        set_lost_connection_error(h, "reading authorization packet", errno);
      return 1;
    }
  } else {
    if (mpvio.last_read_packet_len < 0 || !channel_ok()) {
      if (!h->net.last_errno) record(0);
      return 1;
    }
    pkt_length = static_cast<unsigned long>(mpvio.last_read_packet_len);
  }

  if (h->net.read_pos[0] == 0xFE) {
    // A 0xFE on its own names no method.
    if (pkt_length < 2) {
      set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
      return 1;
    }
    // Copy the name: the packet buffer is reused by the next read.
    const char *name_start = reinterpret_cast<const char *>(h->net.read_pos + 1);
    // The layout is 0xFE, name, NUL, data. For "sha256_password" with a 21-byte nonce the packet
    // has 38 bytes: name_len is 15, the data starts at offset 17 and its length is 38 - 15 - 2 =
    // 21, just what read_nonce demands.
    size_t name_len = strnlen(name_start, pkt_length - 1);
    std::string name(name_start, name_len);
    if (name_len + 2 <= pkt_length) {
      mpvio.cached_server_reply.pkt = h->net.read_pos + 1 + name_len + 1;
      mpvio.cached_server_reply.pkt_len =
          static_cast<unsigned int>(pkt_length - name_len - 2);
    } else {
      // The name ran to the end of the packet without a NUL. The pointer stays non-null so that
      // the next method reads an empty packet instead of waiting on the network.
      mpvio.cached_server_reply.pkt = h->net.read_pos + 1 + name_len;
      mpvio.cached_server_reply.pkt_len = 0;
    }
    auth_plugin = reinterpret_cast<auth_plugin_t *>(
        nuvra_client_find_plugin(h, name.c_str(), NUVRA_CLIENT_AUTHENTICATION_PLUGIN));
    if (!auth_plugin) return 1;
    if (!method_enabled(h, auth_plugin)) {
      set_not_enabled_error(h, auth_plugin->name);
      return 1;
    }
    // The cached data still lies in the network buffer, so the new method has to take it before
    // any other read.
    mpvio.plugin = auth_plugin;
    res = auth_plugin->authenticate_user(reinterpret_cast<NUVRA_PLUGIN_VIO *>(&mpvio), h);
    if (res >= 0) {
      record(res);
      return 1;
    }
    if (res == AUTH_OK) {
      pkt_length = static_cast<unsigned int>(h->methods->read_change_user_result(h));
      if (pkt_length == static_cast<unsigned int>(NET_PACKET_ERROR)) {
        if (h->net.last_errno == CR_SERVER_LOST)
          set_lost_connection_error(h, "reading final connect information", errno);
        return 1;
      }
    } else if (!channel_ok()) {
      record(0);
      return 1;
    }
  }
  // A second switch request is not followed; its 0xFE ends here as a failed login.
  if (h->net.read_pos[0] == 0x00) return 0;
  // A login that ends in neither OK nor an error packet must not leave the
  // caller without a reason.
  if (!h->net.last_errno) set_nuvra_error(h, CR_SERVER_HANDSHAKE_ERR, unknown_sqlstate);
  return 1;
}

/* ------------------------------------------------------------------------ */
/* Built-in methods                                                         */
/* ------------------------------------------------------------------------ */

static int native_password_auth_client(NUVRA_PLUGIN_VIO *vio, NUVRA *h) {
  // Answers the server's nonce with a token computed from it and the password, so the password
  // itself is not sent.
  MCPVIO_EXT *mpvio = reinterpret_cast<MCPVIO_EXT *>(vio);
  if (!mpvio->nuvra_change_user) {
    unsigned char *pkt;
    int pkt_len = vio->read_packet(vio, &pkt);
    if (pkt_len < 0) return AUTH_ERROR;
    // The packet is 20 nonce bytes plus one more. The positive code returned for another length is
    // what the driver records as the error.
    if (pkt_len != NUVRA_SCRAMBLE_LENGTH + 1) return CR_SERVER_HANDSHAKE_ERR;
    memcpy(h->scramble, pkt, NUVRA_SCRAMBLE_LENGTH);
    h->scramble[NUVRA_SCRAMBLE_LENGTH] = '\0';
  }
  if (h->passwd && h->passwd[0]) {
    char token[NUVRA_SCRAMBLE_LENGTH];
    scramble(token, h->scramble, h->passwd);
    int r = vio->write_packet(vio, reinterpret_cast<unsigned char *>(token),
                              NUVRA_SCRAMBLE_LENGTH);
    explicit_bzero(token, sizeof(token));
    if (r) return AUTH_ERROR;
  } else if (vio->write_packet(vio, nullptr, 0)) {
    return AUTH_ERROR;
  }
  return AUTH_OK;
}

static int clear_password_auth_client(NUVRA_PLUGIN_VIO *vio, NUVRA *h) {
  const char *pw = h->passwd ? h->passwd : "";
  // The zero byte is sent too: "abc" gives 4 bytes and an empty password 1. Nothing is read first,
  // so as the starting method this puts the password into the handshake response.
  int len = static_cast<int>(strlen(pw)) + 1;
  if (vio->write_packet(vio, reinterpret_cast<const unsigned char *>(pw), len))
    return AUTH_ERROR;
  return AUTH_OK;
}

// The name is part of the protocol: it goes out in the handshake response and is compared with the
// one the server sends. This is the starting method when no default is configured or the server
// lacks plugin support.
auth_plugin_t native_password_client_plugin = {
    NUVRA_CLIENT_AUTHENTICATION_PLUGIN,
    NUVRA_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION,
    "nuvra_native_password",
    "Selvane Inc",
    "Native Nuvra authentication",
    {1, 0, 0},
    "GPL",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    native_password_auth_client};

// method_enabled looks for this name, so changing it here moves the opt-in check along with it.
auth_plugin_t clear_password_client_plugin = {
    NUVRA_CLIENT_AUTHENTICATION_PLUGIN,
    NUVRA_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION,
    "nuvra_clear_password",
    "Selvane Inc",
    "Clear password authentication plugin",
    {0, 1, 0},
    "GPL",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    clear_password_auth_client};

/* ------------------------------------------------------------------------ */
/* SHA-256 methods                                                          */
/* ------------------------------------------------------------------------ */

namespace {

// One-byte messages. The client sends the first three, the two key requests differing by method;
// the last two are the server's answers to a caching_sha2 token.
constexpr unsigned char kEmptyPassword = 0x00;
constexpr unsigned char kSha256KeyRequest = 0x01;
constexpr unsigned char kCachingKeyRequest = 0x02;
constexpr unsigned char kFastAuthSuccess = 0x03;
constexpr unsigned char kPerformFullAuth = 0x04;

// The process-wide key read from a key file, with the path it came from:
// a connection that names another file (or none) must not be given a key
// that belongs to some other server.  Keys replaced by a later file stay
// alive (a method may still hold one) until the registry shuts down.
std::mutex g_public_key_mutex;
// Owned here and accessed under the mutex. rsa_init lends it out, and borrowers must not free it.
EVP_PKEY *g_public_key = nullptr;
std::string *g_public_key_path = nullptr;
std::vector<EVP_PKEY *> *g_retired_keys = nullptr;

bool is_rsa_key(EVP_PKEY *key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

const char *password_of(NUVRA *h) { return h->passwd ? h->passwd : ""; }

// The 20-byte nonce: one packet of exactly 21 bytes ending in a zero byte.
// It is copied out because the next read reuses the packet buffer.
bool read_nonce(NUVRA_PLUGIN_VIO *vio, unsigned char *nonce) {
  unsigned char *pkt;
  int len = vio->read_packet(vio, &pkt);
  // The length is tested first because `pkt` may be unset after a failed read.
  if (len != NUVRA_SCRAMBLE_LENGTH + 1 || pkt[NUVRA_SCRAMBLE_LENGTH] != 0) return false;
  memcpy(nonce, pkt, NUVRA_SCRAMBLE_LENGTH);
  return true;
}

int write_byte(NUVRA_PLUGIN_VIO *vio, unsigned char b) { return vio->write_packet(vio, &b, 1); }

// The password with its zero byte, for a channel nobody else can read.
int write_clear_password(NUVRA_PLUGIN_VIO *vio, NUVRA *h) {
  const char *pw = password_of(h);
  return vio->write_packet(vio, reinterpret_cast<const unsigned char *>(pw),
                           static_cast<int>(strlen(pw)) + 1);
}

// Asks the server for its public key with `request` and parses the reply.
// Null when the reply is missing or is not a PEM RSA public key.
EVP_PKEY *request_server_key(NUVRA_PLUGIN_VIO *vio, unsigned char request) {
  if (write_byte(vio, request)) return nullptr;
  unsigned char *pkt;
  int len = vio->read_packet(vio, &pkt);
  if (len <= 0) return nullptr;
  // The BIO reads straight from the packet buffer without copying, so parsing has to finish before
  // the next read.
  BIO *bio = BIO_new_mem_buf(pkt, len);
  EVP_PKEY *key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!is_rsa_key(key)) {
    EVP_PKEY_free(key);
    // OpenSSL keeps errors in a per-thread queue; left there, they could be taken for a failure of
    // a later TLS call.
    ERR_clear_error();
    return nullptr;
  }
  // The caller owns this key and must free it.
  return key;
}

// Masks the password (with its zero byte) with the nonce, encrypts it with
// `key` under OAEP padding and writes the ciphertext.  The plain bytes
// never leave this function.
bool send_encrypted_password(NUVRA_PLUGIN_VIO *vio, NUVRA *h, const unsigned char *nonce,
                             EVP_PKEY *key) {
  const char *pw = password_of(h);
  size_t pw_len = strlen(pw);
  size_t n = pw_len + 1;
  if (n > static_cast<size_t>(kMaxPasswordWithZero)) return false;
  int cipher_len = EVP_PKEY_get_size(key);
  // OAEP with its default SHA-1 digest takes 42 bytes of the block, so n may be at most cipher_len
  // - 42. A 2048-bit key has 256-byte blocks and room for 214 bytes, a password of 213 plus its
  // zero.
  if (cipher_len <= 0 || cipher_len > kMaxCipherLength ||
      n + 41 >= static_cast<size_t>(cipher_len))
    return false;

  char plain[kMaxPasswordWithZero];
  memcpy(plain, pw, n);
  // pw_len leaves out the zero byte, yet xor_string masks it as well: for "abc" bytes 0 to 3
  // change, and byte 3 becomes nonce[3].
  xor_string(plain, static_cast<int>(pw_len), reinterpret_cast<const char *>(nonce),
             NUVRA_SCRAMBLE_LENGTH);
  unsigned char cipher[kMaxCipherLength];
  size_t out_len = sizeof(cipher);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, cipher, &out_len,
                             reinterpret_cast<const unsigned char *>(plain), n) == 1;
  EVP_PKEY_CTX_free(ctx);
  explicit_bzero(plain, sizeof(plain));
  if (!ok) {
    ERR_clear_error();
    return false;
  }
  return vio->write_packet(vio, cipher, static_cast<int>(out_len)) == 0;
}

void set_method_error(NUVRA *h, const char *method, const char *reason) {
  set_nuvra_extended_error(h, CR_AUTH_PLUGIN_ERR, unknown_sqlstate,
                           ER_CLIENT(CR_AUTH_PLUGIN_ERR), method, reason);
}

// A key from the server comes over a channel that nothing authenticates:
// whoever answers in the server's place could hand over a key of its own
// and read the password.  It is asked for only when the settings allow it.
bool may_ask_server_key(NUVRA *h) {
  // Without extended options the answer is no.
  const st_nuvra_options_extention *ext = h->options.extension;
  return ext && ext->get_server_public_key;
}

// The full-authentication step both methods end with on a channel that is
// not secure: the key from the file, else (when allowed) from the server.
int send_password_with_key(NUVRA_PLUGIN_VIO *vio, NUVRA *h, const unsigned char *nonce,
                           EVP_PKEY *file_key, const char *method, unsigned char request) {
  // Kept apart from `key` so that only a fetched key is freed; a file key belongs to the
  // process-wide cache. Freeing null does nothing.
  EVP_PKEY *server_key = nullptr;
  EVP_PKEY *key = file_key;
  if (!key) {
    if (!may_ask_server_key(h)) {
      set_method_error(h, method, "Authentication requires secure connection.");
      return AUTH_ERROR;
    }
    server_key = request_server_key(vio, request);
    if (!server_key) return AUTH_ERROR;
    key = server_key;
  }
  bool sent = send_encrypted_password(vio, h, nonce, key);
  // A key from the server serves this one exchange only.
  EVP_PKEY_free(server_key);
  return sent ? AUTH_OK : AUTH_ERROR;
}

int sha256_password_init(char *, size_t, int, va_list) { return 0; }

// Frees the current key and the retired ones, so no connection may still be using a key from
// rsa_init. The pointers are reset, which lets a later rsa_init load afresh.
int sha256_password_deinit(void) {
  std::lock_guard<std::mutex> guard(g_public_key_mutex);
  EVP_PKEY_free(g_public_key);
  g_public_key = nullptr;
  delete g_public_key_path;
  g_public_key_path = nullptr;
  if (g_retired_keys) {
    for (EVP_PKEY *k : *g_retired_keys) EVP_PKEY_free(k);
    delete g_retired_keys;
    g_retired_keys = nullptr;
  }
  return 0;
}

int caching_sha2_password_init(char *, size_t, int, va_list) { return 0; }
// Nothing to free here: the keys this method borrows are released by sha256_password_deinit.
int caching_sha2_password_deinit(void) { return 0; }

}  // namespace

void xor_string(char *to, int to_len, const char *pattern, int pattern_len) {
  // The bound is inclusive, so to_len + 1 bytes change and `to` must hold that many. The pattern
  // repeats: with 20 bytes, position 20 uses pattern[0] again.
  for (int i = 0; i <= to_len; i++) to[i] = static_cast<char>(to[i] ^ pattern[i % pattern_len]);
}

// Returns a borrowed key, or null when no path is set or the file cannot be opened or holds no RSA
// key. The cache goes by path alone, so a file changed under the same path is not read again while
// its key is current.
EVP_PKEY *rsa_init(NUVRA *h) {
  const st_nuvra_options_extention *ext = h->options.extension;
  const char *path = ext ? ext->server_public_key_path : nullptr;
  if (!path || !*path) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_public_key_mutex);
    if (g_public_key && g_public_key_path && *g_public_key_path == path) return g_public_key;
  }
  FILE *f = fopen(path, "r");
  if (!f) {
    vq_message_local(WARNING_LEVEL, "Can't locate server public key '%s'", path);
    return nullptr;
  }
  // The lock was released while the file was opened, so two threads may load the same path. The
  // later one then retires the earlier key, which stays valid for whoever holds it.
  std::lock_guard<std::mutex> guard(g_public_key_mutex);
  EVP_PKEY *key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!is_rsa_key(key)) {
    EVP_PKEY_free(key);
    ERR_clear_error();
    vq_message_local(WARNING_LEVEL, "Public key is not in PEM format: '%s'", path);
    return nullptr;
  }
  if (g_public_key) {
    if (!g_retired_keys) g_retired_keys = new std::vector<EVP_PKEY *>;
    g_retired_keys->push_back(g_public_key);
  }
  g_public_key = key;
  if (!g_public_key_path) g_public_key_path = new std::string;
  *g_public_key_path = path;
  return key;
}

int sha256_password_auth_client(NUVRA_PLUGIN_VIO *vio, NUVRA *h) {
  unsigned char nonce[NUVRA_SCRAMBLE_LENGTH];
  if (!read_nonce(vio, nonce)) return AUTH_ERROR;
  // Only TLS counts as secure for this method; a Unix socket still takes the key route. The key
  // file is not touched under TLS.
  bool secure = nuvra_get_ssl_cipher(h) != nullptr;
  EVP_PKEY *file_key = secure ? nullptr : rsa_init(h);
  if (!*password_of(h))
    return write_byte(vio, kEmptyPassword) ? AUTH_ERROR : AUTH_OK;
  if (secure) return write_clear_password(vio, h) ? AUTH_ERROR : AUTH_OK;
  return send_password_with_key(vio, h, nonce, file_key, sha256_password_client_plugin.name,
                                kSha256KeyRequest);
}

// Tries a hashed token first, which can succeed without the password being sent. Only if the
// server asks for full authentication does the password follow, in clear on a secure channel and
// encrypted otherwise.
int caching_sha2_password_auth_client(NUVRA_PLUGIN_VIO *vio, NUVRA *h) {
  unsigned char nonce[NUVRA_SCRAMBLE_LENGTH];
  if (!read_nonce(vio, nonce)) return AUTH_ERROR;
  NUVRA_PLUGIN_VIO_INFO info;
  vio->info(vio, &info);
  // Unlike sha256_password_auth_client, this accepts local transports as secure even without TLS.
  bool secure = info.protocol == NUVRA_VIO_SOCKET || info.protocol == NUVRA_VIO_MEMORY ||
                nuvra_get_ssl_cipher(h) != nullptr;
  const char *pw = password_of(h);
  if (!*pw) return write_byte(vio, kEmptyPassword) ? AUTH_ERROR : AUTH_OK;

  char token[sha2_password::CACHING_SHA2_DIGEST_LENGTH];
  if (generate_sha256_scramble(token, sizeof(token), pw, strlen(pw),
                               reinterpret_cast<const char *>(nonce), sizeof(nonce))) {
    set_method_error(h, caching_sha2_password_client_plugin.name,
                     "Failed to generate scramble");
    return AUTH_ERROR;
  }
  int r = vio->write_packet(vio, reinterpret_cast<unsigned char *>(token), sizeof(token));
  explicit_bzero(token, sizeof(token));
  if (r) return AUTH_ERROR;

  unsigned char *pkt;
  int len = vio->read_packet(vio, &pkt);
  // Success here covers the token only; the driver still reads the server's final packet. Any
  // reply other than the two known bytes ends the method.
  if (len == 1 && pkt[0] == kFastAuthSuccess) return AUTH_OK;
  if (len != 1 || pkt[0] != kPerformFullAuth) return AUTH_ERROR;

  if (secure) return write_clear_password(vio, h) ? AUTH_ERROR : AUTH_OK;
  return send_password_with_key(vio, h, nonce, rsa_init(h),
                                caching_sha2_password_client_plugin.name, kCachingKeyRequest);
}

// Its deinit entry also releases keys loaded on behalf of caching_sha2_password, since both
// methods share one cache.
auth_plugin_t sha256_password_client_plugin = {
    NUVRA_CLIENT_AUTHENTICATION_PLUGIN,
    NUVRA_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION,
    "sha256_password",
    "Selvane Inc",
    "SHA256 based authentication with salt",
    {1, 0, 0},
    "GPL",
    nullptr,
    sha256_password_init,
    sha256_password_deinit,
    nullptr,
    sha256_password_auth_client};

auth_plugin_t caching_sha2_password_client_plugin = {
    NUVRA_CLIENT_AUTHENTICATION_PLUGIN,
    NUVRA_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION,
    "caching_sha2_password",
    "Selvane Inc",
    "SHA2 based authentication with salt",
    {1, 0, 0},
    "GPL",
    nullptr,
    caching_sha2_password_init,
    caching_sha2_password_deinit,
    nullptr,
    caching_sha2_password_auth_client};
