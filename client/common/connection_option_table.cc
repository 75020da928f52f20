/*
 * Turns the shared connection options that need more than a stored value into settings on the
 * caller's record, matching mode names against fixed lists.
 */
#include "connection_option_table.h"

#include "m_ctype.h"
#include "typelib.h"
#include "vq_sys.h"

namespace {

const char *protocol_names[] = {"TCP", "SOCKET", "PIPE", "MEMORY", nullptr};
TYPELIB protocol_typelib = {4, "", protocol_names, nullptr};

// The order must follow the SSL_MODE_ constants, because a name's position here and
// SSL_MODE_VERIFY_CA are stored in the same field.
const char *ssl_mode_names[] = {"DISABLED", "PREFERRED", "REQUIRED", "VERIFY_CA",
                                "VERIFY_IDENTITY", nullptr};
TYPELIB ssl_mode_typelib = {5, "", ssl_mode_names, nullptr};

}  // namespace

bool handle_client_connection_option(client_connection_fields &c, int optid,
                                     const vq_option *opt, const char *argument) {
  switch (optid) {
    case OPT_PROTOCOL:
      c.opt_protocol = find_type_or_exit(argument, &protocol_typelib, opt->name);
      return true;
    case OPT_SSL_MODE:
      c.opt_ssl_mode = find_type_or_exit(argument, &ssl_mode_typelib, opt->name);
      c.ssl_mode_set_explicitly = true;
      return true;
    case OPT_SSL_CA:
    case OPT_SSL_CAPATH:
      // An explicit mode wins in either order: --ssl-mode=REQUIRED stays REQUIRED whether --ssl-ca
      // comes before or after it.
      if (!c.ssl_mode_set_explicitly) c.opt_ssl_mode = SSL_MODE_VERIFY_CA;
      return true;
    case OPT_ENABLE_CLEARTEXT_PLUGIN:
      c.using_opt_enable_cleartext_plugin = true;
      return true;
    case OPT_CHARSETS_DIR:
      // The text lives in the merged vector, which outlives every lookup.
      charsets_dir = c.opt_character_sets_dir;
      return true;
    default:
      // Options such as --ssl-cert also end here, as their table entry already names the field to
      // fill.
      return false;
  }
}
