// Splitting a definer ("user@host") into its user and host parts.
#include <string.h>

#include "nuvra.h"

namespace {
constexpr size_t kUserMax = 96;
constexpr size_t kHostMax = 60;
}  // namespace

// user_name must hold 97 bytes and host_name 61; both are NUL-terminated.
// Without an '@' both parts are empty.
void parse_user(const char *user_id_str, size_t user_id_len, char *user_name,
                size_t *user_name_len, char *host_name, size_t *host_name_len) {
  const char *p = nullptr;
  for (size_t i = user_id_len; i > 0; i--) {
    if (user_id_str[i - 1] == '@') {
      p = user_id_str + i - 1;
      break;
    }
  }
  if (!p) {
    *user_name_len = 0;
    *host_name_len = 0;
  } else {
    *user_name_len = static_cast<size_t>(p - user_id_str);
    *host_name_len = user_id_len - *user_name_len - 1;
  }
  if (*user_name_len > kUserMax) *user_name_len = kUserMax;
  if (*host_name_len > kHostMax) *host_name_len = kHostMax;
  memcpy(user_name, user_id_str, *user_name_len);
  user_name[*user_name_len] = '\0';
  if (p) memcpy(host_name, p + 1, *host_name_len);
  host_name[*host_name_len] = '\0';
}
