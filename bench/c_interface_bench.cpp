// The C interface against what it stands beside: each C form of a
// std::string export against the export (BM_CForm..._Ours / _Export), the
// cipher contexts on 1 MiB against OpenSSL's EVP with a context per message
// (_Ours / _OpenSSL), and SM4 through a context against the loop of
// SM4_encrypt calls over the same blocks (_Ours / _Export).
#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/ossl_ptr.h"

namespace {

constexpr size_t kMiB = 1 << 20;
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

std::vector<unsigned char> Data(size_t n) {
  std::vector<unsigned char> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(i * 131 + 7);
  return d;
}

// ---- C forms against their exports -------------------------------------------

void BM_CFormBase64Encode_Ours(benchmark::State& state) {
  const auto in = Data(static_cast<size_t>(state.range(0)));
  std::vector<char> text(in.size() / 3 * 4 + 8);
  for (auto _ : state) {
    size_t len = 0;
    vemo_base64_encode(in.data(), in.size(), text.data(), text.size(), &len);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CFormBase64Encode_Ours)->Arg(1024)->Arg(kMiB);

void BM_CFormBase64Encode_Export(benchmark::State& state) {
  const auto in = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = Base64_encode(in.data(), static_cast<uint32_t>(in.size()));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CFormBase64Encode_Export)->Arg(1024)->Arg(kMiB);

void BM_CFormBase64Decode_Ours(benchmark::State& state) {
  const auto raw = Data(static_cast<size_t>(state.range(0)));
  const std::string text = Base64_encode(raw.data(), static_cast<uint32_t>(raw.size()));
  std::vector<unsigned char> out(raw.size() + 4);
  for (auto _ : state) {
    size_t len = 0;
    vemo_base64_decode(text.data(), text.size(), out.data(), out.size(), &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CFormBase64Decode_Ours)->Arg(1024)->Arg(kMiB);

void BM_CFormBase64Decode_Export(benchmark::State& state) {
  const auto raw = Data(static_cast<size_t>(state.range(0)));
  const std::string text = Base64_encode(raw.data(), static_cast<uint32_t>(raw.size()));
  for (auto _ : state) {
    std::string out = Base64_decode(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CFormBase64Decode_Export)->Arg(1024)->Arg(kMiB);

struct Sm2Keys {
  std::string pub, pri;
  Sm2Keys() {
    std::string p, d;
    SM2_gen_keypair(p, d);
    pub = Base64_decode(p);
    pri = Base64_decode(d);
  }
};
const Sm2Keys& Keys() {
  static const Sm2Keys k;
  return k;
}

void BM_CFormSm2Encrypt_Ours(benchmark::State& state) {
  const auto m = Data(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> out(m.size() + 97);
  const auto* key = reinterpret_cast<const unsigned char*>(Keys().pub.data());
  for (auto _ : state) {
    size_t len = 0;
    if (vemo_sm2_encrypt(key, m.data(), m.size(), out.data(), out.size(), &len) != 0) state.SkipWithError("failed");
  }
}
BENCHMARK(BM_CFormSm2Encrypt_Ours)->Arg(1024)->Arg(kMiB);

void BM_CFormSm2Encrypt_Export(benchmark::State& state) {
  const auto m = Data(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> out(m.size() + 97);
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(out.size());
    if (SM2_encrypt(Keys().pub, m.data(), static_cast<int32_t>(m.size()), out.data(), &len) != 0) {
      state.SkipWithError("failed");
    }
  }
}
BENCHMARK(BM_CFormSm2Encrypt_Export)->Arg(1024)->Arg(kMiB);

std::vector<unsigned char> Sm2Ciphertext(size_t n) {
  const auto m = Data(n);
  std::vector<unsigned char> c(n + 97);
  uint32_t len = static_cast<uint32_t>(c.size());
  SM2_encrypt(Keys().pub, m.data(), static_cast<int32_t>(n), c.data(), &len);
  return c;
}

void BM_CFormSm2Decrypt_Ours(benchmark::State& state) {
  const auto c = Sm2Ciphertext(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> out(c.size());
  const auto* key = reinterpret_cast<const unsigned char*>(Keys().pri.data());
  for (auto _ : state) {
    size_t len = 0;
    if (vemo_sm2_decrypt(key, c.data(), c.size(), out.data(), out.size(), &len) != 0) state.SkipWithError("failed");
  }
}
BENCHMARK(BM_CFormSm2Decrypt_Ours)->Arg(1024)->Arg(kMiB);

void BM_CFormSm2Decrypt_Export(benchmark::State& state) {
  const auto c = Sm2Ciphertext(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> out(c.size());
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(out.size());
    if (SM2_decrypt(Keys().pri, c.data(), static_cast<int32_t>(c.size()), out.data(), &len) != 0) {
      state.SkipWithError("failed");
    }
  }
}
BENCHMARK(BM_CFormSm2Decrypt_Export)->Arg(1024)->Arg(kMiB);

// RSA with PEM text: a 2048-bit key made once by the library.
struct RsaPems {
  std::string pri, pub;
  RsaPems() {
    const std::string dir = "vemo_c_interface_bench_";
    Gen_rsa_keypair(2048, (dir + "pri.pem").c_str(), (dir + "pub.pem").c_str());
    char* p = Read_file((dir + "pri.pem").c_str());
    char* q = Read_file((dir + "pub.pem").c_str());
    pri = p ? p : "";
    pub = q ? q : "";
    std::free(p);
    std::free(q);
    std::remove((dir + "pri.pem").c_str());
    std::remove((dir + "pub.pem").c_str());
  }
};
const RsaPems& Rsa() {
  static const RsaPems k;
  return k;
}

void BM_CFormRsaSign_Ours(benchmark::State& state) {
  const auto m = Data(1024);
  unsigned char sig[512];
  for (auto _ : state) {
    size_t len = 0;
    if (vemo_rsa_sign(Rsa().pri.data(), Rsa().pri.size(), m.data(), m.size(), sig, sizeof sig, &len) != 0) {
      state.SkipWithError("failed");
    }
  }
}
BENCHMARK(BM_CFormRsaSign_Ours);

void BM_CFormRsaSign_Export(benchmark::State& state) {
  const auto m = Data(1024);
  unsigned char sig[512];
  for (auto _ : state) {
    uint32_t len = 0;
    if (Rsa_sign(Rsa().pri, m.data(), static_cast<uint32_t>(m.size()), sig, &len) != 0) state.SkipWithError("failed");
  }
}
BENCHMARK(BM_CFormRsaSign_Export);

void BM_CFormRsaVerify_Ours(benchmark::State& state) {
  const auto m = Data(1024);
  unsigned char sig[512];
  uint32_t len = 0;
  Rsa_sign(Rsa().pri, m.data(), static_cast<uint32_t>(m.size()), sig, &len);
  for (auto _ : state) {
    if (vemo_rsa_verify(Rsa().pub.data(), Rsa().pub.size(), sig, len, m.data(), m.size()) != 0) {
      state.SkipWithError("failed");
    }
  }
}
BENCHMARK(BM_CFormRsaVerify_Ours);

void BM_CFormRsaVerify_Export(benchmark::State& state) {
  const auto m = Data(1024);
  unsigned char sig[512];
  uint32_t len = 0;
  Rsa_sign(Rsa().pri, m.data(), static_cast<uint32_t>(m.size()), sig, &len);
  for (auto _ : state) {
    if (Rsa_verify(Rsa().pub, sig, len, m.data(), static_cast<uint32_t>(m.size())) != 0) state.SkipWithError("failed");
  }
}
BENCHMARK(BM_CFormRsaVerify_Export);

// ---- Cipher contexts on 1 MiB against EVP --------------------------------------

// One message through a new context of ours.
void Context(int algorithm, int mode, int encrypt, const std::vector<unsigned char>& in,
             std::vector<unsigned char>& out, benchmark::State& state) {
  vemo_cipher* c = vemo_cipher_new(algorithm, mode, encrypt, kKey, kIv);
  size_t a = 0, b = 0;
  if (c == nullptr || vemo_cipher_update(c, in.data(), in.size(), out.data(), out.size(), &a) != 0 ||
      vemo_cipher_final(c, out.data() + a, out.size() - a, &b) != 0) {
    state.SkipWithError("context failed");
  }
  vemo_cipher_free(c);
}

// One message through a new EVP context with PKCS#7 padding.
void Evp(const EVP_CIPHER* cipher, bool encrypt, const std::vector<unsigned char>& in, std::vector<unsigned char>& out,
         benchmark::State& state) {
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int a = 0, b = 0;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, kKey, kIv, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &a, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + a, &b) != 1) {
    state.SkipWithError("EVP failed");
  }
}

std::vector<unsigned char> AesCiphertext(const EVP_CIPHER* cipher) {
  const auto in = Data(kMiB);
  std::vector<unsigned char> out(kMiB + 16);
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int a = 0, b = 0;
  EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kKey, kIv);
  EVP_EncryptUpdate(ctx.get(), out.data(), &a, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + a, &b);
  out.resize(static_cast<size_t>(a + b));
  return out;
}

#define VEMO_CIPHER_PAIR(Name, algorithm, mode, encrypt, evp)                                             \
  void BM_Cipher##Name##_Ours(benchmark::State& state) {                                                  \
    const auto in = encrypt ? Data(kMiB) : AesCiphertext(evp);                                            \
    std::vector<unsigned char> out(kMiB + 32);                                                            \
    for (auto _ : state) Context(algorithm, mode, encrypt ? VEMO_ENCRYPT : VEMO_DECRYPT, in, out, state); \
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));                                 \
  }                                                                                                       \
  BENCHMARK(BM_Cipher##Name##_Ours);                                                                      \
  void BM_Cipher##Name##_OpenSSL(benchmark::State& state) {                                               \
    const auto in = encrypt ? Data(kMiB) : AesCiphertext(evp);                                            \
    std::vector<unsigned char> out(kMiB + 32);                                                            \
    for (auto _ : state) Evp(evp, encrypt, in, out, state);                                               \
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));                                 \
  }                                                                                                       \
  BENCHMARK(BM_Cipher##Name##_OpenSSL)

VEMO_CIPHER_PAIR(Aes256CbcDecrypt, VEMO_AES256, VEMO_CBC, false, EVP_aes_256_cbc());
VEMO_CIPHER_PAIR(Aes256EcbEncrypt, VEMO_AES256, VEMO_ECB, true, EVP_aes_256_ecb());
VEMO_CIPHER_PAIR(Aes256EcbDecrypt, VEMO_AES256, VEMO_ECB, false, EVP_aes_256_ecb());
VEMO_CIPHER_PAIR(Aes256CbcEncrypt, VEMO_AES256, VEMO_CBC, true, EVP_aes_256_cbc());

// ---- SM4: a context against the per-block export ---------------------------------

void BM_Sm4EcbBulk_Ours(benchmark::State& state) {
  const auto in = Data(kMiB);
  std::vector<unsigned char> out(kMiB + 32);
  for (auto _ : state) Context(VEMO_SM4, VEMO_ECB, VEMO_ENCRYPT, in, out, state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_Sm4EcbBulk_Ours);

// The same blocks (padding included) through SM4_encrypt, one call a block.
void BM_Sm4EcbBulk_Export(benchmark::State& state) {
  auto in = Data(kMiB);
  in.insert(in.end(), 16, 16);
  std::vector<unsigned char> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); i += 16) SM4_encrypt(kKey, &in[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_Sm4EcbBulk_Export);

}  // namespace
