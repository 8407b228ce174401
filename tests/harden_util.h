// Helpers for the concurrency, hostile-input and reload tests: fixture files,
// scratch directories and OpenSSL reference computations.
#ifndef VEMO_TESTS_HARDEN_UTIL_H
#define VEMO_TESTS_HARDEN_UTIL_H

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/platform.h"

namespace vemo_harden {

using Bytes = std::vector<unsigned char>;

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string Fixture(const std::string& name) {
  return ReadFile(std::filesystem::path(VEMO_TEST_DATA_DIR) / "harden" / name);
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vemo-harden-XXXXXX").string();
    if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Every file below the directory with its content, to show what a call
  // created, changed or removed.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      if (e.is_regular_file()) {
        files[e.path().string()] = ReadFile(e.path());
      } else {
        files[e.path().string()] = "<not a regular file>";
      }
    }
    return files;
  }

 private:
  std::filesystem::path path_;
};

// One-shot EVP cipher with PKCS#7 padding; false when OpenSSL refuses.
inline bool EvpCipher(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key, const unsigned char* iv,
                      const Bytes& in, Bytes& out) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || cipher == nullptr) return false;
  out.assign(in.size() + 32, 0);
  int n1 = 0, n2 = 0;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1) return false;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) return false;
  out.resize(static_cast<size_t>(n1 + n2));
  return true;
}

inline Bytes EvpDigest(const EVP_MD* md, const unsigned char* data, size_t n) {
  Bytes d(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_Digest(data, n, d.data(), &len, md, nullptr) != 1) throw std::runtime_error("EVP_Digest failed");
  d.resize(len);
  return d;
}

// Single DES lives in OpenSSL 3's legacy provider. The tests fetch it from a
// library context of their own, leaving the default one as the library under
// test finds it.
class LegacyDes {
 public:
  LegacyDes() {
    ctx_ = OSSL_LIB_CTX_new();
    if (ctx_ == nullptr) return;
    legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
    default_ = OSSL_PROVIDER_load(ctx_, "default");
    ecb_ = EVP_CIPHER_fetch(ctx_, "DES-ECB", nullptr);
    cbc_ = EVP_CIPHER_fetch(ctx_, "DES-CBC", nullptr);
  }
  LegacyDes(const LegacyDes&) = delete;
  LegacyDes& operator=(const LegacyDes&) = delete;
  ~LegacyDes() {
    EVP_CIPHER_free(ecb_);
    EVP_CIPHER_free(cbc_);
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(ctx_);
  }
  const EVP_CIPHER* ecb() const { return ecb_; }
  const EVP_CIPHER* cbc() const { return cbc_; }

 private:
  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  EVP_CIPHER* ecb_ = nullptr;
  EVP_CIPHER* cbc_ = nullptr;
};

// The SM2 curve's order n and base point G as OpenSSL has them, as 32-byte
// big-endian numbers and a 65-byte uncompressed point.
struct Sm2Curve {
  Bytes n = Bytes(32);
  Bytes g = Bytes(65);

  Sm2Curve() {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    if (!group) throw std::runtime_error("no SM2 curve");
    if (BN_bn2binpad(EC_GROUP_get0_order(group.get()), n.data(), 32) != 32) throw std::runtime_error("order");
    if (EC_POINT_point2oct(group.get(), EC_GROUP_get0_generator(group.get()), POINT_CONVERSION_UNCOMPRESSED,
                           g.data(), g.size(), nullptr) != 65)
      throw std::runtime_error("generator");
  }

  // n - k as 32 big-endian bytes, for small k.
  Bytes NMinus(unsigned k) const {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> v(BN_bin2bn(n.data(), 32, nullptr), BN_free);
    BN_sub_word(v.get(), k);
    Bytes out(32);
    BN_bn2binpad(v.get(), out.data(), 32);
    return out;
  }
};

}  // namespace vemo_harden

#endif  // VEMO_TESTS_HARDEN_UTIL_H
