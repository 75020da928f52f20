// Commands and text result sets: sending a command, classifying replies
// (OK, error, result header, end of rows), column definitions, buffered and
// row-by-row rows, several results per statement.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "client_internal.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "receive_ahead.h"
#include "violite.h"
#include "vq_sys.h"

namespace {

// Sends commands and turns the server's reply packets into handle status, column records and rows.
// cli_advanced_command writes a command; cli_read_query_result then either finishes on an OK
// packet or loads the column definitions and leaves the handle in NUVRA_STATUS_GET_RESULT. From
// there nuvra_store_result copies the rows into memory, while nuvra_use_result leaves them on the
// connection for nuvra_fetch_row to read one by one. The handle's status and the SRV_MORE_RESULTS
// bit of server_status are the shared state that orders the calls: a new command is refused while
// rows or further results are still pending.
constexpr unsigned long kMaxPacket = NET_MAX_PACKET_LENGTH;
// 1,048,576 columns; cli_read_metadata refuses counts above this, so exactly this many still
// passes.
constexpr uint64_t kMaxColumns = 1u << 20;

// Fixed-width integers arrive low byte first. Building them byte by byte works at any alignment
// and on any host byte order: 15 04 (hex) gives 0x0415, that is 1045.
inline unsigned int uint2korr(const unsigned char *p) {
  return static_cast<unsigned int>(p[0]) | (static_cast<unsigned int>(p[1]) << 8);
}
inline unsigned long uint3korr(const unsigned char *p) {
  return static_cast<unsigned long>(p[0]) | (static_cast<unsigned long>(p[1]) << 8) |
         (static_cast<unsigned long>(p[2]) << 16);
}
inline unsigned long uint4korr(const unsigned char *p) {
  return uint3korr(p) | (static_cast<unsigned long>(p[3]) << 24);
}

// Reads a length-encoded integer at *pos when it fits before `end`.
bool get_lenenc(unsigned char **pos, const unsigned char *end, uint64_t *value) {
  // The size of the prefix is derived from its first byte, so an empty rest has to be refused
  // before that byte is looked at.
  if (*pos >= end) return false;
  unsigned int size = net_field_length_size(*pos);
  // net_field_length_ll is given no end, so the whole prefix must be known to lie in the packet
  // first. On false *pos has not moved. On true the number itself is still unchecked: a caller
  // using it as a length must compare it with the bytes left.
  if (static_cast<size_t>(end - *pos) < size) return false;
  *value = net_field_length_ll(pos);
  return true;
}

bool has_server_cap(const NUVRA *h, unsigned long cap) {
  return (h->server_capabilities & cap) != 0;
}

// The old-form end packet carries warnings and status in bytes 1-4.
void read_eof_status(NUVRA *h, const unsigned char *pos, unsigned long length) {
  // A shorter packet leaves the previous warning count and status in place. Example: FE 02 00 0A
  // 00 (hex) gives 2 warnings and status 0x000A.
  if (length >= 5) {
    h->warning_count = uint2korr(pos + 1);
    h->server_status = uint2korr(pos + 3);
  }
}

}  // namespace

void free_state_change_info(struct st_nuvra_extension *ext) {
  // A handle may have no extension, for instance when its allocation failed; callers pass the
  // pointer on without testing it.
  if (!ext) return;
  for (int i = SESSION_TRACK_BEGIN; i <= SESSION_TRACK_END; i++) {
    st_session_track_list_node *node = ext->state_change.info_list[i].head_node;
    while (node) {
      // The link is inside the node, so it has to be read before the node is freed.
      st_session_track_list_node *next = node->next;
      vq_free(node);
      node = next;
    }
    // Both pointers are cleared because the read cursor may stand on a freed node, which
    // nuvra_session_track_get_next would follow. Empty lists also make a second call harmless.
    ext->state_change.info_list[i].head_node = nullptr;
    ext->state_change.info_list[i].current_node = nullptr;
  }
}

/* ------------------------------------------------------------------------ */
/* Reading packets                                                          */
/* ------------------------------------------------------------------------ */

unsigned long cli_safe_read_with_ok(NUVRA *h, bool parse_ok, bool *is_data_packet) {
  NET *net = &h->net;
  unsigned long len = 0;
  // Set before anything can fail, so a caller that gets NET_PACKET_ERROR never sees an
  // uninitialized flag.
  if (is_data_packet) *is_data_packet = false;
  // Without a channel the length stays 0 and takes the same path as a lost connection.
  if (net->vio) len = receive_ahead_read(h);
  if (len == NET_PACKET_ERROR || len == 0) {
    // Looked up before the calls below record a new error, since it decides which of the two codes
    // the caller gets.
    bool too_large = net->last_errno == NET_ERR_PACKET_TOO_LARGE;
    end_server(h);
    set_nuvra_error(h, too_large ? CR_NET_PACKET_TOO_LARGE : CR_SERVER_LOST,
                    unknown_sqlstate);
    return NET_PACKET_ERROR;
  }
  unsigned char *pos = net->read_pos;
  if (pos[0] == 0xFF) {
    // Marker and two code bytes take three bytes, so four is the least that lets msg[0] be read.
    // Anything shorter is still an error, just without a usable code.
    if (len < 4) {
      set_nuvra_error(h, CR_UNKNOWN_ERROR, unknown_sqlstate);
    } else {
      const unsigned char *end = pos + len;
      net->last_errno = uint2korr(pos + 1);
      const unsigned char *msg = pos + 3;
      // Before the greeting the capabilities are unknown; an error packet
      // in its place may still carry the marked SQL state.
      bool new_protocol =
          has_server_cap(h, CAP_NEW_PROTOCOL) || h->server_capabilities == 0;
      // The marked form needs 9 bytes: 0xFF, two code bytes, '#' and five state characters. Below
      // that the copy of the state would run past the packet, so the text is taken as a plain
      // message.
      if (new_protocol && msg[0] == '#' && len >= 9) {
        memcpy(net->sqlstate, msg + 1, NUVRA_SQLSTATE_LENGTH);
        net->sqlstate[NUVRA_SQLSTATE_LENGTH] = '\0';
        msg += 1 + NUVRA_SQLSTATE_LENGTH;
      } else {
        strcpy(net->sqlstate, unknown_sqlstate);
      }
      // The message has no terminator in the packet; its length is what remains. A 40-byte packet
      // with a marked state leaves 40 - 9 = 31 bytes. It is cut to fit last_error with its
      // terminator, and at the first zero byte.
      size_t n = static_cast<size_t>(end - msg);
      if (n > sizeof(net->last_error) - 1) n = sizeof(net->last_error) - 1;
      const void *nul = memchr(msg, 0, n);
      if (nul) n = static_cast<size_t>(static_cast<const unsigned char *>(nul) - msg);
      memcpy(net->last_error, msg, n);
      net->last_error[n] = '\0';
    }
    // An error ends the series of results. If the bit stayed set, cli_advanced_command would
    // refuse the next command as out of sync.
    h->server_status &= ~SRV_MORE_RESULTS;
    return NET_PACKET_ERROR;
  }
  // A command's OK reply that does not parse must not pass for success:
  // its status bits, counts and message would be partly from the last one.
  if (pos[0] == 0x00 && parse_ok) return read_ok_ex(h, len) ? NET_PACKET_ERROR : len;
  if (is_data_packet) {
    *is_data_packet = true;
    // 0xFE starts an end packet but is also the prefix of a value with an eight-byte length, so
    // the packet length decides. A row with that prefix has at least 9 bytes, hence the old end
    // form is recognised below 8. The OK form can be longer and is told apart by fitting within
    // kMaxPacket, which a value large enough to need that prefix does not.
    if (pos[0] == 0xFE) {
      if (has_server_cap(h, CAP_OK_INSTEAD_OF_EOF)) {
        if (len <= kMaxPacket) {
          *is_data_packet = false;
          if (parse_ok && read_ok_ex(h, len)) return NET_PACKET_ERROR;
        }
      } else if (len < 8) {
        *is_data_packet = false;
      }
    }
  } else if (pos[0] == 0xFE && parse_ok && has_server_cap(h, CAP_OK_INSTEAD_OF_EOF) &&
             len <= kMaxPacket) {
    // A caller that asks for parsing but passes no is_data_packet, as cli_advanced_command does,
    // gets an end-form reply parsed here.
    if (read_ok_ex(h, len)) return NET_PACKET_ERROR;
  }
  return len;
}

