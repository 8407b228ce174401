// AES-256 and DES members against OpenSSL's EVP with a new context per call.
// Pairs are <Case>_Ours and <Case>_OpenSSL; bench/ratios.py prints the ratios.
#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "frame/ossl_ptr.h"
#include "support/openssl_reference.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// What a careful caller of OpenSSL does per message: context, init, padding
// on, update, final, free.
int EvpEncrypt(const EVP_CIPHER* cipher, const unsigned char* iv, const std::vector<unsigned char>& in,
               unsigned char* out) {
  const vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int a = 0, b = 0;
  EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kKey, iv);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
  EVP_EncryptUpdate(ctx.get(), out, &a, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx.get(), out + a, &b);
  return a + b;
}

void BM_AesEcb_Ours(benchmark::State& state) {
  const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<unsigned char> out(in.size() + 16);
  int32_t len = 0;
  for (auto _ : state) {
    Aes_encrypt(kKey, in.data(), static_cast<int32_t>(in.size()), out.data(), &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesEcb_Ours)->Arg(16)->Arg(1024)->Arg(kMiB);

void BM_AesEcb_OpenSSL(benchmark::State& state) {
  const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<unsigned char> out(in.size() + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EvpEncrypt(EVP_aes_256_ecb(), nullptr, in, out.data()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesEcb_OpenSSL)->Arg(16)->Arg(1024)->Arg(kMiB);

void BM_AesCbc_Ours(benchmark::State& state) {
  const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<unsigned char> out(in.size() + 16);
  int32_t len = 0;
  for (auto _ : state) {
    Aes_encryptCBC(in.data(), static_cast<int32_t>(in.size()), kKey, kIv, out.data(), &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesCbc_Ours)->Arg(16)->Arg(1024)->Arg(kMiB);

void BM_AesCbc_OpenSSL(benchmark::State& state) {
  const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<unsigned char> out(in.size() + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EvpEncrypt(EVP_aes_256_cbc(), kIv, in, out.data()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesCbc_OpenSSL)->Arg(16)->Arg(1024)->Arg(kMiB);

// The decrypting side of the same per-message sequence.
int EvpDecrypt(const EVP_CIPHER* cipher, const unsigned char* iv, const std::vector<unsigned char>& in,
               unsigned char* out) {
  const vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int a = 0, b = 0;
  EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, kKey, iv);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
  EVP_DecryptUpdate(ctx.get(), out, &a, in.data(), static_cast<int>(in.size()));
  const int ok = EVP_DecryptFinal_ex(ctx.get(), out + a, &b);
  return ok == 1 ? a + b : -1;
}

// A valid ciphertext of a message of the benchmark's length.
std::vector<unsigned char> Ciphertext(const EVP_CIPHER* cipher, const unsigned char* iv, int64_t length) {
  const std::vector<unsigned char> in(static_cast<size_t>(length), 0x5a);
  std::vector<unsigned char> out(in.size() + 16);
  out.resize(static_cast<size_t>(EvpEncrypt(cipher, iv, in, out.data())));
  return out;
}

void BM_AesEcbDecrypt_Ours(benchmark::State& state) {
  const std::vector<unsigned char> in = Ciphertext(EVP_aes_256_ecb(), nullptr, state.range(0));
  std::vector<unsigned char> out(in.size() + 16);
  int32_t len = 0;
  for (auto _ : state) {
    if (Aes_decrypt(kKey, in.data(), static_cast<int32_t>(in.size()), out.data(), &len) != 0) {
      state.SkipWithError("Aes_decrypt failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesEcbDecrypt_Ours)->Arg(16)->Arg(1024)->Arg(kMiB);

void BM_AesEcbDecrypt_OpenSSL(benchmark::State& state) {
  const std::vector<unsigned char> in = Ciphertext(EVP_aes_256_ecb(), nullptr, state.range(0));
  std::vector<unsigned char> out(in.size() + 16);
  for (auto _ : state) {
    if (EvpDecrypt(EVP_aes_256_ecb(), nullptr, in, out.data()) < 0) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesEcbDecrypt_OpenSSL)->Arg(16)->Arg(1024)->Arg(kMiB);

void BM_AesCbcDecrypt_Ours(benchmark::State& state) {
  const std::vector<unsigned char> in = Ciphertext(EVP_aes_256_cbc(), kIv, state.range(0));
  std::vector<unsigned char> out(in.size() + 16);
  int32_t len = 0;
  for (auto _ : state) {
    if (Aes_decryptCBC(in.data(), static_cast<int32_t>(in.size()), kKey, kIv, out.data(), &len) != 0) {
      state.SkipWithError("Aes_decryptCBC failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesCbcDecrypt_Ours)->Arg(16)->Arg(1024)->Arg(kMiB);

void BM_AesCbcDecrypt_OpenSSL(benchmark::State& state) {
  const std::vector<unsigned char> in = Ciphertext(EVP_aes_256_cbc(), kIv, state.range(0));
  std::vector<unsigned char> out(in.size() + 16);
  for (auto _ : state) {
    if (EvpDecrypt(EVP_aes_256_cbc(), kIv, in, out.data()) < 0) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesCbcDecrypt_OpenSSL)->Arg(16)->Arg(1024)->Arg(kMiB);

void BM_DesEcb_Ours(benchmark::State& state) {
  const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<unsigned char> out(in.size() + 8);
  int32_t len = 0;
  for (auto _ : state) {
    if (Des_encrypt(kKey, in.data(), static_cast<int32_t>(in.size()), out.data(), &len) != 0) {
      state.SkipWithError("Des_encrypt failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DesEcb_Ours)->Arg(1024);

// OpenSSL with DES-ECB fetched once from a context holding the legacy provider.
void BM_DesEcb_OpenSSL(benchmark::State& state) {
  const EVP_CIPHER* des = vemo_testing::ReferenceCipher("DES-ECB");
  if (des == nullptr) state.SkipWithError("no DES-ECB");
  const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<unsigned char> out(in.size() + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EvpEncrypt(des, nullptr, in, out.data()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DesEcb_OpenSSL)->Arg(1024);

}  // namespace
