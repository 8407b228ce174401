// RSA signatures with the PEM text parsed on every call, and MD5, against
// OpenSSL doing the same job. Pairs are <Case>_Ours and <Case>_OpenSSL;
// bench/ratios.py prints the time ratios.
#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "frame/ossl_ptr.h"
#include "support/openssl_reference.h"
#include "support/ossl_owners.h"

namespace {

// One 2048-bit key: the private key as the library writes it (PKCS#1) and
// the public key as SubjectPublicKeyInfo, the form both sides read first.
struct Pems {
  std::string private_key, public_key;
  Pems() {
    const vemo_testing::EvpPkeyPtr key = vemo_testing::GenerateRsa(2048);
    vemo::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    private_key = vemo_testing::BioText(bio.get());
    bio.reset(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    public_key = vemo_testing::BioText(bio.get());
  }
};
const Pems& Keys() {
  static const Pems pems;
  return pems;
}

const std::vector<unsigned char> kData(32, 0x61);

void BM_RsaSign32_Ours(benchmark::State& state) {
  const std::string& pem = Keys().private_key;
  unsigned char sig[256];
  uint32_t len = 0;
  for (auto _ : state) {
    if (Rsa_sign(pem, kData.data(), 32, sig, &len) != 0) state.SkipWithError("Rsa_sign failed");
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaSign32_Ours);

void BM_RsaSign32_OpenSSL(benchmark::State& state) {
  const std::string& pem = Keys().private_key;
  unsigned char sig[256];
  for (auto _ : state) {
    const vemo::BioPtr bio(BIO_new_mem_buf(pem.c_str(), -1));
    const vemo_testing::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    const vemo_testing::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t len = sizeof sig;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, kData.data(), kData.size()) != 1) {
      state.SkipWithError("EVP_DigestSign failed");
    }
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaSign32_OpenSSL);

std::vector<unsigned char> Signature() {
  std::vector<unsigned char> sig(256);
  uint32_t len = 0;
  Rsa_sign(Keys().private_key, kData.data(), 32, sig.data(), &len);
  return sig;
}

void BM_RsaVerify32_Ours(benchmark::State& state) {
  const std::string& pem = Keys().public_key;
  const auto sig = Signature();
  for (auto _ : state) {
    if (Rsa_verify(pem, sig.data(), 256, kData.data(), 32) != 0) state.SkipWithError("Rsa_verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaVerify32_Ours);

void BM_RsaVerify32_OpenSSL(benchmark::State& state) {
  const std::string& pem = Keys().public_key;
  const auto sig = Signature();
  for (auto _ : state) {
    const vemo::BioPtr bio(BIO_new_mem_buf(pem.c_str(), -1));
    const vemo_testing::EvpPkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    const vemo_testing::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), kData.data(), kData.size()) != 1) {
      state.SkipWithError("EVP_DigestVerify failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaVerify32_OpenSSL);

void BM_Md5_Ours(benchmark::State& state) {
  const std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x33);
  unsigned char digest[16];
  int32_t len = 0;
  for (auto _ : state) {
    Md5_sign(data.data(), static_cast<uint32_t>(data.size()), digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5_Ours)->Arg(1024);

void BM_Md5_OpenSSL(benchmark::State& state) {
  const std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x33);
  unsigned char digest[16];
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5_OpenSSL)->Arg(1024);

}  // namespace