unsigned long cli_safe_read(NUVRA *h, bool *is_data_packet) {
  // OK packets are returned unparsed, so callers that need the status, such as
  // cli_read_query_result and read_one_row, call read_ok_ex themselves.
  return cli_safe_read_with_ok(h, false, is_data_packet);
}

// Session-state block of an OK packet.
namespace {

// Prepends a copy of bytes[0..length) to list `kind`.  Node, string header
// and bytes are one allocation, so free_state_change_info frees the node
// alone.  The copy is NUL-terminated for callers that want a C string; the
// reported length does not count the NUL.
bool add_track_item(st_nuvra_extension *ext, int kind, const unsigned char *bytes,
                    size_t length) {
  size_t size = sizeof(st_session_track_list_node) + sizeof(NUVRA_LEX_STRING) + length + 1;
  auto *block = static_cast<unsigned char *>(vq_malloc(size, MYF(0)));
  // True means out of memory with the list unchanged; recording the error is left to the caller.
  if (!block) return true;
  auto *node = reinterpret_cast<st_session_track_list_node *>(block);
  auto *str = reinterpret_cast<NUVRA_LEX_STRING *>(block + sizeof(*node));
  str->str = reinterpret_cast<char *>(block + sizeof(*node) + sizeof(*str));
  if (length) memcpy(str->str, bytes, length);
  str->str[length] = '\0';
  str->length = length;
  node->data = str;
  st_session_track_info_node &list = ext->state_change.info_list[kind];
  node->next = list.head_node;
  list.head_node = node;
  return false;
}

// Items are prepended while the block is read; put them back in the order
// the server sent them and point each read cursor at its first item.
void finish_track_lists(st_nuvra_extension *ext) {
  for (int i = SESSION_TRACK_BEGIN; i <= SESSION_TRACK_END; i++) {
    st_session_track_info_node &list = ext->state_change.info_list[i];
    st_session_track_list_node *reversed = nullptr;
    // Relinks in place without allocating: 3, 2, 1 becomes 1, 2, 3. It must run once per block, as
    // a second run would turn the order round again; read_ok_ex empties the lists before a new
    // block is read.
    while (list.head_node) {
      st_session_track_list_node *next = list.head_node->next;
      list.head_node->next = reversed;
      reversed = list.head_node;
      list.head_node = next;
    }
    list.head_node = reversed;
    list.current_node = reversed;
  }
}

// Reads a length-encoded string that must fit before `end`.
bool get_lenenc_str(unsigned char **pos, const unsigned char *end,
                    const unsigned char **str, size_t *length) {
  uint64_t n;
  // The length is compared with the bytes left rather than added to the pointer, so a huge value
  // cannot overflow the address. On false *pos may already stand after the prefix, so callers give
  // up instead of retrying.
  if (!get_lenenc(pos, end, &n) || n > static_cast<uint64_t>(end - *pos)) return false;
  *str = *pos;
  *length = static_cast<size_t>(n);
  *pos += n;
  return true;
}

// A new character_set_client governs the handle's escaping from now on; an
// unknown set keeps the old one (the lookup prints its warning).
void track_client_charset(NUVRA *h, const unsigned char *value, size_t length) {
  char name[256];
  // The value is not terminated in the packet but the lookup needs a C string. Names are cut to
  // 255 bytes to leave room for the terminator.
  if (length > sizeof(name) - 1) length = sizeof(name) - 1;
  memcpy(name, value, length);
  name[length] = '\0';
  const CHARSET_INFO *cs;
  {
    // The lookup may need the handle's own definitions directory; the scope puts the thread's
    // former directory back as soon as the lookup is done.
    CharsetDirScope scope(h->options.charset_dir);
    cs = get_charset_by_csname(name, CS_PRIMARY, MYF(VQ_REPORT_ERRORS));
  }
  if (cs) h->charset = cs;
}

// Parses one entry of kind `kind` whose data starts at *pos.  false on
// success; true with the error recorded.
bool read_track_entry(NUVRA *h, uint64_t kind, unsigned char **pos,
                      const unsigned char *end) {
  // Must not be null here; read_session_state checks it before the first entry.
  st_nuvra_extension *ext = h->extension;
  const unsigned char *str;
  size_t len;
  uint64_t unused;
  auto malformed = [h] {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return true;
  };
  auto out_of_memory = [h] {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return true;
  };
  switch (kind) {
    // Name and value become two separate items in one list, so a reader stepping with
    // nuvra_session_track_get_next receives them alternately: name, value, name, value.
    case SESSION_TRACK_SYSTEM_VARIABLES: {
      const unsigned char *value;
      size_t value_len;
      // The entity length is read just to move past it, since name and value carry lengths of
      // their own.
      if (!get_lenenc(pos, end, &unused) || !get_lenenc_str(pos, end, &str, &len))
        return malformed();
      if (add_track_item(ext, SESSION_TRACK_SYSTEM_VARIABLES, str, len))
        return out_of_memory();
      if (!get_lenenc_str(pos, end, &value, &value_len)) return malformed();
      if (add_track_item(ext, SESSION_TRACK_SYSTEM_VARIABLES, value, value_len))
        return out_of_memory();
      static constexpr char kClientCharset[] = "character_set_client";
      // The name is not terminated in the packet, so its length (20) is matched first and then its
      // bytes.
      if (len == sizeof(kClientCharset) - 1 &&
          memcmp(str, kClientCharset, len) == 0)
        track_client_charset(h, value, value_len);
      return false;
    }
    case SESSION_TRACK_SCHEMA: {
      if (!get_lenenc(pos, end, &unused) || !get_lenenc_str(pos, end, &str, &len))
        return malformed();
      if (add_track_item(ext, SESSION_TRACK_SCHEMA, str, len)) return out_of_memory();
      // The new name is copied before the old one is freed, so running out of memory leaves h->db
      // as it was.
      char *db = vq_strndup(reinterpret_cast<const char *>(str), len, MYF(0));
      if (!db) return out_of_memory();
      vq_free(h->db);
      h->db = db;
      return false;
    }
    case SESSION_TRACK_STATE_CHANGE:
      // Here the entity itself is the string, with no inner length as in the schema entry; its
      // bytes are stored as sent.
      if (!get_lenenc_str(pos, end, &str, &len)) return malformed();
      if (add_track_item(ext, SESSION_TRACK_STATE_CHANGE, str, len)) return out_of_memory();
      return false;
    case SESSION_TRACK_GTIDS:
      // Two integers precede the string: the entity length and one more, which is read past and
      // not reported.
      if (!get_lenenc(pos, end, &unused) || !get_lenenc(pos, end, &unused) ||
          !get_lenenc_str(pos, end, &str, &len))
        return malformed();
      if (add_track_item(ext, SESSION_TRACK_GTIDS, str, len)) return out_of_memory();
      return false;
    case SESSION_TRACK_TRANSACTION_CHARACTERISTICS:
    case SESSION_TRACK_TRANSACTION_STATE:
      if (!get_lenenc(pos, end, &unused) || !get_lenenc_str(pos, end, &str, &len))
        return malformed();
      // Both kinds have the same layout; the kind number selects the list the text goes to.
      if (add_track_item(ext, static_cast<int>(kind), str, len)) return out_of_memory();
      return false;
    default:
      // A kind this client does not know: its entity length says how much
      // to step over.
      if (!get_lenenc_str(pos, end, &str, &len)) return malformed();
      return false;
  }
}

}  // namespace

