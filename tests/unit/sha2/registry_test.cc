// The client plug-in registry: the built-in methods, records registered by
// the caller, loading from a plug-in directory and every reason it refuses,
// and the two variables read when the library starts.
#include <filesystem>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

#include "../client/test_server.h"
#include "errmsg.h"
#include "nuvra.h"

namespace {

// Tests that load real libraries pass this directory to the library, either as the handle setting
// or through LIBNUVRA_PLUGIN_DIR. The build has to define NUVRA_BINARY_DIR as a string.
const std::string kFixtureDir = std::string(NUVRA_BINARY_DIR) + "/tests/sha2_plugins";

// One library stands for the whole set: if fixture_auth.so can be reached, the others are taken to
// be built too. Tests that need them skip when this is false.
bool fixtures_built() {
  struct stat st;
  return stat((kFixtureDir + "/fixture_auth.so").c_str(), &st) == 0;
}

// Gives the complete message, so the tests compare whole texts. The pair "x" and "invalid type"
// becomes "Authentication plugin 'x' cannot be loaded: invalid type".
std::string load_error(const std::string &name, const std::string &reason) {
  return "Authentication plugin '" + name + "' cannot be loaded: " + reason;
}

// Every test gets a fresh handle, but what it registers outlives that handle, because the registry
// belongs to the process. Records that get accepted therefore need static storage, and names must
// not collide between tests.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nuvra_init(&h_), nullptr); }
  void TearDown() override { nuvra_close(&h_); }

  // Reads the last error stored on h_, so it has to follow the refused call directly, before
  // another call on the handle can replace the error.
  void ExpectLoadError(const std::string &name, const std::string &reason) {
    EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_AUTH_PLUGIN_CANNOT_LOAD));
    EXPECT_EQ(std::string(nuvra_error(&h_)), load_error(name, reason));
  }

  NUVRA h_;
};

TEST_F(Registry, BuiltinsAreAlwaysThere) {
  struct Expect {
    const char *name, *desc;
    unsigned int major, minor;
  };
  const Expect builtins[] = {
      {"nuvra_native_password", "Native Nuvra authentication", 1, 0},
      {"nuvra_clear_password", "Clear password authentication plugin", 0, 1},
      {"sha256_password", "SHA256 based authentication with salt", 1, 0},
      {"caching_sha2_password", "SHA2 based authentication with salt", 1, 0},
  };
  // A plug-in directory that does not exist: the built-ins never need it.
  nuvra_options(&h_, NUVRA_PLUGIN_DIR, "/nonexistent/plugins");
  for (const Expect &e : builtins) {
    st_nuvra_client_plugin *p =
        nuvra_client_find_plugin(&h_, e.name, NUVRA_CLIENT_AUTHENTICATION_PLUGIN);
    // Fatal, unlike the checks after it, because p is dereferenced from here on.
    ASSERT_NE(p, nullptr) << e.name << ": " << nuvra_error(&h_);
    EXPECT_STREQ(p->name, e.name);
    EXPECT_STREQ(p->desc, e.desc);
    EXPECT_EQ(p->type, NUVRA_CLIENT_AUTHENTICATION_PLUGIN);
    EXPECT_EQ(p->interface_version, 0x100u);
    EXPECT_EQ(p->version[0], e.major);
    EXPECT_EQ(p->version[1], e.minor);
    // The lookup returns the general record. Reading it as an auth_plugin_t is valid only for the
    // authentication type, which was compared above.
    EXPECT_NE(reinterpret_cast<auth_plugin_t *>(p)->authenticate_user, nullptr);
  }
  // Built-in names are methods, not trace hooks.
  EXPECT_EQ(nuvra_client_find_plugin(&h_, "sha256_password", NUVRA_CLIENT_TRACE_PLUGIN),
            nullptr);
}

