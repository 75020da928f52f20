// The SHA-256 methods as bytes on the wire, against a scripted peer: what
// exactly goes out at each step (token, key request, ciphertext that opens
// to the masked password with its zero byte) and how unexpected replies end
// the login; and which key files are taken.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "../client/scripted_peer.h"
#include "auth/sha2_client_methods.h"
#include "auth/sha2_password.h"

namespace {

using namespace scripted_peer;

// An RSA key pair made once for the whole program.
class TestKey {
 public:
  // Built on first use. Initialising a local static is thread-safe, so the first call may as well
  // come from a peer's script. The destructor runs at program exit and removes the key file.
  static TestKey &Get() {
    static TestKey k;
    return k;
  }
  const std::string &pem() const { return pem_; }
  const std::string &path() const { return path_; }

  // OAEP decryption with the private key; empty on failure.
  Bytes Decrypt(const Bytes &cipher) const {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key_, nullptr);
    // Larger than the 256 bytes a 2048-bit key can yield. len goes in as the size of the buffer
    // and comes back as the length of the plain text, to which out is then cut.
    Bytes out(512, '\0');
    size_t len = out.size();
    // The chain stops at the first step that fails, so no later call works on a null or
    // half-prepared context.
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                               reinterpret_cast<const unsigned char *>(cipher.data()),
                               cipher.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return "";
    out.resize(len);
    return out;
  }

 private:
  TestKey() {
    key_ = EVP_RSA_gen(2048);
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char *data;
    long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the text must be copied before BIO_free.
    pem_.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
    // The same public key also goes into a file, for the tests that name a key file instead of
    // asking the server.
    char tmpl[] = "/tmp/nuvra_sha2_wire_XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    if (fd >= 0) {
      if (write(fd, pem_.data(), pem_.size()) < 0) {
      }
      close(fd);
    }
  }
  ~TestKey() {
    EVP_PKEY_free(key_);
    unlink(path_.c_str());
  }
  EVP_PKEY *key_ = nullptr;
  std::string pem_, path_;
};

// What the ciphertext must open to: the password and its zero byte, XORed with the challenge,
// which repeats every 20 bytes. For "pw" that is 'p' ^ kChallenge[0], 'w' ^ kChallenge[1] and,
// since zero changes nothing, kChallenge[2] itself.
Bytes Masked(const std::string &password) {
  Bytes b = password + '\0';
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<char>(b[i] ^ kChallenge[i % 20]);
  return b;
}

// Uses the client's own function, so a comparison with it shows that the right token is sent, not
// that the algorithm is right. A false return means success.
Bytes FastToken(const std::string &password) {
  char t[32];
  EXPECT_FALSE(generate_sha256_scramble(t, 32, password.data(), password.size(),
                                        kChallenge.data(), kChallenge.size()));
  return Bytes(t, 32);
}

// The request to switch methods: byte 0xfe, method name, zero, 20 challenge bytes, zero. Appending
// a C string drops its terminator, so both zeros are added explicitly.
Bytes SwitchTo(const char *method) { return Bytes("\xfe") + method + '\0' + kChallenge + '\0'; }

class Sha2WireTest : public PeerTest {
 protected:
  // Runs the login: greeting, handshake response, switch to `method`, then
  // `script` plays the rest of the method's conversation and records what
  // the client sent.  A successful login is closed again at once (h_ is
  // fresh afterwards); after a failure h_ holds the error.
  bool Login(const char *method, const char *password,
             const std::function<void(Wire &)> &script) {
    // Without TLS the password may not travel in plain form, which forces the methods onto their
    // RSA path.
    unsigned int mode = SSL_MODE_DISABLED;
    nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode);
    bool ok;
    {
      ScriptedPeer peer([&](Wire &w) {
        // The greeting names a different method, so the one under test is always reached through
        // the switch and works with kChallenge.
        w.Send(Greeting(kCaps, "nuvra_native_password"));
        w.Read();
        w.Send(SwitchTo(method));
        script(w);
        w.Read();  // COM_QUIT or the end of the connection
      });
      ok = Connect(peer, password);
      // The goodbye ends the peer's last read.
      if (ok) Reset();
    }
    return ok;
  }
};