// Reads the block at *pos (just after the message text, which ends at
// `info_end` or is empty when that is null).  Entries must lie inside the
// block; a malformed one records 2027 and ends the parse, keeping what was
// stored before it.
static bool read_session_state(NUVRA *h, unsigned char **pos,
                               const unsigned char *end, char *info_end) {
  uint64_t block_len;
  // The length must be read before the message is terminated below, because that terminator
  // overwrites its first byte.
  if (!get_lenenc(pos, end, &block_len) ||
      block_len > static_cast<uint64_t>(end - *pos)) {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return true;
  }
  // The byte after the message is the block length just read.
  if (info_end) *info_end = '\0';
  const unsigned char *block_end = *pos + block_len;
  // Without an extension there is nowhere to store the entries, which is reported as out of
  // memory.
  bool failed = !h->extension;
  if (failed) set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
  while (!failed && *pos < block_end) {
    uint64_t kind;
    // Entries are bounded by the block, not by the packet. Each successful pass consumes at least
    // the kind byte, so the loop comes to an end.
    if (!get_lenenc(pos, block_end, &kind)) {
      set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
      failed = true;
      break;
    }
    failed = read_track_entry(h, kind, pos, block_end);
  }
  // Runs after a failure too: items stored before the bad entry would otherwise stay in reverse
  // order with their cursors unset.
  if (h->extension) finish_track_lists(h->extension);
  if (!failed) *pos = const_cast<unsigned char *>(block_end);
  return failed;
}

bool read_ok_ex(NUVRA *h, unsigned long length) {
  NET *net = &h->net;
  // Layout after the marker: affected rows, insert id, two status bytes, two warning bytes in the
  // newer protocol, then the message. Example: 00 01 05 02 00 00 00 means 1 row, insert id 5,
  // status 2, no warnings and no message.
  unsigned char *pos = net->read_pos + 1;
  const unsigned char *end = net->read_pos + length;
  bool is_eof = net->read_pos[0] == 0xFE && has_server_cap(h, CAP_OK_INSTEAD_OF_EOF);
  uint64_t affected, insert_id;
  if (!get_lenenc(&pos, end, &affected) || !get_lenenc(&pos, end, &insert_id)) {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return true;
  }
  // In an end packet the two numbers are read just to reach the status. Storing them would replace
  // the handle's counts whenever a row set ends.
  if (!is_eof) {
    h->affected_rows = affected;
    h->insert_id = insert_id;
  }
  if (end - pos < 2) {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return true;
  }
  h->server_status = uint2korr(pos);
  pos += 2;
  if (has_server_cap(h, CAP_NEW_PROTOCOL)) {
    if (end - pos < 2) {
      set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
      return true;
    }
    h->warning_count = uint2korr(pos);
    pos += 2;
  } else {
    h->warning_count = 0;
  }
  if (has_server_cap(h, CAP_SESSION_TRACK)) {
    // State tracked from an earlier OK packet is dropped even when this one brings none, so the
    // lists describe the latest reply.
    free_state_change_info(h->extension);
    h->info = nullptr;
    char *info_end = nullptr;
    if (pos < end) {
      uint64_t msg_len;
      if (!get_lenenc(&pos, end, &msg_len) ||
          msg_len > static_cast<uint64_t>(end - pos)) {
        set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
        return true;
      }
      if (msg_len) {
        // Points into the packet buffer and is not a copy. The end is remembered because the
        // terminator can be written only after the block length behind the message has been read.
        h->info = reinterpret_cast<char *>(pos);
        info_end = reinterpret_cast<char *>(pos + msg_len);
      }
      pos += msg_len;
    }
    // The block is present just when the status announces it; otherwise nothing follows the
    // message.
    if (h->server_status & SRV_STATE_CHANGED) {
      if (read_session_state(h, &pos, end, info_end)) return true;
    }
  } else {
    h->info = nullptr;
    // Without session tracking the message is optional and is the last thing in the packet.
    if (pos < end) {
      uint64_t msg_len;
      if (!get_lenenc(&pos, end, &msg_len) ||
          msg_len > static_cast<uint64_t>(end - pos)) {
        set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
        return true;
      }
      if (msg_len) h->info = reinterpret_cast<char *>(pos);
    }
  }
  return false;
}

/* ------------------------------------------------------------------------ */
/* Sending commands                                                         */
/* ------------------------------------------------------------------------ */

static bool cli_advanced_command(NUVRA *h, enum enum_server_command command,
                                 const unsigned char *header, size_t header_length,
                                 const unsigned char *arg, size_t arg_length,
                                 bool skip_check, struct st_nuvra_stmt *) {
  // The reader of a result gives the channel back before anything is sent.
  receive_ahead_park(h);
  NET *net = &h->net;
  // A handle whose connection has ended gets one attempt to connect again before the command is
  // refused.
  if (!net->vio && nuvra_reconnect(h)) return true;
  // Both conditions mean unread replies are still on the connection. Sending now would make the
  // reader take an old packet for the answer to this command.
  if (h->status != NUVRA_STATUS_READY || (h->server_status & SRV_MORE_RESULTS)) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return true;
  }
  net_clear_error(net);
  h->info = nullptr;
  // All bits set means no count is known yet; the reply's OK packet or nuvra_store_result replaces
  // it.
  h->affected_rows = ~static_cast<my_ulonglong>(0);
  net_clear(net, command != COM_QUIT);
  // A connection found dead is marked as failed ahead of the write; the failure branch below is
  // the one that reconnects and sends again.
  if (command != COM_QUIT && h->reconnect && !vio_is_connected(net->vio))
    net->error = NET_ERROR_FATAL;

  if (net_write_command(net, static_cast<unsigned char>(command), header,
                        header_length, arg, arg_length)) {
    // The size belongs to the command, not to the connection, so a new connection would not help:
    // neither end_server nor a second attempt is made.
    if (net->last_errno == NET_ERR_PACKET_TOO_LARGE) {
      set_nuvra_error(h, CR_NET_PACKET_TOO_LARGE, unknown_sqlstate);
      return true;
    }
    if (command == COM_QUIT) {
      // The peer is gone already; nothing to report on the way out.
      end_server(h);
      return false;
    }
    // The old channel is closed before reconnecting, and the command is sent once more, not in a
    // loop. A second failure is returned as CR_SERVER_GONE_ERROR.
    end_server(h);
    if (nuvra_reconnect(h)) return true;
    net = &h->net;
    if (net_write_command(net, static_cast<unsigned char>(command), header,
                          header_length, arg, arg_length)) {
      set_nuvra_error(h, CR_SERVER_GONE_ERROR, unknown_sqlstate);
      return true;
    }
  }
  // The reply is still to come, and the caller must read it before the next command, as
  // nuvra_real_query does through read_query_result.
  if (skip_check) return false;
  h->packet_length = cli_safe_read_with_ok(h, true, nullptr);
  return h->packet_length == NET_PACKET_ERROR;
}

