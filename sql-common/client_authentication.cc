// The login conversation: the handshake response, the channel given to
// authentication methods, the driver that follows a method switch, and the
// two simple built-in methods (native token and clear text).
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "client_internal.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "violite.h"
#include "vq_sys.h"

namespace {

void store4(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Copies at most `max` bytes of `s` followed by a NUL; returns the end.
unsigned char *store_cstring(unsigned char *to, const char *s, size_t max) {
  size_t n = strnlen(s, max);
  memcpy(to, s, n);
  to[n] = '\0';
  return to + n + 1;
}

unsigned char *store_lenenc_string(unsigned char *to, const std::string &s) {
  to = net_store_length(to, s.size());
  memcpy(to, s.data(), s.size());
  return to + s.size();
}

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

bool send_client_reply_packet(MCPVIO_EXT *mpvio, const unsigned char *data,
                              int data_len) {
  NUVRA *h = mpvio->nuvra;
  NET *net = &h->net;
  const st_nuvra_options_extention *ext = h->options.extension;
  bool send_attrs = (h->server_capabilities & CAP_CONNECT_ATTRS) != 0;
  size_t attrs_len = (send_attrs && ext) ? ext->connection_attributes_length : 0;
  if (data_len < 0) data_len = 0;

  std::vector<unsigned char> buff(33 + NUVRA_USERNAME_LENGTH + 9 + NUVRA_NAME_LEN +
                                  NUVRA_NAME_LEN + 9 + static_cast<size_t>(data_len) +
                                  attrs_len);
  unsigned char *end;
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
  if (!user || !*user) {
    read_user_name(login);
    user = login;
  }
  end = store_cstring(end, user, NUVRA_USERNAME_LENGTH);

  if (data_len) {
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

  if (send_attrs) {
    end = net_store_length(end, attrs_len);
    if (ext && ext->connection_attributes) {
      for (const auto &p : ext->connection_attributes->pairs) {
        end = store_lenenc_string(end, p.first);
        end = store_lenenc_string(end, p.second);
      }
    }
  }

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
  MCPVIO_EXT *mpvio = reinterpret_cast<MCPVIO_EXT *>(mpv);
  NUVRA *h = mpvio->nuvra;
  bool res;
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
  mpvio->packets_written++;
  return res ? 1 : 0;
}

static int client_mpvio_read_packet(struct st_plugin_vio *mpv, unsigned char **buf) {
  MCPVIO_EXT *mpvio = reinterpret_cast<MCPVIO_EXT *>(mpv);
  NUVRA *h = mpvio->nuvra;
  if (mpvio->cached_server_reply.pkt) {
    *buf = mpvio->cached_server_reply.pkt;
    mpvio->cached_server_reply.pkt = nullptr;
    mpvio->packets_read++;
    return static_cast<int>(mpvio->cached_server_reply.pkt_len);
  }
  if (mpvio->packets_read == 0) {
    // The server waits for the client to speak first.
    if (client_mpvio_write_packet(mpv, nullptr, 0)) return -1;
  }
  unsigned long len = static_cast<unsigned long>(
      static_cast<unsigned int>(h->methods->read_change_user_result(h)));
  if (len == static_cast<unsigned int>(NET_PACKET_ERROR)) {
    mpvio->last_read_packet_len = -1;
    return -1;
  }
  mpvio->last_read_packet_len = static_cast<int>(len);
  *buf = h->net.read_pos;
  if (**buf == 0xFE) return -1;  // switch request: the driver handles it
  int pkt_len = static_cast<int>(len);
  if (pkt_len && **buf == 0x01) {
    (*buf)++;
    pkt_len--;
  }
  mpvio->packets_read++;
  return pkt_len;
}

static void client_mpvio_info(struct st_plugin_vio *mpv, struct st_plugin_vio_info *info) {
  MCPVIO_EXT *mpvio = reinterpret_cast<MCPVIO_EXT *>(mpv);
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
  const st_nuvra_options_extention *ext = h->options.extension;
  auth_plugin_t *auth_plugin;
  if (ext && ext->default_auth && (h->server_capabilities & CAP_PLUGIN_AUTH)) {
    auth_plugin = reinterpret_cast<auth_plugin_t *>(nuvra_client_find_plugin(
        h, ext->default_auth, NUVRA_CLIENT_AUTHENTICATION_PLUGIN));
    if (!auth_plugin) return 1;
  } else {
    auth_plugin = &native_password_client_plugin;
  }
  if (!method_enabled(h, auth_plugin)) {
    set_not_enabled_error(h, auth_plugin->name);
    return 1;
  }
  h->net.last_errno = 0;

  if (data_plugin && strcmp(data_plugin, auth_plugin->name) != 0) {
    data = nullptr;
    data_len = 0;
  }

  MCPVIO_EXT mpvio;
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

  auto record = [h](int r) {
    if (r > 0)
      set_nuvra_error(h, r, unknown_sqlstate);
    else if (!h->net.last_errno)
      set_nuvra_error(h, CR_UNKNOWN_ERROR, unknown_sqlstate);
  };
  auto channel_ok = [h]() { return h->net.vio && h->net.buff; };

  int res = auth_plugin->authenticate_user(reinterpret_cast<NUVRA_PLUGIN_VIO *>(&mpvio), h);
  if (res >= 0 &&
      (!channel_ok() || (h->net.read_pos[0] != 0x00 && h->net.read_pos[0] != 0xFE))) {
    record(res);
    return 1;
  }

  unsigned long pkt_length;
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
    if (pkt_length < 2) {
      set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
      return 1;
    }
    // Copy the name: the packet buffer is reused by the next read.
    const char *name_start = reinterpret_cast<const char *>(h->net.read_pos + 1);
    size_t name_len = strnlen(name_start, pkt_length - 1);
    std::string name(name_start, name_len);
    if (name_len + 2 <= pkt_length) {
      mpvio.cached_server_reply.pkt = h->net.read_pos + 1 + name_len + 1;
      mpvio.cached_server_reply.pkt_len =
          static_cast<unsigned int>(pkt_length - name_len - 2);
    } else {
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
  MCPVIO_EXT *mpvio = reinterpret_cast<MCPVIO_EXT *>(vio);
  if (!mpvio->nuvra_change_user) {
    unsigned char *pkt;
    int pkt_len = vio->read_packet(vio, &pkt);
    if (pkt_len < 0) return AUTH_ERROR;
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
  int len = static_cast<int>(strlen(pw)) + 1;
  if (vio->write_packet(vio, reinterpret_cast<const unsigned char *>(pw), len))
    return AUTH_ERROR;
  return AUTH_OK;
}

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
