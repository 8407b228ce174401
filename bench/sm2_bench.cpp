// SM2 key generation, signatures and encryption: this library next to
// OpenSSL's own SM2 through EVP, with the EVP key and contexts prepared once
// outside the timed loop. The OpenSSL side needs the OpenSSL 3 key-building
// interface and an OpenSSL with the SM2 curve and SM3; without them it is
// skipped and our side's items per second are the figure.
#include <openssl/opensslv.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#  include <vemo_encrypt.h>

#  include <benchmark/benchmark.h>
#  include <openssl/bn.h>
#  include <openssl/core_names.h>
#  include <openssl/evp.h>
#  include <openssl/param_build.h>

#  include <chrono>
#  include <memory>
#  include <stdexcept>
#  include <string>
#  include <vector>

#  include "support/openssl_compat.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Keys {
  Bytes pub, pri;
  std::string pub_str, pri_str;
  EVP_PKEY* pkey = nullptr;  // null where OpenSSL has no SM2

  Keys() {
    std::string pub_text, pri_text;
    if (SM2_gen_keypair(pub_text, pri_text) != 0) throw std::runtime_error("SM2_gen_keypair");
    pub_str = Base64_decode(pub_text);
    pri_str = Base64_decode(pri_text);
    pub.assign(pub_str.begin(), pub_str.end());
    pri.assign(pri_str.begin(), pri_str.end());
    if (!OpenSslHasSm2()) return;
    // The same key pair as an OpenSSL SM2 key.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* d = BN_bin2bn(pri.data(), 32, nullptr);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1)
      throw std::runtime_error("EVP_PKEY_fromdata");
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_clear_free(d);
  }
  ~Keys() { EVP_PKEY_free(pkey); }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  static bool OpenSslHasSm2() { return vemo_testing::OpenSslHasSm2Curve() && vemo_testing::OpenSslSm3() != nullptr; }
};

// Skips an OpenSSL benchmark where OpenSSL has no SM2; true when it runs.
bool OpenSslSide(benchmark::State& state) {
  if (Keys::OpenSslHasSm2()) return true;
  state.SkipWithError("the linked OpenSSL has no SM2 curve or no SM3");
  return false;
}

const EVP_MD* Sm3() { return vemo_testing::OpenSslSm3(); }

const Keys& TheKeys() {
  static const Keys keys;
  return keys;
}

Bytes Message(benchmark::State& state) { return Bytes(static_cast<size_t>(state.range(0)), 0x5A); }

void Count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- Key generation ----