bool simple_command(NUVRA *h, enum enum_server_command cmd,
                    const unsigned char *arg, size_t length, bool skip_check) {
  // A handle without an operations table has no way to send; this is reported as a call out of
  // order.
  if (!h->methods) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return true;
  }
  return h->methods->advanced_command(h, cmd, nullptr, 0, arg, length, skip_check,
                                      nullptr);
}

/* ------------------------------------------------------------------------ */
/* Rows                                                                     */
/* ------------------------------------------------------------------------ */

// The values of one row packet [pos, end_pos) into row/lengths (n values,
// each followed by a zero byte written in place, and row[n] past the
// last). False when the packet ends before the n-th value or inside a
// length prefix. A value that runs past the packet's end is cut at it.
static inline bool parse_row_values(unsigned char *pos, unsigned char *end_pos, unsigned int n,
                                    NUVRA_ROW row, unsigned long *lengths) {
  // Each value is terminated late: the byte after it is the next value's prefix and may be
  // overwritten only once that prefix has been read. For 02 'a' 'b' 01 'c', byte 3 is zeroed after
  // its 01 has been decoded. The last terminator falls one byte past the packet, so the buffer
  // must have a writable byte there.
  unsigned char *prev_pos = nullptr;
  for (unsigned int field = 0; field < n; field++) {
    // The length prefix is decoded here rather than through the packet
    // layer: this loop runs once per value of every row of a dump.
    if (pos >= end_pos) return false;
    unsigned char first = *pos;
    uint64_t len;
    if (first < 251) {
      len = first;
      pos++;
    } else if (first == 251) {
      // A null value takes just its marker. prev_pos then stands on the next prefix, which is
      // zeroed after it has been decoded like any other.
      pos++;
      row[field] = nullptr;
      lengths[field] = 0;
      if (prev_pos) *prev_pos = 0;
      prev_pos = pos;
      continue;
    } else {
      // Size of the whole prefix, marker included: 252 is followed by two length bytes, 253 by
      // three and other markers by eight.
      size_t size = first == 252 ? 3 : first == 253 ? 4 : 9;
      if (static_cast<size_t>(end_pos - pos) < size) return false;
      len = 0;
      // Runs from the highest byte down because the length is stored low byte first: FC 2C 01
      // (hex) gives 0x012C, that is 300.
      for (size_t i = size - 1; i >= 1; i--) len = (len << 8) | pos[i];
      pos += size;
    }
    size_t left = static_cast<size_t>(end_pos - pos);
    if (len > left) len = left;
    row[field] = reinterpret_cast<char *>(pos);
    pos += len;
    lengths[field] = static_cast<unsigned long>(len);
    if (prev_pos) *prev_pos = 0;
    prev_pos = pos;
  }
  // One past the last terminator, the same convention cli_read_rows follows, so the distance from
  // the last value less one is its length. The caller's row array therefore needs n + 1 slots.
  row[n] = reinterpret_cast<char *>(pos + 1);
  if (prev_pos) *prev_pos = 0;
  return true;
}

// Reads one row of n values into row/lengths, pointing into the packet
// buffer.  0 row, 1 end of rows, -1 error.
static int read_one_row(NUVRA *h, unsigned int n, NUVRA_ROW row,
                        unsigned long *lengths) {
  bool is_data_packet;
  unsigned long pkt_len = cli_safe_read(h, &is_data_packet);
  if (pkt_len == NET_PACKET_ERROR) return -1;
  NET *net = &h->net;
  unsigned char *pos = net->read_pos;
  // A first byte of 0x00 is a row whose first value is empty, never an end packet.
  if (pos[0] != 0x00 && !is_data_packet) {
    // The status must be stored here: its SRV_MORE_RESULTS bit tells the following calls whether
    // another result is waiting. A one-byte end packet carries none.
    if (pkt_len > 1) {
      if (has_server_cap(h, CAP_OK_INSTEAD_OF_EOF))
        read_ok_ex(h, pkt_len);
      else
        read_eof_status(h, pos, pkt_len);
    }
    return 1;
  }
  if (!parse_row_values(pos, pos + pkt_len, n, row, lengths)) {
    set_nuvra_error(h, CR_UNKNOWN_ERROR, unknown_sqlstate);
    return -1;
  }
  return 0;
}

// Whether a packet is a row that read_one_row would take as one without a
// doubt: neither an end nor an error packet (whatever its length), n whole
// values, none cut by the packet's end. Reads only.
static bool is_whole_row(const unsigned char *pos, unsigned long pkt_len, unsigned int n) {
  // 0xFE is refused even though a row with a very long first value can start with it; such a
  // packet is merely left out of the batches nuvra_take_rows hands out.
  if (pkt_len == 0 || pos[0] >= 0xFE) return false;
  const unsigned char *const end = pos + pkt_len;
  for (unsigned int field = 0; field < n; field++) {
    if (pos >= end) return false;
    const unsigned char first = *pos;
    if (first < 251) {
      // The step for a short value is checked at the foot of the loop; it moves at most 251 bytes.
      pos += 1 + first;
    } else if (first == 251) {
      pos++;
      continue;
    } else {
      const size_t size = first == 252 ? 3 : first == 253 ? 4 : 9;
      if (static_cast<size_t>(end - pos) < size) return false;
      uint64_t len = 0;
      for (size_t i = size - 1; i >= 1; i--) len = (len << 8) | pos[i];
      pos += size;
      // Checked before the addition because an eight-byte length could carry the pointer far
      // beyond the packet.
      if (len > static_cast<size_t>(end - pos)) return false;
      pos += len;
    }
    if (pos > end) return false;
  }
  // Bytes left over after the n-th value are accepted, as they are in parse_row_values.
  return true;
}

// Rows and their values all live in the memory root, so a single call releases them. Null is
// accepted because an unbuffered result has no stored rows.
static void free_rows(NUVRA_DATA *cur) {
  if (!cur) return;
  free_root(&cur->alloc, MYF(0));
  vq_free(cur);
}