// Uses a built-in name, so the type alone can cause the refusal. The values lie on both sides of
// the accepted range. -1 is refused here although nuvra_load_plugin takes it to mean the library's
// own type.
TEST_F(Registry, FindRefusesUnknownType) {
  EXPECT_EQ(nuvra_client_find_plugin(&h_, "sha256_password", 4), nullptr);
  ExpectLoadError("sha256_password", "invalid type");
  EXPECT_EQ(nuvra_client_find_plugin(&h_, "sha256_password", -1), nullptr);
  ExpectLoadError("sha256_password", "invalid type");
}

// A global, because init is a plain function pointer and cannot carry state of its own. It is
// never reset, so tests compare against a value taken beforehand.
int counted_init_calls = 0;
int counting_init(char *, size_t, int, va_list) {
  counted_init_calls++;
  return 0;
}
// A non-zero return refuses the record, and the text written to buf, at most len bytes with the
// terminator, becomes the reason in the handle's error.
int refusing_init(char *buf, size_t len, int, va_list) {
  snprintf(buf, len, "needs a licence key");
  return 1;
}
// The two answers show that the option name arrives and that the result is passed through. Neither
// is 1, the value the library gives for a record without an options function.
int answer_options(const char *option, const void *) { return strcmp(option, "x") == 0 ? 7 : 3; }

st_nuvra_client_plugin make_record(const char *name, int type, unsigned int version) {
  // Value initialisation leaves the function pointers null, so a record has no init or options
  // function until a test sets one.
  st_nuvra_client_plugin r{};
  r.type = type;
  r.interface_version = version;
  r.name = name;
  r.author = "Tests";
  r.desc = "test record";
  r.license = "GPL";
  return r;
}

// Versions are tried around 0x100: 0x0FF is too old, 0x200 too new, and 0x101 is accepted because
// only the low byte is newer. Type 0 is accepted even with version 0, while type 5 is unknown.
TEST_F(Registry, RegisterChecksEveryRule) {
  struct Case {
    st_nuvra_client_plugin record;
    const char *reason;  // null: accepted
  };
  // Static because the registry keeps the address of an accepted record instead of a copy:
  // registering and finding both return &c.record. A local array would leave the registry pointing
  // at dead stack memory.
  static Case cases[] = {
      {make_record("nuvra_native_password", 2, 0x100), "it is already loaded"},
      {make_record("reg_too_new", 2, 0x200), "Incompatible client plugin interface"},
      {make_record("reg_too_old", 2, 0x0FF), "Incompatible client plugin interface"},
      {make_record("reg_minor_newer", 2, 0x101), nullptr},
      {make_record("reg_type_zero", 0, 0), nullptr},
      {make_record("reg_type_five", 5, 0x100), "Unknown client plugin type"},
  };
  for (Case &c : cases) {
    st_nuvra_client_plugin *r = nuvra_client_register_plugin(&h_, &c.record);
    if (c.reason) {
      EXPECT_EQ(r, nullptr) << c.record.name;
      ExpectLoadError(c.record.name, c.reason);
    } else {
      EXPECT_EQ(r, &c.record) << c.record.name << ": " << nuvra_error(&h_);
      // The refusals earlier in the table left an error on this same handle, so this also shows
      // that a successful registration clears it.
      EXPECT_EQ(nuvra_errno(&h_), 0u);
      EXPECT_EQ(nuvra_client_find_plugin(&h_, c.record.name, c.record.type), &c.record);
    }
  }
  // A refused record left nothing behind: registering it again gives the
  // same reason, not "already loaded".
  EXPECT_EQ(nuvra_client_register_plugin(&h_, &cases[1].record), nullptr);
  ExpectLoadError("reg_too_new", "Incompatible client plugin interface");
  // An accepted one is there for good.
  EXPECT_EQ(nuvra_client_register_plugin(&h_, &cases[3].record), nullptr);
  ExpectLoadError("reg_minor_newer", "it is already loaded");
}

