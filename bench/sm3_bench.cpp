// SM3 through the export next to OpenSSL's EVP_Digest with SM3 (the method
// fetched once), in one run. Without SM3 in the linked OpenSSL only our side
// runs, and its bytes per second are the figure.
#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "paired.h"
#include "support/bytes.h"
#include "support/openssl_reference.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

void BM_Sm3_Ours(benchmark::State& state) {
  const auto data = vemo_testing::RandomBytes(size_t(state.range(0)), 1);
  unsigned char digest[32];
  for (auto _ : state) {
    uint32_t len = 32;
    if (SM3(data.data(), uint32_t(data.size()), digest, &len) != 0) state.SkipWithError("SM3");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm3_Ours)->Arg(64)->Arg(1024)->Arg(kMiB);

void BM_Sm3_OpenSSL(benchmark::State& state) {
  const EVP_MD* md = vemo_testing::OpenSslSm3();
  if (md == nullptr) {
    state.SkipWithError("the linked OpenSSL has no SM3");
    return;
  }
  const auto data = vemo_testing::RandomBytes(size_t(state.range(0)), 1);
  unsigned char digest[32];
  for (auto _ : state) {
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr) != 1) state.SkipWithError("EVP_Digest");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm3_OpenSSL)->Arg(64)->Arg(1024)->Arg(kMiB);

void BM_Sm3_Paired(benchmark::State& state) {
  const EVP_MD* md = vemo_testing::OpenSslSm3();
  if (md == nullptr) {
    state.SkipWithError("the linked OpenSSL has no SM3");
    return;
  }
  const auto data = vemo_testing::RandomBytes(size_t(state.range(0)), 1);
  unsigned char digest[32];
  vemo_bench::TimePaired(
      state,
      [&] {
        uint32_t len = 32;
        if (SM3(data.data(), uint32_t(data.size()), digest, &len) != 0) state.SkipWithError("SM3");
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        unsigned int len = 0;
        if (EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr) != 1) state.SkipWithError("EVP_Digest");
        benchmark::DoNotOptimize(digest);
      });
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm3_Paired)->Arg(64)->Arg(1024)->Arg(kMiB);

}  // namespace