// Copies the rows up to the end packet into a list owned by the returned object, so they outlive
// the packet buffer. A result without rows still gives a non-null object with rows at 0; null
// means failure.
static NUVRA_DATA *cli_read_rows(NUVRA *h, NUVRA_FIELD *columns, unsigned int n) {
  bool is_data_packet;
  unsigned long pkt_len = cli_safe_read(h, &is_data_packet);
  if (pkt_len == NET_PACKET_ERROR) return nullptr;
  NUVRA_DATA *result =
      static_cast<NUVRA_DATA *>(vq_malloc(sizeof(NUVRA_DATA), MYF(VQ_ZEROFILL)));
  if (!result) {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return nullptr;
  }
  init_alloc_root(&result->alloc, 8192, 0);
  result->fields = n;
  // Always the address of the link to fill next, so the first row needs no special case and the
  // list keeps the server's order.
  NUVRA_ROWS **prev_ptr = &result->data;
  NET *net = &h->net;
  // Code 0 means the failing read has recorded its own error, which must not be replaced.
  auto fail = [&](int code) -> NUVRA_DATA * {
    if (code) set_nuvra_error(h, code, unknown_sqlstate);
    free_rows(result);
    return nullptr;
  };

  while (net->read_pos[0] == 0x00 || is_data_packet) {
    unsigned char *cp = net->read_pos;
    const unsigned char *end_cp = cp + pkt_len;
    // One block holds the list node, n + 1 pointers and the values. Every non-null value gives up
    // at least one prefix byte and gains one terminator, so the copies never need more than
    // pkt_len bytes: 02 'a' 'b' 01 'c' and its copy "ab\0c\0" both take five.
    size_t ptr_bytes = (static_cast<size_t>(n) + 1) * sizeof(char *);
    char *block = static_cast<char *>(
        alloc_root(&result->alloc, sizeof(NUVRA_ROWS) + ptr_bytes + pkt_len + 1));
    if (!block) return fail(CR_OUT_OF_MEMORY);
    NUVRA_ROWS *cur = reinterpret_cast<NUVRA_ROWS *>(block);
    cur->data = reinterpret_cast<NUVRA_ROW>(block + sizeof(NUVRA_ROWS));
    cur->next = nullptr;
    char *to = block + sizeof(NUVRA_ROWS) + ptr_bytes;
    result->rows++;
    *prev_ptr = cur;
    prev_ptr = &cur->next;
    for (unsigned int field = 0; field < n; field++) {
      uint64_t len;
      if (!get_lenenc(&cp, end_cp, &len)) return fail(CR_MALFORMED_PACKET);
      // Must be tested before the length check, as the null marker's value is not a byte count.
      if (len == NET_NULL_LENGTH) {
        cur->data[field] = nullptr;
        continue;
      }
      // A value running past the packet fails the whole result here, whereas parse_row_values cuts
      // it.
      if (len > static_cast<uint64_t>(end_cp - cp)) return fail(CR_MALFORMED_PACKET);
      cur->data[field] = to;
      memcpy(to, cp, len);
      to[len] = '\0';
      to += len + 1;
      cp += len;
      // Leaves the longest length found in the column's record; unpack_field started it at 0.
      if (columns && columns[field].max_length < len)
        columns[field].max_length = static_cast<unsigned long>(len);
    }
    // Marks the end of the last value, without which cli_fetch_lengths could not work out its
    // length.
    cur->data[n] = to;
    pkt_len = cli_safe_read(h, &is_data_packet);
    if (pkt_len == NET_PACKET_ERROR) return fail(0);
  }
  *prev_ptr = nullptr;
  if (pkt_len > 1) {
    // An end packet that does not parse leaves the status (further results
    // announced or not) unknown: the rows cannot be trusted to be complete.
    if (has_server_cap(h, CAP_OK_INSTEAD_OF_EOF)) {
      if (read_ok_ex(h, pkt_len)) return fail(0);
    } else {
      read_eof_status(h, net->read_pos, pkt_len);
    }
  }
  return result;
}

static void cli_fetch_lengths(unsigned long *to, NUVRA_ROW column,
                              unsigned int field_count) {
  // Lengths are not stored with buffered rows but derived from pointer distances, less one for the
  // terminator. With "ab\0c\0" the pointers are at 0, 3 and 5, giving 3 - 0 - 1 = 2 and 5 - 3 - 1
  // = 1.
  unsigned long *prev_length = nullptr;
  char *start = nullptr;
  NUVRA_ROW end;
  // The extra round visits the end pointer, which closes the last value. It is never null, so
  // nothing is written at to[field_count].
  for (end = column + field_count + 1; column != end; column++, to++) {
    if (!*column) {
      *to = 0;
      // start is kept: a null value occupies no bytes, so the distance to the next non-null
      // pointer is still the length of the value before it.
      continue;
    }
    if (start) *prev_length = static_cast<unsigned long>(*column - start - 1);
    start = *column;
    prev_length = to;
  }
}

/* ------------------------------------------------------------------------ */
/* Column definitions                                                       */
/* ------------------------------------------------------------------------ */

static bool unpack_field(NUVRA *h, MEM_ROOT *alloc, bool default_value,
                         unsigned int values, NUVRA_ROW row, unsigned long *lengths,
                         NUVRA_FIELD *field) {
  // Every byte the length counts is copied, zero bytes included, so that
  // a string and its length always agree; a terminator follows.
  auto copy = [&](int i, char **to, unsigned int *len) -> bool {
    // A missing value becomes an empty string with length 0, so these names are not left as null
    // pointers.
    const unsigned long l = row[i] ? lengths[i] : 0;
    *to = static_cast<char *>(alloc_root(alloc, l + 1));
    if (*to == nullptr) return true;
    if (l) memcpy(*to, row[i], l);
    (*to)[l] = '\0';
    if (len) *len = static_cast<unsigned int>(l);
    return false;
  };
  const unsigned char *p;
  if (has_server_cap(h, CAP_NEW_PROTOCOL)) {
    if (copy(0, &field->catalog, &field->catalog_length) ||
        copy(1, &field->db, &field->db_length) ||
        copy(2, &field->table, &field->table_length) ||
        copy(3, &field->org_table, &field->org_table_length) ||
        copy(4, &field->name, &field->name_length) ||
        copy(5, &field->org_name, &field->org_name_length)) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return true;
    }
    // The seventh value is a fixed block of 12 bytes, read at fixed offsets: character set at 0,
    // length at 2, type at 6, flags at 7, decimals at 9. Its size must be checked before those
    // reads.
    if (!row[6] || lengths[6] != 12) {
      set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
      return true;
    }
    p = reinterpret_cast<const unsigned char *>(row[6]);
    field->charsetnr = uint2korr(p);
    field->length = uint4korr(p + 2);
    field->type = static_cast<enum enum_field_types>(p[6]);
    field->flags = uint2korr(p + 7);
    field->decimals = p[9];
  } else {
    // The older form carries numbers as separate values: three bytes of length, one of type, then
    // flags and decimals in three bytes with long flags or two without. Each is checked before it
    // is read.
    if (!row[2] || !row[3] || !row[4] || lengths[2] < 3 || lengths[3] < 1 ||
        lengths[4] < (has_server_cap(h, CAP_LONG_COLUMN_FLAGS) ? 3u : 2u)) {
      set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
      return true;
    }
    if (copy(0, &field->table, &field->table_length) ||
        copy(1, &field->name, &field->name_length)) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return true;
    }
    // This form has no original names, so both pairs share one string. The pool owns the memory,
    // and nothing frees the strings one by one.
    field->org_table = field->table;
    field->org_table_length = field->table_length;
    field->org_name = field->name;
    field->org_name_length = field->name_length;
    field->catalog = strmake_root(alloc, "", 0);
    field->db = strmake_root(alloc, "", 0);
    if (!field->catalog || !field->db) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return true;
    }
    field->catalog_length = field->db_length = 0;
    field->charsetnr = 0;
    field->length = uint3korr(reinterpret_cast<const unsigned char *>(row[2]));
    field->type = static_cast<enum enum_field_types>(static_cast<unsigned char>(row[3][0]));
    p = reinterpret_cast<const unsigned char *>(row[4]);
    if (has_server_cap(h, CAP_LONG_COLUMN_FLAGS)) {
      field->flags = uint2korr(p);
      field->decimals = p[2];
    } else {
      field->flags = p[0];
      field->decimals = p[1];
    }
  }
  // This flag is worked out here from the type and added to those the server sent.
  if (nuvra_is_num_type(field->type)) field->flags |= COLUMN_NUMERIC_FLAG;
  // The default, when the form has one, is the last value. Without it def stays null, which
  // differs from an empty default.
  unsigned int def_index = values - 1;
  if (default_value && row[def_index]) {
    if (copy(static_cast<int>(def_index), &field->def, &field->def_length)) {
      set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
      return true;
    }
  } else {
    field->def = nullptr;
    field->def_length = 0;
  }
  field->max_length = 0;
  return false;
}

