// A client plug-in library for the registry tests, built in several
// variants (FIXTURE_VARIANT) that each break one rule of loading.  Not a test
// itself: the tests load it from the build tree.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "nuvra.h"

#ifndef FIXTURE_NAME
#define FIXTURE_NAME "fixture_auth"
#endif
#ifndef FIXTURE_TYPE
#define FIXTURE_TYPE NUVRA_CLIENT_AUTHENTICATION_PLUGIN
#endif
#ifndef FIXTURE_INTERFACE
#define FIXTURE_INTERFACE NUVRA_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION
#endif

namespace {

int seen_argc = -1;
int seen_first = 0;

int fixture_init(char *errbuf, size_t errbuf_len, int argc, va_list args) {
#ifdef FIXTURE_INIT_FAILS
  snprintf(errbuf, errbuf_len, "fixture init refused");
  (void)argc;
  (void)args;
  return 1;
#else
  (void)errbuf;
  (void)errbuf_len;
  seen_argc = argc;
  if (argc > 0) seen_first = va_arg(args, int);
  return 0;
#endif
}

int fixture_deinit(void) { return 0; }

// "argc" and "first" write what init was given into *(int *)value.
int fixture_options(const char *option, const void *value) {
  int *out = static_cast<int *>(const_cast<void *>(value));
  if (strcmp(option, "argc") == 0) {
    *out = seen_argc;
    return 0;
  }
  if (strcmp(option, "first") == 0) {
    *out = seen_first;
    return 0;
  }
  return 1;
}

int fixture_authenticate(NUVRA_PLUGIN_VIO *, NUVRA *) { return AUTH_ERROR; }

}  // namespace

NUVRA_DECLARE_CLIENT_PLUGIN(auth_plugin_t) = {
    FIXTURE_TYPE,
    FIXTURE_INTERFACE,
    FIXTURE_NAME,
    "Tests",
    "Registry test fixture",
    {0, 0, 1},
    "GPL",
    nullptr,
    fixture_init,
    fixture_deinit,
    fixture_options,
    fixture_authenticate};