TEST_F(Registry, RegisterRunsInitAndReportsItsText) {
  // Static for the same reason as the table above: the registry holds on to this address after the
  // test has returned.
  static st_nuvra_client_plugin ok = make_record("reg_with_init", 2, 0x100);
  ok.init = counting_init;
  ok.options = answer_options;
  // The difference counts, not the total: exactly one init call per registration.
  int before = counted_init_calls;
  ASSERT_EQ(nuvra_client_register_plugin(&h_, &ok), &ok) << nuvra_error(&h_);
  EXPECT_EQ(counted_init_calls, before + 1);
  EXPECT_EQ(nuvra_plugin_options(&ok, "x", nullptr), 7);
  EXPECT_EQ(nuvra_plugin_options(&ok, "y", nullptr), 3);

  static st_nuvra_client_plugin refused = make_record("reg_refused", 2, 0x100);
  refused.init = refusing_init;
  EXPECT_EQ(nuvra_client_register_plugin(&h_, &refused), nullptr);
  ExpectLoadError("reg_refused", "needs a licence key");
  // The name is not registered, so this lookup goes on to the plug-in directory and fails there as
  // well. A record whose init refused must not be found.
  EXPECT_EQ(nuvra_client_find_plugin(&h_, "reg_refused", 2), nullptr);
}

// Both a null record and a record without an options function give 1, so a caller need not check
// for either first.
TEST_F(Registry, PluginOptionsWithoutFunction) {
  EXPECT_EQ(nuvra_plugin_options(nullptr, "x", nullptr), 1);
  st_nuvra_client_plugin *native =
      nuvra_client_find_plugin(&h_, "nuvra_native_password", NUVRA_CLIENT_AUTHENTICATION_PLUGIN);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(nuvra_plugin_options(native, "x", nullptr), 1);
}