// Reads `count` column definitions of `values` values each into the
// handle's column pool.  Null on failure (error recorded).
static NUVRA_FIELD *cli_read_metadata(NUVRA *h, uint64_t count, unsigned int values) {
  // No server sends anywhere near this many columns; a larger count is a
  // damaged header and must not turn into a huge allocation.
  if (count > kMaxColumns || count > SIZE_MAX / sizeof(NUVRA_FIELD)) {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return nullptr;
  }
  // The records and their strings come from the handle's pool. On failure it may hold half of
  // them, and cli_read_query_result then resets it.
  NUVRA_FIELD *fields = static_cast<NUVRA_FIELD *>(
      alloc_root(&h->field_alloc, sizeof(NUVRA_FIELD) * static_cast<size_t>(count)));
  if (!fields) {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return nullptr;
  }
  memset(static_cast<void *>(fields), 0, sizeof(NUVRA_FIELD) * static_cast<size_t>(count));
  // The 8-value and 6-value forms are the 7-value and 5-value ones with a default added at the
  // end.
  bool default_value = values == 8 || values == 6;
  // Nine slots serve the largest form of eight values plus the end pointer parse_row_values stores
  // at row[n]. A form with more values would need larger arrays.
  char *row[9];
  unsigned long lengths[9];
  for (uint64_t i = 0; i < count; i++) {
    int r = read_one_row(h, values, row, lengths);
    if (r == -1) return nullptr;
    // End of rows before count definitions have arrived means that header and packets disagree.
    if (r == 1) {
      set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
      return nullptr;
    }
    if (unpack_field(h, &h->field_alloc, default_value, values, row, lengths,
                     &fields[i]))
      return nullptr;
  }
  // When end packets keep their old form, one stands between definitions and rows. It must be
  // consumed here, or the first row read would take it for the end of the result.
  if (!has_server_cap(h, CAP_OK_INSTEAD_OF_EOF)) {
    unsigned long len = cli_safe_read(h, nullptr);
    if (len == NET_PACKET_ERROR) return nullptr;
    if (h->net.read_pos[0] == 0xFE) read_eof_status(h, h->net.read_pos, len);
  }
  return fields;
}

/* ------------------------------------------------------------------------ */
/* Query replies                                                            */
/* ------------------------------------------------------------------------ */

static bool cli_read_query_result(NUVRA *h) {
  unsigned long length = cli_safe_read(h, nullptr);
  if (length == NET_PACKET_ERROR) return true;
  free_old_query(h);
  unsigned char *pos = h->net.read_pos;
  const unsigned char *end = pos + length;
  uint64_t field_count;
  if (!get_lenenc(&pos, end, &field_count)) {
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return true;
  }
  // An OK packet starts with 0x00, which reads as zero columns: the statement has no result set,
  // and the whole packet is parsed again as an OK.
  if (field_count == 0) return read_ok_ex(h, length);
  if (field_count == NET_NULL_LENGTH) {
    // Requests to send a local file are refused: a server must not be able
    // to read client files behind the user's back.  The exchange cannot be
    // resumed, so the connection ends.
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    end_server(h);
    set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
    return true;
  }
  // A result header has no status bytes, so with autocommit off the open transaction is noted
  // here.
  if (!(h->server_status & SRV_AUTOCOMMIT)) h->server_status |= SRV_IN_TRANS;
  // Seven values are six names and the fixed block; five are table, name, length, type and flags.
  NUVRA_FIELD *fields = cli_read_metadata(
      h, field_count, has_server_cap(h, CAP_NEW_PROTOCOL) ? 7 : 5);
  if (!fields) {
    // Drops definitions read before the failure and leaves a usable empty pool for the next
    // result.
    free_root(&h->field_alloc, MYF(0));
    init_alloc_root(&h->field_alloc, 8192, 0);
    return true;
  }
  h->fields = fields;
  // Set only once the definitions are complete; nuvra_store_result and cli_use_result accept no
  // other status.
  h->status = NUVRA_STATUS_GET_RESULT;
  h->field_count = static_cast<unsigned int>(field_count);
  return false;
}

static NUVRA_RES *alloc_result(unsigned int field_count, bool with_row) {
  // The lengths array sits behind the structure in the same allocation and is freed with it.
  size_t size = sizeof(NUVRA_RES) + sizeof(unsigned long) * field_count;
  NUVRA_RES *res = static_cast<NUVRA_RES *>(vq_malloc(size, MYF(VQ_ZEROFILL)));
  if (!res) return nullptr;
  res->lengths = reinterpret_cast<unsigned long *>(res + 1);
  if (with_row) {
    // Used for unbuffered rows only; the extra slot takes the end pointer from parse_row_values.
    res->row = static_cast<NUVRA_ROW>(
        vq_malloc(sizeof(char *) * (static_cast<size_t>(field_count) + 1), MYF(0)));
    if (!res->row) {
      vq_free(res);
      return nullptr;
    }
  }
  return res;
}

// Moves the pending column records of the handle into the result.
static void take_fields(NUVRA *h, NUVRA_RES *res) {
  res->fields = h->fields;
  res->field_alloc = h->field_alloc;
  res->field_count = h->field_count;
  h->fields = nullptr;
  // The copy above handed the pool's blocks to the result. The handle needs a fresh pool, or both
  // would later free the same memory.
  init_alloc_root(&h->field_alloc, 8192, 0);
  h->field_count = 0;
}

static NUVRA_RES *cli_use_result(NUVRA *h) {
  // Null without a new error: no result set is pending, as after a statement that returns no rows.
  if (!h->fields) return nullptr;
  if (h->status != NUVRA_STATUS_GET_RESULT) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return nullptr;
  }
  NUVRA_RES *res = alloc_result(h->field_count, true);
  if (!res) return nullptr;
  res->methods = h->methods;
  take_fields(h, res);
  res->handle = h;
  res->current_field = 0;
  res->current_row = nullptr;
  res->eof = false;
  // The handle remembers the address of the result's flag, so whoever discards the rows can tell
  // this result that its fetching was cancelled.
  h->unbuffered_fetch_owner = &res->unbuffered_fetch_cancelled;
  h->status = NUVRA_STATUS_USE_RESULT;
  // Comes last and takes the count from the result, since take_fields has already set the handle's
  // count to 0.
  receive_ahead_start(h, res->field_count, is_whole_row);
  return res;
}

// Skips the rest of one result (rows or column definitions) up to its end
// packet.  false on success.
static bool flush_one_result(NUVRA *h) {
  bool is_data_packet;
  unsigned long len;
  do {
    len = cli_safe_read(h, &is_data_packet);
    if (len == NET_PACKET_ERROR) return true;
  } while (h->net.read_pos[0] == 0x00 || is_data_packet);
  // The end packet's status has to be stored, because cli_flush_use_result decides by its
  // SRV_MORE_RESULTS bit whether to go on.
  if (has_server_cap(h, CAP_NEW_PROTOCOL)) {
    if (has_server_cap(h, CAP_OK_INSTEAD_OF_EOF))
      read_ok_ex(h, len);
    else
      read_eof_status(h, h->net.read_pos, len);
  }
  return false;
}

