// Loading a key container with CX509 against OpenSSL doing the same job
// directly: read the file, DES-ECB decrypt, parse the public key, check the
// SHA-256 RSA signature, parse the private key.
#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#  include <openssl/provider.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vemo/container_key.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Single DES from the legacy provider, fetched once, as the library does.
struct Des {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(ctx, "default");
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr);
  ~Des() {
    EVP_CIPHER_free(cipher);
    OSSL_PROVIDER_unload(base);
    OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(ctx);
  }
#else
  const EVP_CIPHER* cipher = EVP_des_ecb();
#endif
};
const Des& TheDes() {
  static const Des des;
  return des;
}

Bytes DesEcb(bool encrypt, const unsigned char* in, size_t n) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Bytes out(n + 8);
  int a = 0, b = 0;
  if (EVP_CipherInit_ex(ctx.get(), TheDes().cipher, nullptr, vemo::kContainerKey, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &a, in, static_cast<int>(n)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + a, &b) != 1) {
    return {};
  }
  out.resize(static_cast<size_t>(a + b));
  return out;
}

std::string Pem(EVP_PKEY* key, bool private_key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (private_key) {
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PUBKEY(bio.get(), key);
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A 2048-bit container in a temporary file, made once and removed at exit.
struct TempContainer {
  std::string path;
  ~TempContainer() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

const std::string& ContainerPath() {
  static const TempContainer file{[] {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr),
                                                                     &EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(kctx.get());
    EVP_PKEY_CTX_set_rsa_keygen_bits(kctx.get(), 2048);
    EVP_PKEY_keygen(kctx.get(), &key);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(key, &EVP_PKEY_free);
    const std::string pub = Pem(key, false), pri = Pem(key, true);
    Bytes plain(390, 0);
    PutLe32(plain.data() + 126, static_cast<uint32_t>(pub.size()));
    PutLe32(plain.data() + 130, static_cast<uint32_t>(pri.size()));
    plain.insert(plain.end(), pub.begin(), pub.end());
    plain.insert(plain.end(), pri.begin(), pri.end());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[256];
    size_t sig_len = sizeof sig;
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(md.get(), sig, &sig_len, plain.data(), plain.size());
    plain.insert(plain.end(), sig, sig + sig_len);
    const Bytes sealed = DesEcb(true, plain.data(), plain.size());
    char name[] = "/tmp/vemo_container_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      std::FILE* f = fdopen(fd, "wb");
      std::fwrite(sealed.data(), 1, sealed.size(), f);
      std::fclose(f);
    }
    return fd >= 0 ? std::string(name) : std::string();
  }()};
  return file.path;
}

void BM_ContainerLoad_Ours(benchmark::State& state) {
  const std::string& path = ContainerPath();
  for (auto _ : state) {
    CX509 c;
    if (c.InitX509Info(path.c_str()) != 0 || c.GetPriKey() == nullptr) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(c.GetPriKey());
  }
}
BENCHMARK(BM_ContainerLoad_Ours)->Unit(benchmark::kMicrosecond);

void BM_ContainerLoad_OpenSSL(benchmark::State& state) {
  const std::string& path = ContainerPath();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    const Bytes sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes plain = DesEcb(false, sealed.data(), sealed.size());
    uint32_t lpub = 0, lpri = 0;
    std::memcpy(&lpub, plain.data() + 126, 4);
    std::memcpy(&lpri, plain.data() + 130, 4);
    const size_t signed_length = 390 + size_t{lpub} + lpri;
    std::unique_ptr<BIO, decltype(&BIO_free)> pub_bio(BIO_new_mem_buf(plain.data() + 390, static_cast<int>(lpub)),
                                                      &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(
        PEM_read_bio_PUBKEY(pub_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const bool ok = pub && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pub.get()) == 1 &&
                    EVP_DigestVerify(md.get(), plain.data() + signed_length, 256, plain.data(), signed_length) == 1;
    std::unique_ptr<BIO, decltype(&BIO_free)> pri_bio(
        BIO_new_mem_buf(plain.data() + 390 + lpub, static_cast<int>(lpri)), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pri(
        PEM_read_bio_PrivateKey(pri_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!ok || !pri) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(pri.get());
  }
}
BENCHMARK(BM_ContainerLoad_OpenSSL)->Unit(benchmark::kMicrosecond);

}  // namespace
