// SM3 through the export next to OpenSSL's EVP_Digest with SM3 (the method
// fetched once), in one run, separately and paired (paired.h). Without SM3 in
// the linked OpenSSL only our side runs, and its bytes per second are the
// figure.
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

// One digest of the same data by each side.
class Digest {
 public:
  explicit Digest(benchmark::State& state)
      : state_(state), data_(vemo_testing::RandomBytes(size_t(state.range(0)), 1)), md_(vemo_testing::OpenSslSm3()) {}
  // False (the benchmark skipped) where the linked OpenSSL has no SM3.
  bool HasOpenSsl() {
    if (md_ == nullptr) state_.SkipWithError("the linked OpenSSL has no SM3");
    return md_ != nullptr;
  }
  void Ours() {
    uint32_t len = 32;
    if (SM3(data_.data(), uint32_t(data_.size()), digest_, &len) != 0) state_.SkipWithError("SM3");
    benchmark::DoNotOptimize(digest_);
  }
  void Theirs() {
    unsigned int len = 0;
    if (EVP_Digest(data_.data(), data_.size(), digest_, &len, md_, nullptr) != 1) state_.SkipWithError("EVP_Digest");
    benchmark::DoNotOptimize(digest_);
  }

 private:
  benchmark::State& state_;
  const std::vector<unsigned char> data_;
  const EVP_MD* md_;
  unsigned char digest_[32];
};

void BM_Sm3_Ours(benchmark::State& state) {
  Digest d(state);
  for (auto _ : state) d.Ours();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm3_Ours)->Arg(64)->Arg(1024)->Arg(kMiB);

void BM_Sm3_OpenSSL(benchmark::State& state) {
  Digest d(state);
  if (!d.HasOpenSsl()) return;
  for (auto _ : state) d.Theirs();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm3_OpenSSL)->Arg(64)->Arg(1024)->Arg(kMiB);

void BM_Sm3_Paired(benchmark::State& state) {
  Digest d(state);
  if (!d.HasOpenSsl()) return;
  // No bytes per second here: the time covers both sides.
  vemo_bench::TimePaired(
      state, [&] { d.Ours(); }, [&] { d.Theirs(); });
}
BENCHMARK(BM_Sm3_Paired)->Arg(64)->Arg(1024)->Arg(kMiB);

}  // namespace
