// Base64 and SM4 against OpenSSL doing the same job, in one run.
// Each pair is named <Case>_Ours and <Case>_OpenSSL; bench/ratios.py prints
// the time ratios.
#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/ossl_ptr.h"
#include "support/bytes.h"
#include "support/openssl_reference.h"

namespace {

// ---- SM4: one block with a new key each call ------------------------------
// A table of random keys, cycled so that every call has a different key.
struct KeyRing {
  std::vector<unsigned char> keys = vemo_testing::RandomBytes(16 * 256, 9);
  size_t i = 0;
  const unsigned char* next() {
    i = (i + 1) & 255;
    return keys.data() + 16 * i;
  }
};

void BM_Sm4OneBlock_Ours(benchmark::State& state) {
  KeyRing ring;
  const auto block = vemo_testing::RandomBytes(16, 2);
  unsigned char out[16];
  for (auto _ : state) {
    SM4_encrypt(ring.next(), block.data(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Sm4OneBlock_Ours);

void BM_Sm4OneBlock_OpenSSL(benchmark::State& state) {
  const EVP_CIPHER* sm4 = vemo_testing::ReferenceCipher("SM4-ECB");
  if (sm4 == nullptr) return state.SkipWithError("the linked OpenSSL has no SM4");
  KeyRing ring;
  const auto block = vemo_testing::RandomBytes(16, 2);
  unsigned char out[32];
  for (auto _ : state) {
    vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    EVP_EncryptInit_ex(ctx.get(), sm4, nullptr, ring.next(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), out, &len, block.data(), 16);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Sm4OneBlock_OpenSSL);

// ---- SM4: 1 MiB as 65,536 calls against one ECB update ---------------------
constexpr size_t kMiB = 1 << 20;

void BM_Sm4MiB_Ours(benchmark::State& state) {
  const auto key = vemo_testing::RandomBytes(16, 1);
  auto data = vemo_testing::RandomBytes(kMiB, 3);
  std::vector<unsigned char> out(kMiB);
  for (auto _ : state) {
    for (size_t i = 0; i < kMiB; i += 16) SM4_encrypt(key.data(), data.data() + i, out.data() + i);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kMiB));
}
BENCHMARK(BM_Sm4MiB_Ours);

void BM_Sm4MiB_OpenSSL(benchmark::State& state) {
  const EVP_CIPHER* sm4 = vemo_testing::ReferenceCipher("SM4-ECB");
  if (sm4 == nullptr) return state.SkipWithError("the linked OpenSSL has no SM4");
  const auto key = vemo_testing::RandomBytes(16, 1);
  auto data = vemo_testing::RandomBytes(kMiB, 3);
  std::vector<unsigned char> out(kMiB + 16);
  for (auto _ : state) {
    vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    EVP_EncryptInit_ex(ctx.get(), sm4, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), out.data(), &len, data.data(), int(kMiB));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kMiB));
}
BENCHMARK(BM_Sm4MiB_OpenSSL);

// ---- Base64 -----------------------------------------------------------------
void BM_Base64Encode_Ours(benchmark::State& state) {
  const auto data = vemo_testing::RandomBytes(size_t(state.range(0)), 1);
  for (auto _ : state) {
    std::string s = Base64_encode(data.data(), uint32_t(data.size()));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode_Ours)->Arg(48)->Arg(1024)->Arg(kMiB);

// The same job for OpenSSL: bytes in, a string of text out.
void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  const auto data = vemo_testing::RandomBytes(size_t(state.range(0)), 1);
  for (auto _ : state) {
    std::string s(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&s[0]), data.data(), int(data.size()));
    s.resize(size_t(n));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode_OpenSSL)->Arg(48)->Arg(1024)->Arg(kMiB);

std::string EncodedText(size_t n) {
  const auto data = vemo_testing::RandomBytes(n, 1);
  return Base64_encode(data.data(), uint32_t(n));
}

void BM_Base64Decode_Ours(benchmark::State& state) {
  const std::string text = EncodedText(size_t(state.range(0)));
  for (auto _ : state) {
    std::string s = Base64_decode(text);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode_Ours)->Arg(48)->Arg(1024)->Arg(kMiB);

void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  const std::string text = EncodedText(size_t(state.range(0)));
  for (auto _ : state) {
    std::string s(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&s[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    s.resize(size_t(n));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode_OpenSSL)->Arg(48)->Arg(1024)->Arg(kMiB);

}  // namespace
