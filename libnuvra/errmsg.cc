// Client error texts.
#include "errmsg.h"

// Holds the text for each client error code and looks texts up by code. The table is indexed by
// code minus CR_ERROR_FIRST, so the place of an entry is its code: a text added or removed in the
// middle would shift the ones after it to wrong codes, which is why code 2028 still fills its slot
// with the generic text. Many entries are printf formats whose markers set the number and types of
// the arguments. A precision such as "%-.100s" cuts a long argument to 100 characters, so a long
// host name cannot crowd out the rest of the message.
const char *client_errors[] = {
    "Unknown Nuvra error",  // 2000
    "Can't create UNIX socket (%d)",  // 2001
    "Can't connect to local Nuvra server through socket '%-.100s' (%d)",  // 2002
    "Can't connect to Nuvra server on '%-.100s' (%d)",  // 2003
    "Can't create TCP/IP socket (%d)",  // 2004
    "Unknown Nuvra server host '%-.100s' (%d)",  // 2005
    "Nuvra server has gone away",  // 2006
    "Protocol mismatch; server version = %d, client version = %d",  // 2007
    "Nuvra client ran out of memory",  // 2008
    "Wrong host info",  // 2009
    "Localhost via UNIX socket",  // 2010
    "%-.100s via TCP/IP",  // 2011
    "Error in server handshake",  // 2012
    "Lost connection to Nuvra server during query",  // 2013
    "Commands out of sync; you can't run this command now",  // 2014
    "Named pipe: %-.32s",  // 2015
    "Can't wait for named pipe to host: %-.64s  pipe: %-.32s (%lu)",  // 2016
    "Can't open named pipe to host: %-.64s  pipe: %-.32s (%lu)",  // 2017
    "Can't set state of named pipe to host: %-.64s  pipe: %-.32s (%lu)",  // 2018
    "Can't initialize character set %-.32s (path: %-.100s)",  // 2019
    "Got packet bigger than 'max_allowed_packet' bytes",  // 2020
    "Embedded server",  // 2021
    "Error on SHOW SLAVE STATUS:",  // 2022
    "Error on SHOW SLAVE HOSTS:",  // 2023
    "Error connecting to slave:",  // 2024
    "Error connecting to master:",  // 2025
    "SSL connection error: %-.100s",  // 2026
    "Malformed packet",  // 2027
    "Unknown Nuvra error",  // 2028
    "Invalid use of null pointer",  // 2029
    "Statement not prepared",  // 2030
    "No data supplied for parameters in prepared statement",  // 2031
    "Data truncated",  // 2032
    "No parameters exist in the statement",  // 2033
    "Invalid parameter number",  // 2034
    "Can't send long data for non-string/non-binary data types (parameter: %d)",  // 2035
    "Using unsupported buffer type: %d  (parameter: %d)",  // 2036
    "Shared memory: %-.100s",  // 2037
    "Can't open shared memory; client could not create request event (%lu)",  // 2038
    "Can't open shared memory; no answer event received from server (%lu)",  // 2039
    "Can't open shared memory; server could not allocate file mapping (%lu)",  // 2040
    "Can't open shared memory; server could not get pointer to file mapping (%lu)",  // 2041
    "Can't open shared memory; client could not allocate file mapping (%lu)",  // 2042
    "Can't open shared memory; client could not get pointer to file mapping (%lu)",  // 2043
    "Can't open shared memory; client could not create %s event (%lu)",  // 2044
    "Can't open shared memory; no answer from server (%lu)",  // 2045
    "Can't open shared memory; cannot send request event to server (%lu)",  // 2046
    "Wrong or unknown protocol",  // 2047
    "Invalid connection handle",  // 2048
    "Connection using old (pre-4.1.1) authentication protocol refused (client option 'secure_auth' enabled)",  // 2049
    "Row retrieval was canceled by nuvra_stmt_close() call",  // 2050
    "Attempt to read column without prior row fetch",  // 2051
    "Prepared statement contains no metadata",  // 2052
    "Attempt to read a row while there is no result set associated with the statement",  // 2053
    "This feature is not implemented yet",  // 2054
    "Lost connection to Nuvra server at '%s', system error: %d",  // 2055
    "Statement closed indirectly because of a preceding %s() call",  // 2056
    "The number of columns in the result set differs from the number of bound buffers. You must reset the statement, rebind the result set columns, and execute the statement again",  // 2057
    "This handle is already connected. Use a separate handle for each connection.",  // 2058
    "Authentication plugin '%s' cannot be loaded: %s",  // 2059
    "There is an attribute with the same name already",  // 2060
    "Authentication plugin '%s' reported error: %s",  // 2061
    "Insecure API function call: '%s' Use instead: '%s'",  // 2062
    "",
};

// Answers a pointer into the table's string literals, which live as long as the program; the
// caller must not free or change the text. Formats come back unfilled, so a text with markers has
// to go through a printf-style call with matching arguments.
const char *get_client_errmsg(int code) {
  // Codes outside the client range get the generic text of entry 0, so callers can pass an
  // arbitrary number and need no null check.
  if (code < CR_ERROR_FIRST || code > CR_ERROR_LAST)
    return client_errors[0];
  // With a first code of 2000, code 2006 reads entry 6, "Nuvra server has gone away".
  return client_errors[code - CR_ERROR_FIRST];
}

// The portable layer keeps no error registry of its own: texts are looked
// up directly through get_client_errmsg().
void init_client_errs(void) {}
// nuvra_server_init and nuvra_server_end call this pair. The table is static data that needs no
// setup or release, so repeated calls change nothing.
void finish_client_errs(void) {}