void BM_Sm2KeyGen_Ours(benchmark::State& state) {
  std::string pub, pri;
  for (auto _ : state) {
    if (SM2_gen_keypair(pub, pri) != 0) state.SkipWithError("SM2_gen_keypair");
    benchmark::DoNotOptimize(pub.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2KeyGen_Ours);

void BM_Sm2KeyGen_OpenSSL(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  if (EVP_PKEY_keygen_init(ctx) != 1) state.SkipWithError("keygen_init");
  for (auto _ : state) {
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx, &key) != 1) state.SkipWithError("EVP_PKEY_keygen");
    EVP_PKEY_free(key);
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2KeyGen_OpenSSL);

// SM2_gen_keypair hands out both keys as bytes (as text); the comparable
// OpenSSL operation also takes the encoded public key and the private scalar
// out of the new key, which converts the public point to affine form.
void BM_Sm2KeyGenExported_Ours(benchmark::State& state) { BM_Sm2KeyGen_Ours(state); }
BENCHMARK(BM_Sm2KeyGenExported_Ours);

void BM_Sm2KeyGenExported_OpenSSL(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  if (EVP_PKEY_keygen_init(ctx) != 1) state.SkipWithError("keygen_init");
  unsigned char pub[65];
  for (auto _ : state) {
    EVP_PKEY* key = nullptr;
    BIGNUM* d = nullptr;
    size_t len = 0;
    if (EVP_PKEY_keygen(ctx, &key) != 1 ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len) != 1 ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
      state.SkipWithError("keygen and export");
    benchmark::DoNotOptimize(pub);
    BN_clear_free(d);
    EVP_PKEY_free(key);
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2KeyGenExported_OpenSSL);

// ---- Signatures ----

void BM_Sm2Sign_Ours(benchmark::State& state) {
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  unsigned char sig[64];
  for (auto _ : state) {
    if (SM2_sign(m.data(), static_cast<int32_t>(m.size()), k.pub.data(), k.pri.data(), sig) != 0)
      state.SkipWithError("SM2_sign");
    benchmark::DoNotOptimize(sig);
  }
  Count(state);
}
BENCHMARK(BM_Sm2Sign_Ours)->Arg(32)->Arg(1024);

void BM_Sm2Sign_OpenSSL(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char sig[80];
  for (auto _ : state) {
    size_t len = sizeof sig;
    if (EVP_DigestSignInit(md, nullptr, Sm3(), nullptr, k.pkey) != 1 ||
        EVP_DigestSign(md, sig, &len, m.data(), m.size()) != 1)
      state.SkipWithError("EVP_DigestSign");
    benchmark::DoNotOptimize(sig);
  }
  EVP_MD_CTX_free(md);
  Count(state);
}
BENCHMARK(BM_Sm2Sign_OpenSSL)->Arg(32)->Arg(1024);

void BM_Sm2Verify_Ours(benchmark::State& state) {
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  unsigned char sig[64];
  if (SM2_sign(m.data(), static_cast<int32_t>(m.size()), k.pub.data(), k.pri.data(), sig) != 0)
    state.SkipWithError("SM2_sign");
  for (auto _ : state) {
    if (SM2_verify(m.data(), static_cast<int32_t>(m.size()), k.pub.data(), sig) != 0) state.SkipWithError("SM2_verify");
  }
  Count(state);
}
BENCHMARK(BM_Sm2Verify_Ours)->Arg(32)->Arg(1024);

void BM_Sm2Verify_OpenSSL(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char sig[80];
  size_t len = sizeof sig;
  if (EVP_DigestSignInit(md, nullptr, Sm3(), nullptr, k.pkey) != 1 ||
      EVP_DigestSign(md, sig, &len, m.data(), m.size()) != 1)
    state.SkipWithError("EVP_DigestSign");
  for (auto _ : state) {
    if (EVP_DigestVerifyInit(md, nullptr, Sm3(), nullptr, k.pkey) != 1 ||
        EVP_DigestVerify(md, sig, len, m.data(), m.size()) != 1)
      state.SkipWithError("EVP_DigestVerify");
  }
  EVP_MD_CTX_free(md);
  Count(state);
}
BENCHMARK(BM_Sm2Verify_OpenSSL)->Arg(32)->Arg(1024);

// ---- Encryption ----

void BM_Sm2Encrypt_Ours(benchmark::State& state) {
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  Bytes out(m.size() + 97);
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(out.size());
    if (SM2_encrypt(k.pub_str, m.data(), static_cast<int32_t>(m.size()), out.data(), &len) != 0)
      state.SkipWithError("SM2_encrypt");
    benchmark::DoNotOptimize(out.data());
  }
  Count(state);
}
BENCHMARK(BM_Sm2Encrypt_Ours)->Arg(32)->Arg(1024);

void BM_Sm2Encrypt_OpenSSL(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
  if (EVP_PKEY_encrypt_init(ctx) != 1) state.SkipWithError("encrypt_init");
  Bytes out(m.size() + 200);
  for (auto _ : state) {
    size_t len = out.size();
    if (EVP_PKEY_encrypt(ctx, out.data(), &len, m.data(), m.size()) != 1) state.SkipWithError("EVP_PKEY_encrypt");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(ctx);
  Count(state);
}
BENCHMARK(BM_Sm2Encrypt_OpenSSL)->Arg(32)->Arg(1024);

void BM_Sm2Decrypt_Ours(benchmark::State& state) {
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  Bytes c(m.size() + 97), out(m.size());
  uint32_t clen = static_cast<uint32_t>(c.size());
  if (SM2_encrypt(k.pub_str, m.data(), static_cast<int32_t>(m.size()), c.data(), &clen) != 0)
    state.SkipWithError("SM2_encrypt");
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(out.size());
    if (SM2_decrypt(k.pri_str, c.data(), static_cast<int32_t>(c.size()), out.data(), &len) != 0)
      state.SkipWithError("SM2_decrypt");
    benchmark::DoNotOptimize(out.data());
  }
  Count(state);
}
BENCHMARK(BM_Sm2Decrypt_Ours)->Arg(32)->Arg(1024);

void BM_Sm2Decrypt_OpenSSL(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
  Bytes c(m.size() + 200), out(m.size() + 200);
  size_t clen = c.size();
  if (EVP_PKEY_encrypt_init(ctx) != 1 || EVP_PKEY_encrypt(ctx, c.data(), &clen, m.data(), m.size()) != 1)
    state.SkipWithError("EVP_PKEY_encrypt");
  if (EVP_PKEY_decrypt_init(ctx) != 1) state.SkipWithError("decrypt_init");
  for (auto _ : state) {
    size_t len = out.size();
    if (EVP_PKEY_decrypt(ctx, out.data(), &len, c.data(), clen) != 1) state.SkipWithError("EVP_PKEY_decrypt");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(ctx);
  Count(state);
}
BENCHMARK(BM_Sm2Decrypt_OpenSSL)->Arg(32)->Arg(1024);

// ---- The same operations paired ----
//
// Each iteration times one call of ours and one of OpenSSL's, back to back,
// and the ratio counter is the quotient of the two sums. A clock that moves
// during the run (a shared or throttled host) then moves both sides alike,
// where the separate benchmarks above can land in different clock phases.

template <typename Ours, typename Theirs>
void Paired(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  using Clock = std::chrono::steady_clock;
  Clock::duration t_ours{}, t_theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    theirs();
    const auto t2 = Clock::now();
    t_ours += t1 - t0;
    t_theirs += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ns"] = std::chrono::duration<double, std::nano>(t_ours).count() / n;
  state.counters["openssl_ns"] = std::chrono::duration<double, std::nano>(t_theirs).count() / n;
  state.counters["ratio"] = t_theirs.count() > 0 ? static_cast<double>(t_ours.count()) / t_theirs.count() : 0.0;
}

void BM_Sm2KeyGen_Paired(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  std::string pub, pri;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  if (EVP_PKEY_keygen_init(ctx) != 1) state.SkipWithError("keygen_init");
  Paired(
      state,
      [&] {
        if (SM2_gen_keypair(pub, pri) != 0) state.SkipWithError("SM2_gen_keypair");
      },
      [&] {
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_keygen(ctx, &key) != 1) state.SkipWithError("EVP_PKEY_keygen");
        EVP_PKEY_free(key);
      });
  EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_Sm2KeyGen_Paired);

void BM_Sm2Sign_Paired(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char sig[80];
  Paired(
      state,
      [&] {
        if (SM2_sign(m.data(), static_cast<int32_t>(m.size()), k.pub.data(), k.pri.data(), sig) != 0)
          state.SkipWithError("SM2_sign");
      },
      [&] {
        size_t len = sizeof sig;
        if (EVP_DigestSignInit(md, nullptr, Sm3(), nullptr, k.pkey) != 1 ||
            EVP_DigestSign(md, sig, &len, m.data(), m.size()) != 1)
          state.SkipWithError("EVP_DigestSign");
      });
  EVP_MD_CTX_free(md);
}
BENCHMARK(BM_Sm2Sign_Paired)->Arg(32)->Arg(1024);

void BM_Sm2Verify_Paired(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  unsigned char ours_sig[64], sig[80];
  size_t len = sizeof sig;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (SM2_sign(m.data(), static_cast<int32_t>(m.size()), k.pub.data(), k.pri.data(), ours_sig) != 0 ||
      EVP_DigestSignInit(md, nullptr, Sm3(), nullptr, k.pkey) != 1 ||
      EVP_DigestSign(md, sig, &len, m.data(), m.size()) != 1)
    state.SkipWithError("sign");
  Paired(
      state,
      [&] {
        if (SM2_verify(m.data(), static_cast<int32_t>(m.size()), k.pub.data(), ours_sig) != 0)
          state.SkipWithError("SM2_verify");
      },
      [&] {
        if (EVP_DigestVerifyInit(md, nullptr, Sm3(), nullptr, k.pkey) != 1 ||
            EVP_DigestVerify(md, sig, len, m.data(), m.size()) != 1)
          state.SkipWithError("EVP_DigestVerify");
      });
  EVP_MD_CTX_free(md);
}
BENCHMARK(BM_Sm2Verify_Paired)->Arg(32)->Arg(1024);

void BM_Sm2Encrypt_Paired(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
  if (EVP_PKEY_encrypt_init(ctx) != 1) state.SkipWithError("encrypt_init");
  Bytes out(m.size() + 200);
  Paired(
      state,
      [&] {
        uint32_t len = static_cast<uint32_t>(out.size());
        if (SM2_encrypt(k.pub_str, m.data(), static_cast<int32_t>(m.size()), out.data(), &len) != 0)
          state.SkipWithError("SM2_encrypt");
      },
      [&] {
        size_t len = out.size();
        if (EVP_PKEY_encrypt(ctx, out.data(), &len, m.data(), m.size()) != 1) state.SkipWithError("EVP_PKEY_encrypt");
      });
  EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_Sm2Encrypt_Paired)->Arg(32)->Arg(1024);

void BM_Sm2Decrypt_Paired(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  const Keys& k = TheKeys();
  const Bytes m = Message(state);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
  Bytes ours_c(m.size() + 97), c(m.size() + 200), out(m.size() + 200);
  uint32_t ours_clen = static_cast<uint32_t>(ours_c.size());
  size_t clen = c.size();
  if (SM2_encrypt(k.pub_str, m.data(), static_cast<int32_t>(m.size()), ours_c.data(), &ours_clen) != 0 ||
      EVP_PKEY_encrypt_init(ctx) != 1 || EVP_PKEY_encrypt(ctx, c.data(), &clen, m.data(), m.size()) != 1 ||
      EVP_PKEY_decrypt_init(ctx) != 1)
    state.SkipWithError("encrypt");
  Paired(
      state,
      [&] {
        uint32_t len = static_cast<uint32_t>(out.size());
        if (SM2_decrypt(k.pri_str, ours_c.data(), static_cast<int32_t>(ours_clen), out.data(), &len) != 0)
          state.SkipWithError("SM2_decrypt");
      },
      [&] {
        size_t len = out.size();
        if (EVP_PKEY_decrypt(ctx, out.data(), &len, c.data(), clen) != 1) state.SkipWithError("EVP_PKEY_decrypt");
      });
  EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_Sm2Decrypt_Paired)->Arg(32)->Arg(1024);

}  // namespace
#endif  // OPENSSL_VERSION_NUMBER >= 0x30000000L
