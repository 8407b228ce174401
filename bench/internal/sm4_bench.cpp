// SM4 on each of its code paths against OpenSSL's SM4 in the same run: one
// block with its key schedule (the single-block exports), and 1 MiB through
// a kept key for ECB, CTR, CBC (both ways) and GCM. The argument of every
// benchmark is the path (0 portable, 1 AES-NI, 2 AES-NI/AVX2, 3 GFNI/AVX2,
// 4 GFNI/AVX-512); OpenSSL's benchmark takes the same arguments, only so
// that bench/ratios.py pairs each path with it.
//
//   bench/ratios.py build/bench/vemo_sm4_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "frame/ossl_ptr.h"
#include "sm4/modes.h"
#include "sm4/sm4.h"
#include "support/bytes.h"
#include "support/cpu_override.h"
#include "support/openssl_reference.h"

namespace {

namespace s4 = vemo::sm4;
constexpr size_t kMiB = 1 << 20;
const s4::Path kPaths[] = {s4::Path::kPortable, s4::Path::kAesNi, s4::Path::kAesNiAvx2, s4::Path::kGfniAvx2,
                           s4::Path::kGfniAvx512};

// Selects the benchmark's path for its run; false (with the reason
// reported) where this processor lacks it.
bool UsePath(benchmark::State& state) {
  const s4::Path path = kPaths[state.range(0)];
  if (!vemo_testing::UseSm4Path(path)) {
    state.SkipWithError("this processor does not run the path");
    return false;
  }
  state.SetLabel(s4::PathName(path));
  return true;
}

void AllPaths(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 5; ++i) b->Arg(i);
}

// Random keys, cycled so that every call has a different one.
struct KeyRing {
  std::vector<unsigned char> keys = vemo_testing::RandomBytes(16 * 256, 9);
  size_t i = 0;
  const unsigned char* next() {
    i = (i + 1) & 255;
    return keys.data() + 16 * i;
  }
};