// A private, empty plug-in directory for one test, deleted with its contents when the object goes
// out of scope.
class TempDir {
 public:
  TempDir() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the six X characters
    // in place.
    char tmpl[] = "/tmp/nuvra_plugins_XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor. remove_all deletes symbolic links themselves and leaves their targets alone, so
    // a test may link to a system library in here.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The directory exists but is empty, so each exact reason shows that the name was judged before a
// file was opened. A path in the name is refused whatever the type, and 65 characters is one more
// than a name may have.
TEST_F(Registry, LoadRefusalsBeforeTheFileSystem) {
  TempDir dir;
  nuvra_options(&h_, NUVRA_PLUGIN_DIR, dir.path().c_str());
  struct Case {
    std::string name;
    int type;
    std::string reason;
  };
  const Case cases[] = {
      {"../evil", 2, "No paths allowed for shared library"},
      {"/tmp/evil", -1, "No paths allowed for shared library"},
      {std::string(65, 'n'), 2, "Invalid plugin name"},
      {"caching_sha2_password", 2, "it is already loaded"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nuvra_load_plugin(&h_, c.name.c_str(), c.type, 0), nullptr) << c.name;
    ExpectLoadError(c.name, c.reason);
  }
  // 64 characters is a valid name; the file is what is missing.
  std::string name64(64, 'm');
  EXPECT_EQ(nuvra_load_plugin(&h_, name64.c_str(), 2, 0), nullptr);
  std::string path = dir.path() + "/" + name64 + ".so";
  // Only the path is searched for, since the rest of the text comes from the dynamic loader.
  EXPECT_NE(std::string(nuvra_error(&h_)).find(path), std::string::npos) << nuvra_error(&h_);
  // A directory so long that the path would not fit.
  std::string long_dir = "/" + std::string(500, 'd');
  // The full path would be 501 characters of directory, a slash, 11 of name and 3 for ".so", 516
  // in all.
  nuvra_options(&h_, NUVRA_PLUGIN_DIR, long_dir.c_str());
  EXPECT_EQ(nuvra_load_plugin(&h_, "abcdefghijk", 2, 0), nullptr);
  ExpectLoadError("abcdefghijk", "Invalid path");
}

// A lookup that finds nothing registered tries to load a library of that name. The three parts
// check where the directory comes from, in order of precedence: handle setting, environment,
// compiled-in default.
TEST_F(Registry, UnknownMethodIsLookedForInThePluginDirectory) {
  TempDir dir;
  nuvra_options(&h_, NUVRA_PLUGIN_DIR, dir.path().c_str());
  EXPECT_EQ(nuvra_client_find_plugin(&h_, "no_such_method", 2), nullptr);
  std::string file = dir.path() + "/no_such_method.so";
  ExpectLoadError("no_such_method",
                  file + ": cannot open shared object file: No such file or directory");

  // Without a handle setting the environment names the directory.
  nuvra_options(&h_, NUVRA_PLUGIN_DIR, nullptr);
  // Set after the handle was made, so the variable must be read at the time of the lookup and not
  // at nuvra_init.
  setenv("LIBNUVRA_PLUGIN_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(nuvra_client_find_plugin(&h_, "no_such_method", 2), nullptr);
  // Removed before the last part, which needs neither source. The error checked next is already
  // stored on the handle and does not depend on the variable.
  unsetenv("LIBNUVRA_PLUGIN_DIR");
  ExpectLoadError("no_such_method",
                  file + ": cannot open shared object file: No such file or directory");
  // And without either, the compiled-in one.
  EXPECT_EQ(nuvra_client_find_plugin(&h_, "no_such_method", 2), nullptr);
  EXPECT_NE(std::string(nuvra_error(&h_)).find(NUVRA_PLUGIN_DIR_DEFAULT "/no_such_method.so"),
            std::string::npos)
      << nuvra_error(&h_);
}

TEST_F(Registry, LibraryWithoutDeclarationIsNotAPlugin) {
  // Any real shared library without the declaration symbol will do: the
  // crypto library this program is linked with.
  Dl_info info;
  // dladdr returns 0 on failure. On success dli_fname is the path of the library that contains
  // EVP_sha256.
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&EVP_sha256), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  TempDir dir;
  std::string link = dir.path() + "/not_plugin.so";
  // The loader builds the file name from the plug-in name, so the link gives the library a name
  // that can be asked for. Opening it succeeds, and the refusal comes from the missing
  // declaration.
  ASSERT_EQ(symlink(info.dli_fname, link.c_str()), 0);
  nuvra_options(&h_, NUVRA_PLUGIN_DIR, dir.path().c_str());
  EXPECT_EQ(nuvra_load_plugin(&h_, "not_plugin", 2, 0), nullptr);
  ExpectLoadError("not_plugin", "not a plugin");
}

class RegistryFixtures : public Registry {
 protected:
  // The base class runs first so that TearDown has an initialised handle to close. A skip here
  // leaves out the test body, but TearDown still runs.
  void SetUp() override {
    Registry::SetUp();
    if (!fixtures_built()) GTEST_SKIP() << "test plug-in libraries not built";
    nuvra_options(&h_, NUVRA_PLUGIN_DIR, kFixtureDir.c_str());
  }
};

// The count 1 and the value 42 after it are the arguments for the plug-in's init. The fixture
// keeps them, and its options function writes them back through the pointer.
TEST_F(RegistryFixtures, LoadsAndPassesArguments) {
  st_nuvra_client_plugin *p =
      nuvra_load_plugin(&h_, "fixture_auth", NUVRA_CLIENT_AUTHENTICATION_PLUGIN, 1, 42);
  ASSERT_NE(p, nullptr) << nuvra_error(&h_);
  EXPECT_EQ(nuvra_errno(&h_), 0u);
  EXPECT_STREQ(p->name, "fixture_auth");
  // -2 is no count the test expects, so an options call that writes nothing would be noticed.
  int argc = -2, first = 0;
  EXPECT_EQ(nuvra_plugin_options(p, "argc", &argc), 0);
  EXPECT_EQ(nuvra_plugin_options(p, "first", &first), 0);
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(first, 42);
  // Found from now on without loading; loading again is refused.
  EXPECT_EQ(nuvra_client_find_plugin(&h_, "fixture_auth", NUVRA_CLIENT_AUTHENTICATION_PLUGIN), p);
  EXPECT_EQ(nuvra_load_plugin(&h_, "fixture_auth", -1, 0), nullptr);
  ExpectLoadError("fixture_auth", "it is already loaded");
}

// These libraries can be opened but fail a later check: declared name, type, interface version or
// init. fixture_newer appears twice to show that type -1 lifts only the type check.
TEST_F(RegistryFixtures, RefusesWhatDoesNotMatch) {
  struct Case {
    const char *name;
    int type;
    const char *reason;
  };
  const Case cases[] = {
      {"fixture_misnamed", 2, "name mismatch"},
      {"fixture_trace", 2, "type mismatch"},
      {"fixture_newer", 2, "Incompatible client plugin interface"},
      {"fixture_newer", -1, "Incompatible client plugin interface"},
      {"fixture_initfail", 2, "fixture init refused"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nuvra_load_plugin(&h_, c.name, c.type, 0), nullptr) << c.name;
    ExpectLoadError(c.name, c.reason);
    // The refused library is not registered, so this lookup tries to load it again and has to fail
    // again.
    EXPECT_EQ(nuvra_client_find_plugin(&h_, c.name, 2), nullptr);
  }
}

TEST_F(RegistryFixtures, OneTraceHookAtATime) {
  // Type -1 takes the library's own type.
  st_nuvra_client_plugin *trace = nuvra_load_plugin(&h_, "fixture_trace", -1, 0);
  ASSERT_NE(trace, nullptr) << nuvra_error(&h_);
  EXPECT_EQ(trace->type, NUVRA_CLIENT_TRACE_PLUGIN);
  // Nothing is wrong with this record's own version or type. It is refused only because the trace
  // hook loaded above is still in place.
  static st_nuvra_client_plugin second = make_record("second_trace", 3, 0x100);
  EXPECT_EQ(nuvra_client_register_plugin(&h_, &second), nullptr);
  ExpectLoadError("second_trace", "Can not load another trace plugin while one is already loaded");
}

// The variables read when the library starts: the library is shut down and
// started again for each value.
class RegistryStartup : public ::testing::Test {
 protected:
  // The order matters: the variables go first, so that the restart reads a clean environment. The
  // permission flag is then cleared by hand, because later tests expect clear text to be off.
  void TearDown() override {
    unsetenv("LIBNUVRA_ENABLE_CLEARTEXT_PLUGIN");
    unsetenv("LIBNUVRA_PLUGINS");
    unsetenv("LIBNUVRA_PLUGIN_DIR");
    Restart();
    libnuvra_cleartext_plugin_enabled = false;
  }
  // Shuts the library down, and the nuvra_init that follows starts it again and reads the
  // variables. A failed assertion only returns from this function, not from the test that called
  // it.
  static void Restart() {
    nuvra_server_end();
    NUVRA h;
    ASSERT_NE(nuvra_init(&h), nullptr);
    nuvra_close(&h);
  }
};

TEST_F(RegistryStartup, CleartextPermissionFromEnvironment) {
  const std::pair<const char *, bool> cases[] = {
      {"1", true}, {"yes", true}, {"Y", true}, {"no", false}, {"0", false}, {"", false},
  };
  for (const auto &[value, enabled] : cases) {
    setenv("LIBNUVRA_ENABLE_CLEARTEXT_PLUGIN", value, 1);
    // Cleared before each start so that the result belongs to this value. Otherwise the true left
    // by "Y" could still be there when "no" is tried.
    libnuvra_cleartext_plugin_enabled = false;
    Restart();
    EXPECT_EQ(libnuvra_cleartext_plugin_enabled, enabled) << "'" << value << "'";
  }
}

TEST_F(RegistryStartup, PluginsListFailuresDoNotStopStart) {
  // A name without a file, a name containing a path and two empty entries: none of them may keep
  // the library from starting.
  setenv("LIBNUVRA_PLUGINS", "no_such_one;../bad;;", 1);
  Restart();
  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  EXPECT_NE(nuvra_client_find_plugin(&h, "caching_sha2_password", 2), nullptr);
  // Nothing of the failures shows on a new handle.
  EXPECT_EQ(nuvra_errno(&h), 0u);
  nuvra_close(&h);
}

// The directory variable must be set before the restart, which is when the list is loaded. The
// missing first entry shows that a failure does not stop the entries after it.
TEST_F(RegistryStartup, PluginsListLoadsFromDirectory) {
  if (!fixtures_built()) GTEST_SKIP() << "test plug-in libraries not built";
  setenv("LIBNUVRA_PLUGIN_DIR", kFixtureDir.c_str(), 1);
  setenv("LIBNUVRA_PLUGINS", "no_such_one;fixture_auth", 1);
  Restart();
  unsetenv("LIBNUVRA_PLUGIN_DIR");
  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  // Found although no directory is known any more: it was loaded at start.
  nuvra_options(&h, NUVRA_PLUGIN_DIR, "/nonexistent");
  st_nuvra_client_plugin *p = nuvra_client_find_plugin(&h, "fixture_auth", 2);
  ASSERT_NE(p, nullptr) << nuvra_error(&h);
  int argc = -2;
  nuvra_plugin_options(p, "argc", &argc);
  // Libraries from the list are started without arguments, so the count is 0 here and not the 1 of
  // the explicit load.
  EXPECT_EQ(argc, 0);
  nuvra_close(&h);
}

// The clear-text method at login: refused unless enabled for the handle or
// the process.
class CleartextRule : public ::testing::Test {
 protected:
  // One server serves all tests of the suite. If it does not start, the pointer goes back to null
  // and SetUp fails each test instead of letting it connect to nothing.
  static void SetUpTestSuite() {
    server_ = new TestServer;
    if (!server_->Start(R"({"accounts": [{"user": "bob", "password": "clear pw",
                                          "method": "nuvra_clear_password"}]})")) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(nuvra_init(&h_), nullptr);
  }
  void TearDown() override {
    nuvra_close(&h_);
    // The flag belongs to the process, so it would otherwise let the clear-text method through in
    // the tests that follow.
    libnuvra_cleartext_plugin_enabled = false;
  }
  // The account and password are right, so when this returns false, the cause is the client's rule
  // and not a rejected login.
  bool Connect() {
    return nuvra_real_connect(&h_, "localhost", "bob", "clear pw", nullptr, 0,
                              server_->socket_path().c_str(), 0) != nullptr;
  }
  static TestServer *server_;
  NUVRA h_;
};
TestServer *CleartextRule::server_ = nullptr;