// The full conversation: the client sends the token, 01 04 demands full authentication, the client
// asks for the key with 02, receives it behind an 01 byte and answers with the ciphertext. That is
// 256 bytes long, the size of a 2048-bit modulus.
TEST_F(Sha2WireTest, CachingFullAuthWithServerKey) {
  bool on = true;
  nuvra_options(&h_, NUVRA_OPT_GET_SERVER_PUBLIC_KEY, &on);
  Bytes token, request, cipher;
  ASSERT_TRUE(Login("caching_sha2_password", "s3cret", [&](Wire &w) {
    token = w.Read();
    w.Send("\x01\x04");
    request = w.Read();
    w.Send("\x01" + TestKey::Get().pem());
    cipher = w.Read();
    w.Send(Ok());
  })) << nuvra_error(&h_);
  EXPECT_EQ(token, FastToken("s3cret"));
  EXPECT_EQ(request, "\x02");
  EXPECT_EQ(cipher.size(), 256u);
  // The zero byte after the password is masked as well.
  EXPECT_EQ(TestKey::Get().Decrypt(cipher), Masked("s3cret"));
}

TEST_F(Sha2WireTest, CachingFastPath) {
  Bytes token;
  ASSERT_TRUE(Login("caching_sha2_password", "s3cret", [&](Wire &w) {
    token = w.Read();
    w.Send("\x01\x03");
    // Sent right after 01 03 with no read between them, because the client has nothing more to say
    // once the token is accepted.
    w.Send(Ok());
  })) << nuvra_error(&h_);
  EXPECT_EQ(token, FastToken("s3cret"));
}

// With the key at hand there is no request: the first packet after the switch is already the
// ciphertext.
TEST_F(Sha2WireTest, Sha256WithKeyFileSendsCiphertextAtOnce) {
  nuvra_options(&h_, NUVRA_SERVER_PUBLIC_KEY, TestKey::Get().path().c_str());
  Bytes cipher;
  ASSERT_TRUE(Login("sha256_password", "other pw", [&](Wire &w) {
    cipher = w.Read();
    w.Send(Ok());
  })) << nuvra_error(&h_);
  EXPECT_EQ(TestKey::Get().Decrypt(cipher), Masked("other pw"));
}

TEST_F(Sha2WireTest, Sha256AsksForKeyWhenAllowed) {
  bool on = true;
  nuvra_options(&h_, NUVRA_OPT_GET_SERVER_PUBLIC_KEY, &on);
  Bytes request, cipher;
  ASSERT_TRUE(Login("sha256_password", "pw", [&](Wire &w) {
    request = w.Read();
    w.Send("\x01" + TestKey::Get().pem());
    cipher = w.Read();
    w.Send(Ok());
  })) << nuvra_error(&h_);
  // This method asks for the key with 01, where caching_sha2_password uses 02.
  EXPECT_EQ(request, "\x01");
  EXPECT_EQ(TestKey::Get().Decrypt(cipher), Masked("pw"));
}

// No key is configured, and none is needed: an empty password is neither hashed nor encrypted.
TEST_F(Sha2WireTest, EmptyPasswordIsOneZeroByte) {
  for (const char *method : {"caching_sha2_password", "sha256_password"}) {
    SCOPED_TRACE(method);
    Bytes answer;
    ASSERT_TRUE(Login(method, "", [&](Wire &w) {
      answer = w.Read();
      w.Send(Ok());
    })) << nuvra_error(&h_);
    // Built from a count, because the literal "\0" would convert to an empty string.
    EXPECT_EQ(answer, Bytes(1, '\0'));
    Reset();
  }
}

// The second script begins like a valid demand for full authentication but is one byte too long,
// so the length counts as well as the value.
TEST_F(Sha2WireTest, UnexpectedRepliesEndTheLogin) {
  struct Case {
    const char *name;
    const char *method;
    std::function<void(Wire &)> script;
  };
  const Case cases[] = {
      {"reply to the token is neither fast nor full", "caching_sha2_password",
       [](Wire &w) {
         w.Read();
         w.Send("\x01\x05");
       }},
      {"reply to the token is two bytes", "caching_sha2_password",
       [](Wire &w) {
         w.Read();
         w.Send("\x01\x04\x04");
       }},
      {"server key is not PEM", "sha256_password",
       [](Wire &w) {
         w.Read();
         w.Send("\x01not a key");
       }},
  };
  bool on = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew in each round, since Reset() leaves a fresh handle without this option.
    nuvra_options(&h_, NUVRA_OPT_GET_SERVER_PUBLIC_KEY, &on);
    EXPECT_FALSE(Login(c.method, "pw", c.script));
    EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_UNKNOWN_ERROR)) << nuvra_error(&h_);
    // The failed login must also have closed the connection, not just reported an error.
    EXPECT_EQ(h_.net.vio, nullptr);
    Reset();
  }
}

