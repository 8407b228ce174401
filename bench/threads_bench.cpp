// Throughput of every export family on 1, 4 and N threads (N = the machine's
// cores minus one), each thread with its own buffers and the same key text.
// The figure is items per second over all threads; bench/threads.py runs
// these and prints each family's speed-up over one thread.
#define OPENSSL_SUPPRESS_DEPRECATED  // the RSA PEM writers make the library's key forms

#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/openssl_reference.h"
#include "support/ossl_owners.h"

namespace {

using Bytes = std::vector<unsigned char>;

// RSA-2048 key texts in the forms the library writes (PKCS#1) and a
// ciphertext for the private key; an SM2 key pair as raw bytes.
struct Keys {
  std::string rsa_private, rsa_public;
  Bytes rsa_signature, rsa_ciphertext;
  std::string sm2_public, sm2_private;

  Keys() {
    vemo_testing::EvpPkeyPtr key = vemo_testing::GenerateRsa(2048);
    const RSA* rsa = key ? EVP_PKEY_get0_RSA(key.get()) : nullptr;
    vemo::BioPtr pri(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
    if (rsa == nullptr || !pri || !pub ||
        PEM_write_bio_RSAPrivateKey(pri.get(), const_cast<RSA*>(rsa), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_RSAPublicKey(pub.get(), rsa) != 1) {
      throw std::runtime_error("RSA key");
    }
    rsa_private = Text(pri.get());
    rsa_public = Text(pub.get());
    rsa_signature.resize(256);
    uint32_t sig_len = 0;
    const Bytes data(32, 0x61);
    rsa_ciphertext.resize(256);
    int32_t ct_len = 0;
    if (Rsa_sign(rsa_private, data.data(), 32, rsa_signature.data(), &sig_len) != 0 ||
        Rsa_encrypt(rsa_public, data.data(), 32, rsa_ciphertext.data(), &ct_len) != 0) {
      throw std::runtime_error("RSA set-up");
    }
    std::string pub_text, pri_text;
    if (SM2_gen_keypair(pub_text, pri_text) != 0) throw std::runtime_error("SM2 key");
    sm2_public = Base64_decode(pub_text);
    sm2_private = Base64_decode(pri_text);
  }

  static std::string Text(BIO* bio) {
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    return std::string(p, static_cast<size_t>(n));
  }
};

const Keys& TheKeys() {
  static const Keys keys;
  return keys;
}

const unsigned char kKey32[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr size_t kKiB = 1024;

void BM_Threads_RsaSign32(benchmark::State& state) {
  const Keys& k = TheKeys();
  const Bytes data(32, 0x61);
  Bytes sig(256);
  uint32_t len = 0;
  for (auto _ : state) {
    if (Rsa_sign(k.rsa_private, data.data(), 32, sig.data(), &len) != 0) state.SkipWithError("Rsa_sign");
    benchmark::DoNotOptimize(sig.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_RsaDecrypt(benchmark::State& state) {
  const Keys& k = TheKeys();
  Bytes out(256);
  int32_t len = 0;
  for (auto _ : state) {
    if (Rsa_decrypt(k.rsa_private, k.rsa_ciphertext.data(), out.data(), &len) != 0) state.SkipWithError("Rsa_decrypt");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_RsaVerify32(benchmark::State& state) {
  const Keys& k = TheKeys();
  const Bytes data(32, 0x61);
  const Bytes sig = k.rsa_signature;
  for (auto _ : state) {
    if (Rsa_verify(k.rsa_public, sig.data(), 256, data.data(), 32) != 0) state.SkipWithError("Rsa_verify");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_Sm2Sign32(benchmark::State& state) {
  const Keys& k = TheKeys();
  const Bytes pub(k.sm2_public.begin(), k.sm2_public.end()), pri(k.sm2_private.begin(), k.sm2_private.end());
  const Bytes data(32, 0x61);
  Bytes sig(64);
  for (auto _ : state) {
    if (SM2_sign(data.data(), 32, pub.data(), pri.data(), sig.data()) != 0) state.SkipWithError("SM2_sign");
    benchmark::DoNotOptimize(sig.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_Sm3_1K(benchmark::State& state) {
  const Bytes data(kKiB, 0x33);
  unsigned char digest[32];
  for (auto _ : state) {
    uint32_t len = sizeof digest;
    SM3(data.data(), kKiB, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  state.SetItemsProcessed(state.iterations());
}

// 64 blocks of 16 bytes: 1 KiB.
void BM_Threads_Sm4_1K(benchmark::State& state) {
  Bytes data(kKiB, 0x44);
  for (auto _ : state) {
    for (size_t i = 0; i < kKiB; i += 16) SM4_encrypt(kKey32, data.data() + i, data.data() + i);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// SM4 CTR through a context of the C interface (one per thread, the key
// schedule made once): 64 KiB a call.
void BM_Threads_Sm4Ctr_64K(benchmark::State& state) {
  const unsigned char iv[16] = {7};
  vemo_cipher* context = vemo_cipher_new(VEMO_SM4, VEMO_CTR, 1, kKey32, iv);
  if (context == nullptr) return state.SkipWithError("vemo_cipher_new");
  Bytes data(64 * kKiB, 0x44);
  size_t written = 0;
  for (auto _ : state) {
    if (vemo_cipher_update(context, data.data(), data.size(), data.data(), data.size(), &written) != 0)
      state.SkipWithError("vemo_cipher_update");
    benchmark::DoNotOptimize(data.data());
  }
  vemo_cipher_free(context);
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_AesEcb_1K(benchmark::State& state) {
  const Bytes data(kKiB, 0x55);
  Bytes out(kKiB + 16);
  int32_t len = 0;
  for (auto _ : state) {
    if (Aes_encrypt(kKey32, data.data(), kKiB, out.data(), &len) != 0) state.SkipWithError("Aes_encrypt");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_AesCbc_1K(benchmark::State& state) {
  const Bytes data(kKiB, 0x55);
  const unsigned char iv[16] = {9};
  Bytes out(kKiB + 16);
  int32_t len = 0;
  for (auto _ : state) {
    if (Aes_encryptCBC(data.data(), kKiB, kKey32, iv, out.data(), &len) != 0) state.SkipWithError("Aes_encryptCBC");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// For comparison, the same job on OpenSSL's per-call path (context, init,
// update, final, free): its set-up shares state between threads, so its CPU
// time per call grows with the threads where the library's stays flat.
void BM_Threads_AesEcbOpenSSL_1K(benchmark::State& state) {
  const Bytes data(kKiB, 0x55);
  Bytes out(kKiB + 16);
  for (auto _ : state) {
    vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int a = 0, b = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, kKey32, nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &a, data.data(), static_cast<int>(kKiB)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + a, &b) != 1) {
      state.SkipWithError("EVP AES-256-ECB");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A 1 KiB message's AES-256 ciphertext (with its padding block) from OpenSSL.
Bytes AesCiphertext(const char* cipher, const unsigned char* iv) {
  Bytes ct;
  if (!vemo_testing::EvpCipher(vemo_testing::ReferenceCipher(cipher), true, kKey32, iv, Bytes(kKiB, 0x55), ct)) {
    throw std::runtime_error("AES set-up");
  }
  return ct;
}

void BM_Threads_AesEcbDecrypt_1K(benchmark::State& state) {
  const Bytes ct = AesCiphertext("AES-256-ECB", nullptr);
  Bytes out(ct.size() + 16);
  int32_t len = 0;
  for (auto _ : state) {
    if (Aes_decrypt(kKey32, ct.data(), static_cast<int32_t>(ct.size()), out.data(), &len) != 0) {
      state.SkipWithError("Aes_decrypt");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_AesCbcDecrypt_1K(benchmark::State& state) {
  const unsigned char iv[16] = {9};
  const Bytes ct = AesCiphertext("AES-256-CBC", iv);
  Bytes out(ct.size() + 16);
  int32_t len = 0;
  for (auto _ : state) {
    if (Aes_decryptCBC(ct.data(), static_cast<int32_t>(ct.size()), kKey32, iv, out.data(), &len) != 0) {
      state.SkipWithError("Aes_decryptCBC");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_DesEcb_1K(benchmark::State& state) {
  const Bytes data(kKiB, 0x66);
  Bytes out(kKiB + 8);
  int32_t len = 0;
  for (auto _ : state) {
    if (Des_encrypt(kKey32, data.data(), kKiB, out.data(), &len) != 0) state.SkipWithError("Des_encrypt");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_Md5_1K(benchmark::State& state) {
  const Bytes data(kKiB, 0x77);
  unsigned char digest[16];
  int32_t len = 0;
  for (auto _ : state) {
    Md5_sign(data.data(), kKiB, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_Base64Encode_1K(benchmark::State& state) {
  const Bytes data(kKiB, 0x88);
  for (auto _ : state) {
    std::string text = Base64_encode(data.data(), kKiB);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_Base64Decode_1K(benchmark::State& state) {
  const Bytes data(kKiB, 0x88);
  const std::string text = Base64_encode(data.data(), kKiB);
  for (auto _ : state) {
    std::string bytes = Base64_decode(text);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// 1, 4 and cores - 1 threads, timed by the wall clock.
void ThreadCounts(benchmark::internal::Benchmark* b) {
  const int n = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  b->Threads(1)->Threads(4);
  if (n != 4 && n != 1) b->Threads(n);
  b->UseRealTime();
}

#define VEMO_THREADS_BENCHMARK(fn) BENCHMARK(fn)->Apply(ThreadCounts)
VEMO_THREADS_BENCHMARK(BM_Threads_RsaSign32);
VEMO_THREADS_BENCHMARK(BM_Threads_RsaDecrypt);
VEMO_THREADS_BENCHMARK(BM_Threads_RsaVerify32);
VEMO_THREADS_BENCHMARK(BM_Threads_Sm2Sign32);
VEMO_THREADS_BENCHMARK(BM_Threads_Sm3_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_Sm4_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_Sm4Ctr_64K);
VEMO_THREADS_BENCHMARK(BM_Threads_AesEcb_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_AesCbc_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_AesEcbDecrypt_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_AesCbcDecrypt_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_AesEcbOpenSSL_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_DesEcb_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_Md5_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_Base64Encode_1K);
VEMO_THREADS_BENCHMARK(BM_Threads_Base64Decode_1K);

}  // namespace