TEST_F(CleartextRule, RefusedByDefault) {
  // Also when asked for first: the rule holds for default_auth too.
  nuvra_options(&h_, NUVRA_DEFAULT_AUTH, "nuvra_clear_password");
  EXPECT_FALSE(Connect());
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_AUTH_PLUGIN_CANNOT_LOAD));
  EXPECT_STREQ(nuvra_error(&h_), load_error("nuvra_clear_password", "plugin not enabled").c_str());
}

TEST_F(CleartextRule, EnabledForHandle) {
  bool on = true;
  nuvra_options(&h_, NUVRA_ENABLE_CLEARTEXT_PLUGIN, &on);
  EXPECT_TRUE(Connect()) << nuvra_error(&h_);
}

// The handle option stays unset, which shows that the process-wide flag is enough by itself.
TEST_F(CleartextRule, EnabledForProcess) {
  libnuvra_cleartext_plugin_enabled = true;
  EXPECT_TRUE(Connect()) << nuvra_error(&h_);
}

// A default method that cannot be loaded ends the login with the loader's error. The client does
// not quietly go on with another method.
TEST_F(CleartextRule, DefaultAuthNotFound) {
  TempDir dir;
  nuvra_options(&h_, NUVRA_PLUGIN_DIR, dir.path().c_str());
  nuvra_options(&h_, NUVRA_DEFAULT_AUTH, "missing_method");
  EXPECT_FALSE(Connect());
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_AUTH_PLUGIN_CANNOT_LOAD));
  EXPECT_NE(std::string(nuvra_error(&h_)).find("missing_method.so: cannot open shared object"),
            std::string::npos)
      << nuvra_error(&h_);
}

}  // namespace
