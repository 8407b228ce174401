// Key containers built independently of the library: RSA keys, SHA-256
// PKCS#1 v1.5 signatures and DES-ECB with PKCS#7 padding straight from
// OpenSSL, laid out by hand, so tests can also build every malformed variant.
#ifndef VEMO_TESTS_CONTAINER_FIXTURE_H
#define VEMO_TESTS_CONTAINER_FIXTURE_H

#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#  include <openssl/provider.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "support/platform.h"
#include "test_util.h"
#include "vemo/container_key.h"

namespace vemo_test {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct KeyPair {
  Pkey key;
  std::string public_pem;   // SubjectPublicKeyInfo
  std::string private_pem;  // unencrypted PKCS#8
  unsigned char seed;       // of the application bytes in its containers' blocks
};

inline Pkey GenerateRsa(int bits) {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    ADD_FAILURE() << "RSA key generation failed";
  }
  return Pkey(key);
}

inline std::string PemOf(EVP_PKEY* key, bool private_key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  const int ok = private_key ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_bio_PUBKEY(bio.get(), key);
  EXPECT_EQ(ok, 1);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

inline KeyPair MakePair(int bits, unsigned char seed) {
  KeyPair p{GenerateRsa(bits), {}, {}, seed};
  p.public_pem = PemOf(p.key.get(), false);
  p.private_pem = PemOf(p.key.get(), true);
  return p;
}

// Two 2048-bit pairs, made once per test process.
inline const KeyPair& PairA() {
  static const KeyPair p = MakePair(2048, 11);
  return p;
}
inline const KeyPair& PairB() {
  static const KeyPair p = MakePair(2048, 99);
  return p;
}

inline Bytes Sha256RsaSign(EVP_PKEY* key, const Bytes& data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Bytes sig(512);
  size_t n = sig.size();
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size()), 1);
  sig.resize(n);
  return sig;
}

// Single DES lives in OpenSSL 3's legacy provider; the tests load it into a
// library context of their own so that they lean on nothing the library sets
// up.
inline Bytes DesEcbEncrypt(const unsigned char* key, const Bytes& plain) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  struct Legacy {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(ctx, "default");
    EVP_CIPHER* des = EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr);
    ~Legacy() {
      EVP_CIPHER_free(des);
      OSSL_PROVIDER_unload(base);
      OSSL_PROVIDER_unload(legacy);
      OSSL_LIB_CTX_free(ctx);
    }
  };
  static const Legacy legacy;
  const EVP_CIPHER* cipher = legacy.des;
#else
  const EVP_CIPHER* cipher = EVP_des_ecb();
#endif
  if (cipher == nullptr) {
    ADD_FAILURE() << "DES-ECB is not available";
    return {};
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Bytes out(plain.size() + 8);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, nullptr), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n1, plain.data(), static_cast<int>(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2), 1);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

inline void PutLe32(Bytes& b, size_t at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(u >> (8 * i));
}

// An information block with recognisable application bytes and the given
// lengths.
inline Bytes InfoBlock(int32_t public_length, int32_t private_length, unsigned char seed = 11) {
  Bytes b(390);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 37 + seed);
  PutLe32(b, 126, public_length);
  PutLe32(b, 130, private_length);
  return b;
}

// Block, public text, private text: the part the signature covers.
inline Bytes Body(const std::string& public_pem, const std::string& private_pem, unsigned char seed = 11) {
  Bytes b = InfoBlock(static_cast<int32_t>(public_pem.size()), static_cast<int32_t>(private_pem.size()), seed);
  b.insert(b.end(), public_pem.begin(), public_pem.end());
  b.insert(b.end(), private_pem.begin(), private_pem.end());
  return b;
}

inline Bytes SignedBy(const Bytes& body, EVP_PKEY* signer) {
  Bytes plain = body;
  const Bytes sig = Sha256RsaSign(signer, body);
  plain.insert(plain.end(), sig.begin(), sig.end());
  return plain;
}

inline Bytes Seal(const Bytes& plain, const unsigned char* key = vemo::kContainerKey) {
  return DesEcbEncrypt(key, plain);
}

// A whole, good container of a pair.
inline Bytes ContainerOf(const KeyPair& pair) {
  return Seal(SignedBy(Body(pair.public_pem, pair.private_pem, pair.seed), pair.key.get()));
}

// A fresh directory per test, removed afterwards.
class TempDirTest : public testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vemo_container_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const Bytes& content) const {
    const std::string p = Path(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                             static_cast<std::streamsize>(content.size()));
    return p;
  }
  std::string Write(const std::string& name, const std::string& content) const {
    return Write(name, Bytes(content.begin(), content.end()));
  }
  std::filesystem::path dir_;
};

}  // namespace vemo_test

#endif  // VEMO_TESTS_CONTAINER_FIXTURE_H