static void cli_flush_use_result(NUVRA *h, bool flush_all_results) {
  if (flush_one_result(h)) return;
  // Further results stay on the connection for nuvra_next_result.
  if (!flush_all_results) return;
  while (h->server_status & SRV_MORE_RESULTS) {
    bool is_data_packet;
    unsigned long len = cli_safe_read(h, &is_data_packet);
    if (len == NET_PACKET_ERROR) return;
    unsigned char *pos = h->net.read_pos;
    // A reply without rows has nothing to skip; parsing it refreshes server_status, which the loop
    // tests.
    if (pos[0] == 0x00 || (pos[0] == 0xFE && has_server_cap(h, CAP_OK_INSTEAD_OF_EOF) &&
                           len < kMaxPacket)) {
      read_ok_ex(h, len);
      continue;
    }
    uint64_t count;
    if (!get_lenenc(&pos, pos + len, &count)) {
      set_nuvra_error(h, CR_MALFORMED_PACKET, unknown_sqlstate);
      return;
    }
    // With OK-form ends no packet separates definitions from rows, so the definitions must be
    // counted off and are then discarded. Otherwise they end with a packet of their own: one flush
    // skips them and the next one the rows.
    if (has_server_cap(h, CAP_OK_INSTEAD_OF_EOF)) {
      if (!cli_read_metadata(h, count, 7)) return;
      free_root(&h->field_alloc, MYF(0));
      init_alloc_root(&h->field_alloc, 8192, 0);
    } else if (flush_one_result(h)) {
      return;
    }
    if (flush_one_result(h)) return;
  }
}

static int cli_read_change_user_result(NUVRA *h) {
  return static_cast<int>(cli_safe_read(h, nullptr));
}

// The initializer goes by position, so the order must match NUVRA_METHODS. cli_read_query_result
// appears twice because the first and the following results of a statement start with the same
// kind of reply. The null entries must not be called.
const NUVRA_METHODS client_methods = {
    cli_read_query_result,
    cli_advanced_command,
    cli_read_rows,
    cli_use_result,
    cli_fetch_lengths,
    cli_flush_use_result,
    cli_read_change_user_result,
    nullptr,  // list_fields
    nullptr,  // read_prepare_result
    nullptr,  // stmt_execute
    nullptr,  // read_binary_rows
    nullptr,  // unbuffered_fetch
    nullptr,  // free_embedded_thd
    nullptr,  // read_statistics
    cli_read_query_result,
    nullptr,  // read_rows_from_cursor
    free_rows,
};

/* ------------------------------------------------------------------------ */
/* Public calls                                                             */
/* ------------------------------------------------------------------------ */

int nuvra_send_query(NUVRA *h, const char *q, unsigned long length) {
  // Tracked state from the previous statement is dropped before sending, so a failed statement
  // does not leave the old items readable.
  free_state_change_info(h->extension);
  return simple_command(h, COM_QUERY, reinterpret_cast<const unsigned char *>(q),
                        length, true)
             ? 1
             : 0;
}

int nuvra_real_query(NUVRA *h, const char *q, unsigned long length) {
  // A null operations table has already failed in simple_command, so the call through h->methods
  // below needs no test of its own.
  if (nuvra_send_query(h, q, length)) return 1;
  return h->methods->read_query_result(h) ? 1 : 0;
}

int nuvra_query(NUVRA *h, const char *q) {
  // The text ends at its first zero byte; statements containing one need nuvra_real_query with a
  // length.
  return nuvra_real_query(h, q, static_cast<unsigned long>(strlen(q)));
}

bool nuvra_read_query_result(NUVRA *h) {
  // Second half of nuvra_send_query: reads the reply that call left on the connection.
  if (!h->methods) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return true;
  }
  return h->methods->read_query_result(h);
}

NUVRA_RES *nuvra_store_result(NUVRA *h) {
  if (!h->fields) return nullptr;
  if (h->status != NUVRA_STATUS_GET_RESULT) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return nullptr;
  }
  // Set before reading because read_rows consumes the rows or fails for good; either way nothing
  // is left for another call to fetch.
  h->status = NUVRA_STATUS_READY;
  NUVRA_RES *res = alloc_result(h->field_count, false);
  if (!res) {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return nullptr;
  }
  res->methods = h->methods;
  // The handle pointer stays null from the zero fill: with every row in memory, fetching and
  // freeing the result no longer touch the connection.
  res->eof = true;
  res->data = h->methods->read_rows(h, h->fields, h->field_count);
  if (!res->data) {
    vq_free(res);
    // The pending columns go with the failed read.
    free_old_query(h);
    return nullptr;
  }
  // For a stored result the affected-row count is the number of rows.
  h->affected_rows = res->row_count = res->data->rows;
  res->data_cursor = res->data->data;
  // Must follow read_rows, which updates max_length in the records through h->fields.
  take_fields(h, res);
  h->unbuffered_fetch_owner = nullptr;
  return res;
}

NUVRA_RES *nuvra_use_result(NUVRA *h) {
  if (!h->methods) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return nullptr;
  }
  return h->methods->use_result(h);
}

NUVRA_ROW nuvra_fetch_row(NUVRA_RES *res) {
  // No stored rows means an unbuffered result, whose rows are read from the connection on demand.
  if (!res->data) {
    if (!res->eof) {
      NUVRA *h = res->handle;
      // The rows were discarded or the handle has moved on. The flag tells a cancelled fetch apart
      // from a call made out of order.
      if (h->status != NUVRA_STATUS_USE_RESULT) {
        set_nuvra_error(h, res->unbuffered_fetch_cancelled ? CR_FETCH_CANCELED
                                                           : CR_COMMANDS_OUT_OF_SYNC,
                        unknown_sqlstate);
      } else if (read_one_row(h, res->field_count, res->row, res->lengths) == 0) {
        res->row_count++;
        // The values point into the packet buffer, so a row has to be used or copied before the
        // next fetch.
        return res->current_row = res->row;
      }
      // Reached at the end of rows and after an error alike; both return null, and the error
      // recorded in the handle tells them apart.
      res->eof = true;
      h->status = NUVRA_STATUS_READY;
      if (h->unbuffered_fetch_owner == &res->unbuffered_fetch_cancelled)
        h->unbuffered_fetch_owner = nullptr;
      // Detached, so that nuvra_free_result does not try to skip rows that have already been read.
      res->handle = nullptr;
    }
    res->current_row = nullptr;
    return nullptr;
  }
  // Stored rows are exhausted, or a seek went past the last one.
  if (!res->data_cursor) {
    res->current_row = nullptr;
    return nullptr;
  }
  NUVRA_ROW row = res->data_cursor->data;
  res->data_cursor = res->data_cursor->next;
  return res->current_row = row;
}

unsigned long nuvra_take_rows(NUVRA_RES *res, unsigned long max_rows, NUVRA_TAKEN_ROWS *rows) {
  *rows = NUVRA_TAKEN_ROWS{};
  // Zero is returned for a stored or finished result as well as when no rows could be taken, so it
  // does not prove the end; nuvra_fetch_row gives that answer.
  if (res->data || res->eof || !res->handle || max_rows == 0) return 0;
  NUVRA *h = res->handle;
  if (h->status != NUVRA_STATUS_USE_RESULT) return 0;
  // hold belongs to the caller from here on and goes back through nuvra_release_rows.
  const unsigned long n = receive_ahead_take(h, max_rows, &rows->start, &rows->size, &rows->hold);
  if (n == 0) return 0;
  rows->count = n;
  rows->field_count = res->field_count;
  res->row_count += n;
  // Taken rows bypass res->row, so nuvra_fetch_lengths must not go on returning the lengths of an
  // earlier row.
  res->current_row = nullptr;
  return n;
}