template <bool kEncrypt>
void OneBlockOurs(benchmark::State& state) {
  if (!UsePath(state)) return;
  KeyRing ring;
  const auto block = vemo_testing::RandomBytes(16, 2);
  unsigned char out[16];
  for (auto _ : state) {
    if (kEncrypt) {
      s4::EncryptBlock(ring.next(), block.data(), out);
    } else {
      s4::DecryptBlock(ring.next(), block.data(), out);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * 16);
  vemo::cpu::ResetForTesting();
}

// OpenSSL's one block under a new key: a context made, keyed, used, freed.
template <bool kEncrypt>
void OneBlockOpenSsl(benchmark::State& state) {
  const EVP_CIPHER* sm4 = vemo_testing::ReferenceCipher("SM4-ECB");
  if (sm4 == nullptr) return state.SkipWithError("the linked OpenSSL has no SM4");
  KeyRing ring;
  const auto block = vemo_testing::RandomBytes(16, 2);
  unsigned char out[32];
  for (auto _ : state) {
    vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    EVP_CipherInit_ex(ctx.get(), sm4, nullptr, ring.next(), nullptr, kEncrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_CipherUpdate(ctx.get(), out, &len, block.data(), 16);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * 16);
}

void BM_Sm4EncryptBlock_Ours(benchmark::State& state) { OneBlockOurs<true>(state); }
void BM_Sm4EncryptBlock_OpenSSL(benchmark::State& state) { OneBlockOpenSsl<true>(state); }
void BM_Sm4DecryptBlock_Ours(benchmark::State& state) { OneBlockOurs<false>(state); }
void BM_Sm4DecryptBlock_OpenSSL(benchmark::State& state) { OneBlockOpenSsl<false>(state); }
BENCHMARK(BM_Sm4EncryptBlock_Ours)->Apply(AllPaths);
BENCHMARK(BM_Sm4EncryptBlock_OpenSSL)->Apply(AllPaths);
BENCHMARK(BM_Sm4DecryptBlock_Ours)->Apply(AllPaths);
BENCHMARK(BM_Sm4DecryptBlock_OpenSSL)->Apply(AllPaths);

// ---- 1 MiB under a kept key --------------------------------------------------
enum class Mode { kEcb, kCtr, kCbcDecrypt, kCbcEncrypt, kGcm };

template <Mode kMode>
void MiBOurs(benchmark::State& state) {
  if (!UsePath(state)) return;
  const auto key = vemo_testing::RandomBytes(16, 1), iv = vemo_testing::RandomBytes(16, 4);
  auto data = vemo_testing::RandomBytes(kMiB, 3);
  std::vector<unsigned char> out(kMiB);
  uint32_t rk[32];
  s4::ExpandKey(key.data(), rk);
  if (kMode == Mode::kCbcDecrypt) s4::ReverseRoundKeys(rk);
  for (auto _ : state) {
    unsigned char chain[16], tag[16];
    std::copy(iv.begin(), iv.end(), chain);
    switch (kMode) {
      case Mode::kEcb:
        s4::CryptBlocks(rk, data.data(), out.data(), kMiB / 16);
        break;
      case Mode::kCtr:
        s4::Ctr(key.data(), iv.data()).Update(data.data(), out.data(), kMiB);
        break;
      case Mode::kCbcDecrypt:
        s4::CbcDecrypt(rk, chain, data.data(), out.data(), kMiB / 16);
        break;
      case Mode::kCbcEncrypt:
        s4::CbcEncrypt(rk, chain, data.data(), out.data(), kMiB / 16);
        break;
      case Mode::kGcm:
        s4::GcmSeal(key.data(), iv.data(), 12, iv.data(), 16, data.data(), kMiB, out.data(), tag);
        benchmark::DoNotOptimize(tag);
        break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kMiB));
  vemo::cpu::ResetForTesting();
}

template <Mode kMode>
void MiBOpenSsl(benchmark::State& state) {
  const char* name = kMode == Mode::kEcb   ? "SM4-ECB"
                     : kMode == Mode::kCtr ? "SM4-CTR"
                     : kMode == Mode::kGcm ? "SM4-GCM"
                                           : "SM4-CBC";
  const EVP_CIPHER* cipher = vemo_testing::ReferenceCipher(name);
  if (cipher == nullptr) return state.SkipWithError("the linked OpenSSL lacks the cipher");
  const auto key = vemo_testing::RandomBytes(16, 1), iv = vemo_testing::RandomBytes(16, 4);
  auto data = vemo_testing::RandomBytes(kMiB, 3);
  std::vector<unsigned char> out(kMiB + 32);
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const int encrypt = kMode == Mode::kCbcDecrypt ? 0 : 1;
  for (auto _ : state) {
    int len = 0;
    EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (kMode == Mode::kGcm) EVP_CipherUpdate(ctx.get(), nullptr, &len, iv.data(), 16);
    EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), int(kMiB));
    if (kMode == Mode::kGcm) EVP_CipherFinal_ex(ctx.get(), out.data() + len, &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kMiB));
}

#define VEMO_SM4_MIB(Name, M)                                                       \
  void BM_Sm4##Name##MiB_Ours(benchmark::State& state) { MiBOurs<M>(state); }       \
  void BM_Sm4##Name##MiB_OpenSSL(benchmark::State& state) { MiBOpenSsl<M>(state); } \
  BENCHMARK(BM_Sm4##Name##MiB_Ours)->Apply(AllPaths);                               \
  BENCHMARK(BM_Sm4##Name##MiB_OpenSSL)->Apply(AllPaths)
VEMO_SM4_MIB(Ecb, Mode::kEcb);
VEMO_SM4_MIB(Ctr, Mode::kCtr);
VEMO_SM4_MIB(CbcDecrypt, Mode::kCbcDecrypt);
VEMO_SM4_MIB(CbcEncrypt, Mode::kCbcEncrypt);
VEMO_SM4_MIB(Gcm, Mode::kGcm);

}  // namespace
