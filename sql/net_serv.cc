// The packet layer: framing, buffering, splitting and joining of packets over
// a VIO, with optional compression of the whole packet stream.
//
// Reading hands out a pointer to each payload: packets that lie wholly in
// the VIO's read-ahead buffer are used where they lie, larger ones are read
// into the NET buffer (where split packets are joined), and compressed ones
// are inflated from wherever they lie into the NET buffer.

#include "nuvra_com.h"

#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "violite.h"
#include "vq_compress.h"

namespace {

constexpr size_t kMax = NET_MAX_PACKET_LENGTH;

inline void int3store(unsigned char *p, size_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
}

inline size_t uint3korr(const unsigned char *p) {
  return static_cast<size_t>(p[0]) | (static_cast<size_t>(p[1]) << 8) |
         (static_cast<size_t>(p[2]) << 16);
}

// Hands `len` bytes to the VIO, wrapping them into one compressed packet
// first when compression is on.
bool net_write_packet(NET *net, const unsigned char *packet, size_t len) {
  if (net->error == NET_ERROR_FATAL) return true;
  net->reading_or_writing = NET_WRITING;

  unsigned char *wrapped = nullptr;
  if (net->compress) {
    const size_t hdr = NET_HEADER_SIZE + COMP_HEADER_SIZE;
    wrapped = static_cast<unsigned char *>(malloc(len + hdr));
    if (wrapped == nullptr) {
      net->error = NET_ERROR_FATAL;
      net->last_errno = NET_ERR_OUT_OF_MEMORY;
      net->reading_or_writing = NET_IDLE;
      return true;
    }
    // Deflated only when that is strictly shorter; raw otherwise, also when
    // deflating fails.
    size_t complen = 0, deflated = 0;
    if (len >= MIN_COMPRESS_LENGTH) {
      if (net->codec == nullptr) net->codec = vq_codec_new();
      deflated = vq_compress_into(net->codec, wrapped + hdr, len - 1, packet, len);
    }
    if (deflated != 0) {
      complen = len;
      len = deflated;
    } else {
      memcpy(wrapped + hdr, packet, len);
    }
    int3store(wrapped, len);
    wrapped[3] = static_cast<unsigned char>(net->compress_pkt_nr++);
    int3store(wrapped + NET_HEADER_SIZE, complen);
    packet = wrapped;
    len += hdr;
  }

  bool failed = false;
  Vio *vio = net->vio;
  while (len > 0) {
    ssize_t n = vio->write(vio, packet, len);
    if (n > 0) {
      packet += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && vio->should_retry(vio)) continue;
    net->error = NET_ERROR_FATAL;
    net->last_errno = (n < 0 && vio->was_timeout(vio)) ? NET_ERR_WRITE_TIMEOUT
                                                       : NET_ERR_WRITE;
    failed = true;
    break;
  }
  free(wrapped);
  net->reading_or_writing = NET_IDLE;
  return failed;
}

// Appends bytes to the output buffer, sending full buffers (and data too
// large for the buffer) straight away.
bool net_write_buff(NET *net, const unsigned char *packet, size_t len) {
  size_t left;
  if (net->compress && net->max_packet > kMax)
    left = kMax - static_cast<size_t>(net->write_pos - net->buff);
  else
    left = static_cast<size_t>(net->buff_end - net->write_pos);

  if (len > left) {
    if (net->write_pos != net->buff) {
      memcpy(net->write_pos, packet, left);
      size_t whole = static_cast<size_t>(net->write_pos - net->buff) + left;
      if (net_write_packet(net, net->buff, whole)) return true;
      net->write_pos = net->buff;
      packet += left;
      len -= left;
    }
    // Each send becomes one compressed packet, which must not carry more
    // than kMax bytes of the stream.
    if (net->compress) {
      while (len > kMax) {
        if (net_write_packet(net, packet, kMax)) return true;
        packet += kMax;
        len -= kMax;
      }
    }
    if (len > net->max_packet) return net_write_packet(net, packet, len);
  }
  if (len > 0) memcpy(net->write_pos, packet, len);
  net->write_pos += len;
  return false;
}

// Classifies a failed read (the VIO's result `n`, 0 or -1): false when it
// was interrupted and may be repeated; otherwise sets error 2 and the read
// error code and answers true.
bool net_read_failed(NET *net, ssize_t n) {
  Vio *vio = net->vio;
  if (n < 0 && vio->should_retry(vio)) return false;
  net->error = NET_ERROR_FATAL;
  net->last_errno = (n < 0 && vio->was_timeout(vio)) ? NET_ERR_READ_TIMEOUT
                                                     : NET_ERR_READ;
  return true;
}

// Reads exactly `count` bytes into `to`. On failure sets error 2 and the
// read error code.
bool net_read_exact(NET *net, unsigned char *to, size_t count) {
  Vio *vio = net->vio;
  while (count > 0) {
    ssize_t n = vio->read(vio, to, count);
    if (n > 0) {
      to += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (net_read_failed(net, n)) return true;
  }
  return false;
}

// Makes at least `count` bytes lie in the VIO's read-ahead buffer and
// answers where they start (they may have moved), or null on failure (error
// 2 and the read error code).
unsigned char *net_buffer_exact(NET *net, size_t count) {
  size_t have;
  unsigned char *start = vio_buffered(net->vio, &have);
  if (have >= count) return start;
  for (;;) {
    ssize_t n = vio_fill_buffer(net->vio, count);
    if (n > 0) break;
    if (net_read_failed(net, n)) return nullptr;
  }
  return vio_buffered(net->vio, &have);
}

// Room for `len` deflated bytes outside the NET buffer; null when memory
// runs out.
unsigned char *net_inflate_input(NET *net, size_t len) {
  if (net->codec == nullptr) net->codec = vq_codec_new();
  return net->codec ? vq_codec_input(net->codec, len) : nullptr;
}

// Reads one physical packet. Its payload goes to buff + where_b, except
// that a packet lying wholly in the VIO's read-ahead buffer (which holds
// everything but the largest packets) is taken from there in place, and
// that a large deflated payload goes to the codec's input buffer;
// *payload tells where it is (followed by a zero byte when taken in place).
// Returns the payload length (and in *complen the inflated length of a
// compressed packet, 0 if raw), or NET_PACKET_ERROR.
size_t net_read_packet(NET *net, size_t *complen, unsigned char **payload) {
  *complen = 0;
  *payload = net->buff + net->where_b;
  if (net->vio == nullptr) return NET_PACKET_ERROR;
  net->reading_or_writing = NET_READING;

  Vio *vio = net->vio;
  const size_t hdr_size = NET_HEADER_SIZE + (net->compress ? COMP_HEADER_SIZE : 0);
  const bool buffered = vio->read_buffer != nullptr;
  unsigned char *hdr;
  if (buffered) {
    hdr = net_buffer_exact(net, hdr_size);
    if (hdr == nullptr) goto error;
  } else {
    hdr = net->buff + net->where_b;
    if (net_read_exact(net, hdr, hdr_size)) goto error;
  }

  if (hdr[3] != static_cast<unsigned char>(net->pkt_nr)) goto error;
  net->pkt_nr++;
  net->compress_pkt_nr = net->pkt_nr;

  {
    size_t pkt_len = uint3korr(hdr);
    if (net->compress) *complen = uint3korr(hdr + NET_HEADER_SIZE);
    if (pkt_len == 0) {
      if (buffered) vio_take_buffered(vio, hdr_size);
      net->reading_or_writing = NET_IDLE;
      return 0;
    }
    // The buffer grows as if every payload were read into it, so that its
    // size (which decides how writes are cut) does not depend on where the
    // payload was found.
    size_t needed = net->where_b + std::max(pkt_len, *complen);
    if (needed >= net->max_packet && net_realloc(net, needed)) goto error;
    if (buffered && hdr_size + pkt_len <= VIO_READ_BUFFER_SIZE) {
      hdr = net_buffer_exact(net, hdr_size + pkt_len);
      if (hdr == nullptr) goto error;
      *payload = vio_take_buffered(vio, hdr_size + pkt_len) + hdr_size;
    } else {
      if (buffered) vio_take_buffered(vio, hdr_size);
      *payload = net->buff + net->where_b;  // the buffer may have moved
      if (*complen != 0) {
        // Deflated bytes are to be inflated to just that place, which a
        // whole-buffer inflater cannot do in place: they wait elsewhere.
        *payload = net_inflate_input(net, pkt_len);
        if (*payload == nullptr) {
          net->error = NET_ERROR_FATAL;
          net->last_errno = NET_ERR_UNCOMPRESS;
          goto error;
        }
      }
      if (net_read_exact(net, *payload, pkt_len)) goto error;
    }
    net->reading_or_writing = NET_IDLE;
    return pkt_len;
  }

error:
  *payload = net->buff + net->where_b;
  net->reading_or_writing = NET_IDLE;
  return NET_PACKET_ERROR;
}

unsigned long net_read_plain(NET *net) {
  size_t complen;
  unsigned char *payload;
  size_t len = net_read_packet(net, &complen, &payload);
  if (len == kMax) {
    // Join the pieces in place: each one is read right behind the last.
    size_t save_pos = net->where_b;
    size_t total = 0;
    do {
      net->where_b += len;
      total += len;
      len = net_read_packet(net, &complen, &payload);
      unsigned char *joined = net->buff + net->where_b;
      if (len != NET_PACKET_ERROR && payload != joined) memcpy(joined, payload, len);
    } while (len == kMax);
    if (len != NET_PACKET_ERROR) len += total;
    net->where_b = save_pos;
    payload = net->buff + net->where_b;
  }
  net->read_pos = payload;
  if (len != NET_PACKET_ERROR) net->read_pos[len] = 0;
  return len;
}

// Compressed reading. buff[0, buf_length) holds inflated stream bytes; the
// unread part starts at buf_length - remain_in_buf. Ordinary packets are
// taken from it; split ones are joined by removing the inner headers.
unsigned long net_read_compressed(NET *net) {
  size_t buf_length;
  size_t first;  // header of the logical packet being assembled
  if (net->remain_in_buf) {
    buf_length = net->buf_length;
    first = buf_length - net->remain_in_buf;
    net->buff[first] = static_cast<unsigned char>(net->save_char);
  } else {
    buf_length = 0;
    first = 0;
  }
  size_t scan = first;  // next ordinary header
  bool split = false;

  for (;;) {
    if (buf_length - scan >= NET_HEADER_SIZE) {
      size_t len = uint3korr(net->buff + scan);
      if (len + NET_HEADER_SIZE <= buf_length - scan) {
        if (split) {
          // A continuation: drop its header so the payload joins the last.
          memmove(net->buff + scan, net->buff + scan + NET_HEADER_SIZE,
                  buf_length - scan - NET_HEADER_SIZE);
          buf_length -= NET_HEADER_SIZE;
          scan += len;
        } else {
          scan += NET_HEADER_SIZE + len;
        }
        if (len < kMax) break;
        split = true;
        if (first != 0) {
          memmove(net->buff, net->buff + first, buf_length - first);
          buf_length -= first;
          scan -= first;
          first = 0;
        }
        continue;
      }
    }

    // More input is needed; make room by moving the partial packet down.
    if (first != 0) {
      memmove(net->buff, net->buff + first, buf_length - first);
      buf_length -= first;
      scan -= first;
      first = 0;
    }
    net->where_b = buf_length;
    size_t complen;
    unsigned char *payload;
    size_t packet_len = net_read_packet(net, &complen, &payload);
    if (packet_len == NET_PACKET_ERROR) goto error;
    // The stream is assembled behind what is held: deflated payloads are
    // inflated straight to their place, raw ones found elsewhere copied.
    unsigned char *to = net->buff + net->where_b;
    bool failed = false;
    if (complen == 0) {
      if (payload != to) memcpy(to, payload, packet_len);
      complen = packet_len;
    } else {
      if (net->codec == nullptr) net->codec = vq_codec_new();
      failed = vq_uncompress_into(net->codec, to, &complen, payload, packet_len);
    }
    if (failed) {
      net->error = NET_ERROR_FATAL;
      net->last_errno = NET_ERR_UNCOMPRESS;
      goto error;
    }
    buf_length += complen;
  }

  {
    size_t start = first + NET_HEADER_SIZE;
    size_t len = scan - start;
    net->where_b = 0;
    net->buf_length = buf_length;
    net->remain_in_buf = buf_length - scan;
    net->read_pos = net->buff + start;
    net->save_char = static_cast<char>(net->read_pos[len]);
    net->read_pos[len] = 0;
    return len;
  }

error:
  // Whatever was held is no longer in step with the stream.
  net->where_b = 0;
  net->buf_length = 0;
  net->remain_in_buf = 0;
  net->read_pos = net->buff;
  return NET_PACKET_ERROR;
}

}  // namespace

// Fallback for programs linked without the client library, which defines
// the real one from its process-wide settings.
__attribute__((weak)) void vq_net_local_init(NET *net) {
  net->max_packet = NET_DEFAULT_BUFFER_LENGTH;
  net->max_packet_size =
      std::max(NET_DEFAULT_BUFFER_LENGTH, NET_DEFAULT_MAX_ALLOWED_PACKET);
  vq_net_set_read_timeout(net, NET_DEFAULT_TIMEOUT);
  vq_net_set_write_timeout(net, NET_DEFAULT_TIMEOUT);
  net->retry_count = 1;
}

bool vq_net_init(NET *net, Vio *vio) {
  net->vio = vio;
  vq_net_local_init(net);
  net->buff = static_cast<unsigned char *>(
      malloc(net->max_packet + NET_BUFFER_RESERVE));
  if (net->buff == nullptr) return true;
  net->buff_end = net->buff + net->max_packet;
  net->error = NET_ERROR_NONE;
  net->return_status = nullptr;
  net->pkt_nr = net->compress_pkt_nr = 0;
  net->write_pos = net->read_pos = net->buff;
  net->last_error[0] = '\0';
  net->compress = false;
  net->reading_or_writing = NET_IDLE;
  net->where_b = net->remain_in_buf = 0;
  net->buf_length = 0;
  net->last_errno = 0;
  net->save_char = 0;
  net->codec = nullptr;
  net->fd = -1;
  if (vio != nullptr) {
    net->fd = vio_fd(vio);
    vio->fastsend(vio);
  }
  return false;
}

void net_end(NET *net) {
  vq_codec_free(net->codec);
  net->codec = nullptr;
  free(net->buff);
  net->buff = net->buff_end = net->write_pos = net->read_pos = nullptr;
}

void net_clear(NET *net, bool) {
  net->pkt_nr = net->compress_pkt_nr = 0;
  net->write_pos = net->buff;
}

bool net_realloc(NET *net, size_t length) {
  if (length >= net->max_packet_size) {
    net->error = NET_ERROR_SOFT;
    net->last_errno = NET_ERR_PACKET_TOO_LARGE;
    return true;
  }
  size_t pkt_length = (length + NET_IO_SIZE - 1) & ~static_cast<size_t>(NET_IO_SIZE - 1);
  unsigned char *buff = static_cast<unsigned char *>(
      realloc(net->buff, pkt_length + NET_BUFFER_RESERVE));
  if (buff == nullptr) {
    net->error = NET_ERROR_SOFT;
    net->last_errno = NET_ERR_OUT_OF_MEMORY;
    return true;
  }
  net->buff = net->write_pos = buff;
  net->buff_end = buff + pkt_length;
  net->max_packet = pkt_length;
  return false;
}

bool net_flush(NET *net) {
  bool error = false;
  if (net->buff != net->write_pos) {
    error = net_write_packet(net, net->buff,
                             static_cast<size_t>(net->write_pos - net->buff));
    net->write_pos = net->buff;
  }
  // The reply continues the numbering of the compressed packets.
  if (net->compress) net->pkt_nr = net->compress_pkt_nr;
  return error;
}

bool vq_net_write(NET *net, const unsigned char *packet, size_t len) {
  if (net->vio == nullptr) return false;
  unsigned char header[NET_HEADER_SIZE];
  while (len >= kMax) {
    int3store(header, kMax);
    header[3] = static_cast<unsigned char>(net->pkt_nr++);
    if (net_write_buff(net, header, NET_HEADER_SIZE) ||
        net_write_buff(net, packet, kMax))
      return true;
    packet += kMax;
    len -= kMax;
  }
  int3store(header, len);
  header[3] = static_cast<unsigned char>(net->pkt_nr++);
  if (net_write_buff(net, header, NET_HEADER_SIZE)) return true;
  return len > 0 && net_write_buff(net, packet, len);
}

bool net_write_command(NET *net, unsigned char command,
                       const unsigned char *header, size_t head_len,
                       const unsigned char *packet, size_t len) {
  if (net->vio == nullptr) return false;
  // The head must fit in the first packet together with the command byte.
  if (head_len >= kMax) return true;
  size_t length = 1 + head_len + len;
  unsigned char buff[NET_HEADER_SIZE + 1];
  size_t header_size = NET_HEADER_SIZE + 1;
  buff[NET_HEADER_SIZE] = command;

  if (length >= kMax) {
    len = kMax - 1 - head_len;  // data bytes in the first packet
    do {
      int3store(buff, kMax);
      buff[3] = static_cast<unsigned char>(net->pkt_nr++);
      if (net_write_buff(net, buff, header_size) ||
          (head_len > 0 && net_write_buff(net, header, head_len)) ||
          net_write_buff(net, packet, len))
        return true;
      packet += len;
      length -= kMax;
      len = kMax;
      head_len = 0;
      header_size = NET_HEADER_SIZE;
    } while (length >= kMax);
    len = length;
  }
  int3store(buff, length);
  buff[3] = static_cast<unsigned char>(net->pkt_nr++);
  if (net_write_buff(net, buff, header_size) ||
      (head_len > 0 && net_write_buff(net, header, head_len)) ||
      (len > 0 && net_write_buff(net, packet, len)))
    return true;
  return net_flush(net);
}

size_t vq_net_held_packet(NET *net, const unsigned char **payload) {
  if (net->compress || net->vio == nullptr || net->vio->read_buffer == nullptr) return 0;
  size_t have;
  const unsigned char *hdr = vio_buffered(net->vio, &have);
  if (have < NET_HEADER_SIZE) return 0;
  const size_t len = uint3korr(hdr);
  // Larger ones make vq_net_read grow the buffer, which decides how writes
  // are cut: the sizes must not depend on which call read the packet.
  if (len == 0 || len >= kMax || have - NET_HEADER_SIZE < len ||
      net->where_b + len >= net->max_packet)
    return 0;
  if (hdr[3] != static_cast<unsigned char>(net->pkt_nr)) return 0;
  *payload = hdr + NET_HEADER_SIZE;
  return len;
}

void vq_net_skip_held_packet(NET *net, size_t len) {
  vio_skip_buffered(net->vio, NET_HEADER_SIZE + len);
  net->pkt_nr++;
  net->compress_pkt_nr = net->pkt_nr;
}

unsigned long vq_net_read(NET *net) {
  return net->compress ? net_read_compressed(net) : net_read_plain(net);
}

void vq_net_set_read_timeout(NET *net, unsigned int timeout) {
  net->read_timeout = timeout;
  if (net->vio != nullptr) vio_timeout(net->vio, 0, timeout);
}

void vq_net_set_write_timeout(NET *net, unsigned int timeout) {
  net->write_timeout = timeout;
  if (net->vio != nullptr) vio_timeout(net->vio, 1, timeout);
}