int nuvra_taken_row(NUVRA_TAKEN_ROWS *rows, size_t *cursor, NUVRA_ROW row, unsigned long *lengths) {
  unsigned char *payload;
  unsigned long len;
  // Returns 1 when the batch has no further entry. The caller keeps the cursor between calls and
  // supplies room for field_count + 1 pointers and field_count lengths.
  if (!receive_ahead_entry(rows->start, rows->size, cursor, &payload, &len)) return 1;
  // Checked whole when taken.
  parse_row_values(payload, payload + len, rows->field_count, row, lengths);
  return 0;
}

void nuvra_release_rows(NUVRA *h, NUVRA_TAKEN_ROWS *rows) {
  // The structure is cleared afterwards, so releasing it twice does not give the same hold back
  // again.
  if (rows->hold) receive_ahead_release(h, rows->hold);
  *rows = NUVRA_TAKEN_ROWS{};
}

unsigned long *nuvra_fetch_lengths(NUVRA_RES *res) {
  NUVRA_ROW column = res->current_row;
  if (!column) return nullptr;
  // Stored rows have their lengths computed on demand; for unbuffered rows read_one_row has
  // already filled the array.
  if (res->data) res->methods->fetch_lengths(res->lengths, column, res->field_count);
  return res->lengths;
}

void nuvra_free_result(NUVRA_RES *res) {
  if (!res) return;
  NUVRA *h = res->handle;
  // Set only for an unbuffered result that has not been read to its end.
  if (h) {
    if (h->unbuffered_fetch_owner == &res->unbuffered_fetch_cancelled)
      h->unbuffered_fetch_owner = nullptr;
    if (h->status == NUVRA_STATUS_USE_RESULT) {
      // The remaining rows must be read off the connection, or the next command would take them
      // for its reply. Passing false keeps the statement's further results.
      h->methods->flush_use_result(h, false);
      h->status = NUVRA_STATUS_READY;
      // This result's own flag was unhooked above, so a pointer still set belongs to another
      // result; its next fetch then reports CR_FETCH_CANCELED.
      if (h->unbuffered_fetch_owner) *h->unbuffered_fetch_owner = true;
    }
  }
  free_rows(res->data);
  free_root(&res->field_alloc, MYF(0));
  vq_free(res->row);
  vq_free(res);
}

int nuvra_next_result(NUVRA *h) {
  // Returns 0 when another result was read, 1 on error and -1 when there are no more. The current
  // result must be stored or finished first.
  if (h->status != NUVRA_STATUS_READY) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return 1;
  }
  net_clear_error(&h->net);
  h->affected_rows = ~static_cast<my_ulonglong>(0);
  if (h->server_status & SRV_MORE_RESULTS) return h->methods->next_result(h) ? 1 : 0;
  return -1;
}

bool nuvra_more_results(NUVRA *h) { return (h->server_status & SRV_MORE_RESULTS) != 0; }

NUVRA_FIELD *nuvra_fetch_field(NUVRA_RES *res) {
  if (res->current_field >= res->field_count) return nullptr;
  return &res->fields[res->current_field++];
}

NUVRA_FIELD *nuvra_fetch_fields(NUVRA_RES *res) { return res->fields; }

NUVRA_FIELD *nuvra_fetch_field_direct(NUVRA_RES *res, unsigned int fieldnr) {
  // The index is used as it is, so it must be below field_count.
  return &res->fields[fieldnr];
}

NUVRA_FIELD_OFFSET nuvra_field_seek(NUVRA_RES *res, NUVRA_FIELD_OFFSET offset) {
  NUVRA_FIELD_OFFSET old = res->current_field;
  // Any offset is accepted; one at or above field_count makes nuvra_fetch_field return null.
  res->current_field = offset;
  return old;
}

NUVRA_FIELD_OFFSET nuvra_field_tell(NUVRA_RES *res) { return res->current_field; }

void nuvra_data_seek(NUVRA_RES *res, my_ulonglong offset) {
  NUVRA_ROWS *tmp = nullptr;
  // Walks the list from the start, so the cost grows with the offset. Offset 2 takes two steps to
  // the third row; an offset past the end leaves a null cursor, and the next fetch returns null.
  if (res->data)
    for (tmp = res->data->data; offset-- && tmp; tmp = tmp->next) {
    }
  res->current_row = nullptr;
  res->data_cursor = tmp;
}

NUVRA_ROW_OFFSET nuvra_row_seek(NUVRA_RES *res, NUVRA_ROW_OFFSET offset) {
  NUVRA_ROW_OFFSET old = res->data_cursor;
  // The offset is a pointer to a row node, so it must come from nuvra_row_tell or an earlier seek
  // on the same result.
  res->data_cursor = offset;
  return old;
}

NUVRA_ROW_OFFSET nuvra_row_tell(NUVRA_RES *res) { return res->data_cursor; }
// Complete at once for a stored result; for an unbuffered one it grows as rows are fetched or
// taken.
my_ulonglong nuvra_num_rows(NUVRA_RES *res) { return res->row_count; }
unsigned int nuvra_num_fields(NUVRA_RES *res) { return res->field_count; }
bool nuvra_eof(NUVRA_RES *res) { return res->eof; }
unsigned int nuvra_field_count(NUVRA *h) { return h->field_count; }
my_ulonglong nuvra_affected_rows(NUVRA *h) { return h->affected_rows; }
my_ulonglong nuvra_insert_id(NUVRA *h) { return h->insert_id; }
unsigned int nuvra_warning_count(NUVRA *h) { return h->warning_count; }
unsigned long nuvra_thread_id(NUVRA *h) { return h->thread_id; }
// A null handle is allowed and yields a fixed text; otherwise the pointer may be null when the
// last reply had no message.
const char *nuvra_info(NUVRA *h) { return h ? h->info : "protocol tracing enabled"; }

int nuvra_session_track_get_first(NUVRA *h, enum enum_session_state_type type,
                                  const char **data, size_t *length) {
  *data = nullptr;
  *length = 0;
  if (!h || !h->extension || type > SESSION_TRACK_END) return 1;
  st_session_track_info_node &list = h->extension->state_change.info_list[type];
  // Rewinds the cursor, so the list can be read from its start more than once.
  list.current_node = list.head_node;
  return nuvra_session_track_get_next(h, type, data, length);
}

int nuvra_session_track_get_next(NUVRA *h, enum enum_session_state_type type,
                                 const char **data, size_t *length) {
  *data = nullptr;
  *length = 0;
  if (!h || !h->extension || type > SESSION_TRACK_END) return 1;
  st_session_track_info_node &list = h->extension->state_change.info_list[type];
  // Returns 1 at the end of the list, with *data null and *length 0 as set above.
  if (!list.current_node) return 1;
  *data = list.current_node->data->str;
  *length = list.current_node->data->length;
  // The text handed out still belongs to the node. It lasts until free_state_change_info runs,
  // which nuvra_send_query and read_ok_ex cause, so callers that keep it need a copy.
  list.current_node = list.current_node->next;
  return 0;
}
