// The RSA key loaders and Rsa_decrypt against OpenSSL doing the same job per
// call: its PEM readers (PEM_read_bio_RSAPrivateKey for both private forms,
// PEM_read_bio_RSA_PUBKEY and then PEM_read_bio_RSAPublicKey for public
// keys, the order the library reads them in) and PKCS#1 v1.5 decryption
// through EVP with the key parsed from the same text.
#define OPENSSL_SUPPRESS_DEPRECATED  // the RSA PEM readers and writers

#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/openssl_reference.h"
#include "support/ossl_owners.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string Text(BIO* bio) {
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio, &p);
  return std::string(p, static_cast<size_t>(n));
}

// One RSA-2048 key in the four forms the loaders read, and a ciphertext.
struct Texts {
  std::string pkcs1_private, pkcs8_private, spki_public, pkcs1_public;
  Bytes ciphertext;
  Texts() {
    vemo_testing::EvpPkeyPtr key = vemo_testing::GenerateRsa(2048);
    const RSA* rsa = key ? EVP_PKEY_get0_RSA(key.get()) : nullptr;
    vemo::BioPtr a(BIO_new(BIO_s_mem())), b(BIO_new(BIO_s_mem()));
    if (rsa == nullptr || !a || !b ||
        PEM_write_bio_RSAPrivateKey(a.get(), const_cast<RSA*>(rsa), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_RSAPublicKey(b.get(), rsa) != 1) {
      throw std::runtime_error("RSA key");
    }
    pkcs1_private = Text(a.get());
    pkcs1_public = Text(b.get());
    pkcs8_private = vemo_testing::PemOf(key.get(), true);
    spki_public = vemo_testing::PemOf(key.get(), false);
    ciphertext.resize(256);
    int32_t len = 0;
    const Bytes msg(32, 0x61);
    if (Rsa_encrypt(spki_public, msg.data(), 32, ciphertext.data(), &len) != 0) throw std::runtime_error("encrypt");
  }
};
const Texts& TheTexts() {
  static const Texts texts;
  return texts;
}

void LoadOurs(benchmark::State& state, const std::string& text, void* (*load)(const char*)) {
  for (auto _ : state) {
    RSA* key = static_cast<RSA*>(load(text.c_str()));
    if (key == nullptr) state.SkipWithError("no key");
    vemo::RsaPtr owned(key);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RsaGetPriKeyPkcs1_Ours(benchmark::State& state) { LoadOurs(state, TheTexts().pkcs1_private, Rsa_get_pri_key); }
void BM_RsaGetPriKeyPkcs8_Ours(benchmark::State& state) { LoadOurs(state, TheTexts().pkcs8_private, Rsa_get_pri_key); }
void BM_RsaGetPubKeySpki_Ours(benchmark::State& state) { LoadOurs(state, TheTexts().spki_public, Rsa_get_pub_key); }
void BM_RsaGetPubKeyPkcs1_Ours(benchmark::State& state) { LoadOurs(state, TheTexts().pkcs1_public, Rsa_get_pub_key); }

RSA* OpenSslPrivate(const std::string& text) {
  vemo::BioPtr bio(BIO_new_mem_buf(text.c_str(), -1));
  return PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, vemo_testing::NoPassPhrase, nullptr);
}
RSA* OpenSslPublic(const std::string& text) {
  vemo::BioPtr bio(BIO_new_mem_buf(text.c_str(), -1));
  if (RSA* key = PEM_read_bio_RSA_PUBKEY(bio.get(), nullptr, vemo_testing::NoPassPhrase, nullptr)) return key;
  bio.reset(BIO_new_mem_buf(text.c_str(), -1));
  return PEM_read_bio_RSAPublicKey(bio.get(), nullptr, vemo_testing::NoPassPhrase, nullptr);
}

void LoadOpenSsl(benchmark::State& state, const std::string& text, RSA* (*load)(const std::string&)) {
  for (auto _ : state) {
    vemo::RsaPtr key(load(text));
    if (!key) state.SkipWithError("no key");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RsaGetPriKeyPkcs1_OpenSSL(benchmark::State& state) {
  LoadOpenSsl(state, TheTexts().pkcs1_private, OpenSslPrivate);
}
void BM_RsaGetPriKeyPkcs8_OpenSSL(benchmark::State& state) {
  LoadOpenSsl(state, TheTexts().pkcs8_private, OpenSslPrivate);
}
void BM_RsaGetPubKeySpki_OpenSSL(benchmark::State& state) { LoadOpenSsl(state, TheTexts().spki_public, OpenSslPublic); }
void BM_RsaGetPubKeyPkcs1_OpenSSL(benchmark::State& state) {
  LoadOpenSsl(state, TheTexts().pkcs1_public, OpenSslPublic);
}

BENCHMARK(BM_RsaGetPriKeyPkcs1_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaGetPriKeyPkcs1_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaGetPriKeyPkcs8_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaGetPriKeyPkcs8_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaGetPubKeySpki_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaGetPubKeySpki_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaGetPubKeyPkcs1_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaGetPubKeyPkcs1_OpenSSL)->Unit(benchmark::kMicrosecond);

void BM_RsaDecrypt_Ours(benchmark::State& state) {
  const Texts& t = TheTexts();
  Bytes out(256);
  int32_t len = 0;
  for (auto _ : state) {
    if (Rsa_decrypt(t.pkcs1_private, t.ciphertext.data(), out.data(), &len) != 0) state.SkipWithError("Rsa_decrypt");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaDecrypt_Ours)->Unit(benchmark::kMicrosecond);

// The key parsed from the same text on every call, PKCS#1 v1.5 through EVP.
void BM_RsaDecrypt_OpenSSL(benchmark::State& state) {
  const Texts& t = TheTexts();
  Bytes out(256);
  for (auto _ : state) {
    vemo::BioPtr bio(BIO_new_mem_buf(t.pkcs1_private.c_str(), -1));
    vemo_testing::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, vemo_testing::NoPassPhrase, nullptr));
    vemo_testing::EvpPkeyCtxPtr ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    size_t len = out.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &len, t.ciphertext.data(), t.ciphertext.size()) != 1) {
      state.SkipWithError("EVP_PKEY_decrypt");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaDecrypt_OpenSSL)->Unit(benchmark::kMicrosecond);

}  // namespace
