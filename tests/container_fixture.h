// Key containers built independently of the library: RSA keys, SHA-256
// PKCS#1 v1.5 signatures and DES-ECB with PKCS#7 padding straight from
// OpenSSL, laid out by hand, so tests can also build every malformed variant.
#ifndef VEMO_TESTS_CONTAINER_FIXTURE_H
#define VEMO_TESTS_CONTAINER_FIXTURE_H

#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/bytes.h"
#include "support/openssl_reference.h"
#include "support/platform.h"
#include "support/scratch_dir.h"
#include "vemo/container_key.h"

namespace vemo_testing {

struct KeyPair {
  vemo_testing::EvpPkeyPtr key;
  std::string public_pem;   // SubjectPublicKeyInfo
  std::string private_pem;  // unencrypted PKCS#8
  unsigned char seed;       // of the application bytes in its containers' blocks
};

inline KeyPair MakePair(int bits, unsigned char seed) {
  KeyPair p{GenerateRsa(bits), {}, {}, seed};
  if (!p.key) ADD_FAILURE() << "RSA key generation failed";
  p.public_pem = PemOf(p.key.get(), false);
  p.private_pem = PemOf(p.key.get(), true);
  EXPECT_FALSE(p.public_pem.empty() || p.private_pem.empty());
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

// DES-ECB with PKCS#7 padding from OpenSSL.
inline Bytes DesEcbEncrypt(const unsigned char* key, const Bytes& plain) {
  Bytes out;
  if (!EvpCipher(ReferenceCipher("DES-ECB"), true, key, nullptr, plain, out)) {
    ADD_FAILURE() << "DES-ECB encryption failed";
    return {};
  }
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
  const Bytes sig = RsaSha256Sign(signer, body);
  EXPECT_FALSE(sig.empty());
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
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  std::string Write(const std::string& name, const Bytes& content) const { return dir_.Write(name, content); }
  std::string Write(const std::string& name, const std::string& content) const { return dir_.Write(name, content); }
  const ScratchDir dir_;
};

}  // namespace vemo_testing

#endif  // VEMO_TESTS_CONTAINER_FIXTURE_H