TEST_F(Sha2WireTest, ChallengeMustBeTwentyBytesAndAZero) {
  // Three wrong forms: 20 bytes without the zero, another byte in its place, and a surplus byte
  // after it. Login() cannot send these because SwitchTo() adds a correct ending.
  for (const Bytes &data : {kChallenge, kChallenge + "x", kChallenge + '\0' + "y"}) {
    unsigned int mode = SSL_MODE_DISABLED;
    nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode);
    // A start value that differs from the end-of-connection result, so a script that never reached
    // its last read would be noticed.
    Bytes sent = "none";
    {
      ScriptedPeer peer([&](Wire &w) {
        w.Send(Greeting(kCaps, "nuvra_native_password"));
        w.Read();
        w.Send(Bytes("\xfe") + "caching_sha2_password" + '\0' + data);
        sent = w.Read();
      });
      EXPECT_FALSE(Connect(peer, "pw"));
    }
    EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_UNKNOWN_ERROR));
    // Nothing of the password went out: the client just closed.
    EXPECT_EQ(sent, Bytes("\xff\xff", 2));
    Reset();
  }
}

// OAEP with its default SHA-1 takes 2 * 20 + 2 = 42 of the key's 256 bytes and leaves 214. The
// password alone would fit, but its zero byte makes it 215, so the client closes instead of
// sending.
TEST_F(Sha2WireTest, PasswordTooLongForKeyIsNotSent) {
  nuvra_options(&h_, NUVRA_SERVER_PUBLIC_KEY, TestKey::Get().path().c_str());
  Bytes after_full;
  EXPECT_FALSE(Login("caching_sha2_password", std::string(214, 'p').c_str(), [&](Wire &w) {
    w.Read();
    w.Send("\x01\x04");
    after_full = w.Read();
  }));
  EXPECT_EQ(after_full, Bytes("\xff\xff", 2));
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_UNKNOWN_ERROR));
}

}  // namespace

namespace {

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nuvra_init(&h_), nullptr); }
  void TearDown() override {
    nuvra_close(&h_);
    for (const std::string &f : files_) unlink(f.c_str());
  }
  // Remembers the path so that TearDown can delete the file. A test may delete it earlier, as the
  // second unlink then simply fails.
  std::string Write(const std::string &content) {
    char tmpl[] = "/tmp/nuvra_sha2_key_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) {
      if (write(fd, content.data(), content.size()) < 0) {
      }
      close(fd);
    }
    files_.push_back(tmpl);
    return tmpl;
  }
  // An empty path clears the setting. The key returned still belongs to the library's cache, so
  // callers compare it but do not free it.
  evp_pkey_st *Load(const std::string &path, std::string *warning) {
    nuvra_options(&h_, NUVRA_SERVER_PUBLIC_KEY, path.empty() ? nullptr : path.c_str());
    ::testing::internal::CaptureStderr();
    evp_pkey_st *k = rsa_init(&h_);
    *warning = ::testing::internal::GetCapturedStderr();
    return k;
  }
  NUVRA h_;
  std::vector<std::string> files_;
};

TEST_F(KeyFile, CachedPerFile) {
  std::string warning;
  EXPECT_EQ(Load("", &warning), nullptr);
  EXPECT_EQ(warning, "");
  std::string path = Write(TestKey::Get().pem());
  evp_pkey_st *first = Load(path, &warning);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(warning, "");
  // Read once: removing the file does not matter any more.
  unlink(path.c_str());
  // The same pointer, not merely an equal key: the file is gone, so this can only come from the
  // cache.
  EXPECT_EQ(Load(path, &warning), first);
  // Without a file of its own a connection gets no key.
  EXPECT_EQ(Load("", &warning), nullptr);
}

// The three ways to fail are a missing file, PEM markers around text that cannot be decoded, and a
// well-formed key that is not RSA. The last two give the same warning.
TEST_F(KeyFile, RefusedFilesWarn) {
  EVP_PKEY *ec = EVP_EC_gen("P-256");
  ASSERT_NE(ec, nullptr);
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, ec);
  char *data;
  long n = BIO_get_mem_data(bio, &data);
  std::string ec_pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(ec);

  struct Case {
    std::string path;
    std::string warning;
  };
  std::string missing = "/nonexistent/public_key.pem";
  std::string garbage = Write("-----BEGIN PUBLIC KEY-----\nnot base64!\n-----END PUBLIC KEY-----\n");
  std::string not_rsa = Write(ec_pem);
  const Case cases[] = {
      {missing, "[Warning] Can't locate server public key '" + missing + "'\n"},
      {garbage, "[Warning] Public key is not in PEM format: '" + garbage + "'\n"},
      // A public key of another kind cannot carry the password.
      {not_rsa, "[Warning] Public key is not in PEM format: '" + not_rsa + "'\n"},
  };
  for (const Case &c : cases) {
    std::string warning;
    EXPECT_EQ(Load(c.path, &warning), nullptr) << c.path;
    // Searched for instead of compared, so other output on stderr does not fail the test.
    EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
  }
}

}  // namespace
