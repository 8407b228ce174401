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

#  include <memory>
#  include <stdexcept>
#  include <string>
#  include <vector>

#  include "paired.h"
#  include "support/openssl_compat.h"
#  include "support/ossl_owners.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Keys {
  Bytes pub, pri;
  std::string pub_str, pri_str;
  vemo_testing::EvpPkeyPtr pkey;  // null where OpenSSL has no SM2

  Keys() {
    std::string pub_text, pri_text;
    if (SM2_gen_keypair(pub_text, pri_text) != 0) throw std::runtime_error("SM2_gen_keypair");
    pub_str = Base64_decode(pub_text);
    pri_str = Base64_decode(pri_text);
    pub.assign(pub_str.begin(), pub_str.end());
    pri.assign(pri_str.begin(), pri_str.end());
    if (!OpenSslHasSm2()) return;
    // The same key pair as an OpenSSL SM2 key.
    const std::unique_ptr<OSSL_PARAM_BLD, vemo::Free<&OSSL_PARAM_BLD_free>> bld(OSSL_PARAM_BLD_new());
    const vemo_testing::SecretBnPtr d(BN_bin2bn(pri.data(), 32, nullptr));
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get());
    const std::unique_ptr<OSSL_PARAM, vemo::Free<&OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(bld.get()));
    const vemo_testing::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
      throw std::runtime_error("EVP_PKEY_fromdata");
    pkey.reset(key);
  }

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

// ---- The operations ----
//
// Each operation is one class: its constructor prepares the inputs (and,
// where OpenSSL has SM2, the EVP contexts), Ours and Theirs run one call
// each. Three benchmarks come from each: _Ours, _OpenSSL, and _Paired, which
// times one call of each side back to back in every iteration (paired.h).

class KeyGen {
 public:
  static constexpr bool kHasMessage = false;
  explicit KeyGen(benchmark::State& state) : state_(state) {
    if (!Keys::OpenSslHasSm2()) return;
    ctx_.reset(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    if (EVP_PKEY_keygen_init(ctx_.get()) != 1) state.SkipWithError("keygen_init");
  }
  void Ours() {
    if (SM2_gen_keypair(pub_, pri_) != 0) state_.SkipWithError("SM2_gen_keypair");
    benchmark::DoNotOptimize(pub_.data());
  }
  void Theirs() {
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx_.get(), &key) != 1) state_.SkipWithError("EVP_PKEY_keygen");
    const vemo_testing::EvpPkeyPtr owned(key);
  }

 protected:
  EVP_PKEY_CTX* Ctx() const { return ctx_.get(); }
  benchmark::State& State() const { return state_; }

 private:
  benchmark::State& state_;
  std::string pub_, pri_;
  vemo_testing::EvpPkeyCtxPtr ctx_;
};

// SM2_gen_keypair hands out both keys as bytes (as text); the comparable
// OpenSSL operation also takes the encoded public key and the private scalar
// out of the new key, which converts the public point to affine form.
class KeyGenExported : public KeyGen {
 public:
  using KeyGen::KeyGen;
  void Theirs() {
    EVP_PKEY* key = nullptr;
    BIGNUM* d = nullptr;
    size_t len = 0;
    const bool ok = EVP_PKEY_keygen(Ctx(), &key) == 1 &&
                    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub_, sizeof pub_, &len) == 1 &&
                    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1;
    const vemo_testing::EvpPkeyPtr owned_key(key);
    const vemo_testing::SecretBnPtr owned_d(d);
    if (!ok) State().SkipWithError("keygen and export");
    benchmark::DoNotOptimize(pub_);
  }

 private:
  unsigned char pub_[65];
};

class Sign {
 public:
  static constexpr bool kHasMessage = true;
  explicit Sign(benchmark::State& state) : state_(state), k_(TheKeys()), m_(Message(state)) {
    if (Keys::OpenSslHasSm2()) md_.reset(EVP_MD_CTX_new());
  }
  void Ours() {
    if (SM2_sign(m_.data(), static_cast<int32_t>(m_.size()), k_.pub.data(), k_.pri.data(), sig_) != 0)
      state_.SkipWithError("SM2_sign");
    benchmark::DoNotOptimize(sig_);
  }
  void Theirs() {
    size_t len = sizeof sig_;
    if (EVP_DigestSignInit(md_.get(), nullptr, Sm3(), nullptr, k_.pkey.get()) != 1 ||
        EVP_DigestSign(md_.get(), sig_, &len, m_.data(), m_.size()) != 1)
      state_.SkipWithError("EVP_DigestSign");
    benchmark::DoNotOptimize(sig_);
  }

 private:
  benchmark::State& state_;
  const Keys& k_;
  const Bytes m_;
  vemo_testing::EvpMdCtxPtr md_;
  unsigned char sig_[80];
};

class Verify {
 public:
  static constexpr bool kHasMessage = true;
  explicit Verify(benchmark::State& state) : state_(state), k_(TheKeys()), m_(Message(state)) {
    if (SM2_sign(m_.data(), static_cast<int32_t>(m_.size()), k_.pub.data(), k_.pri.data(), ours_sig_) != 0)
      state.SkipWithError("SM2_sign");
    if (!Keys::OpenSslHasSm2()) return;
    md_.reset(EVP_MD_CTX_new());
    if (EVP_DigestSignInit(md_.get(), nullptr, Sm3(), nullptr, k_.pkey.get()) != 1 ||
        EVP_DigestSign(md_.get(), sig_, &len_, m_.data(), m_.size()) != 1)
      state.SkipWithError("EVP_DigestSign");
  }
  void Ours() {
    if (SM2_verify(m_.data(), static_cast<int32_t>(m_.size()), k_.pub.data(), ours_sig_) != 0)
      state_.SkipWithError("SM2_verify");
  }
  void Theirs() {
    if (EVP_DigestVerifyInit(md_.get(), nullptr, Sm3(), nullptr, k_.pkey.get()) != 1 ||
        EVP_DigestVerify(md_.get(), sig_, len_, m_.data(), m_.size()) != 1)
      state_.SkipWithError("EVP_DigestVerify");
  }

 private:
  benchmark::State& state_;
  const Keys& k_;
  const Bytes m_;
  vemo_testing::EvpMdCtxPtr md_;
  unsigned char ours_sig_[64], sig_[80];
  size_t len_ = sizeof sig_;
};

class Encrypt {
 public:
  static constexpr bool kHasMessage = true;
  explicit Encrypt(benchmark::State& state) : state_(state), k_(TheKeys()), m_(Message(state)), out_(m_.size() + 200) {
    if (!Keys::OpenSslHasSm2()) return;
    ctx_.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, k_.pkey.get(), nullptr));
    if (EVP_PKEY_encrypt_init(ctx_.get()) != 1) state.SkipWithError("encrypt_init");
  }
  void Ours() {
    uint32_t len = static_cast<uint32_t>(out_.size());
    if (SM2_encrypt(k_.pub_str, m_.data(), static_cast<int32_t>(m_.size()), out_.data(), &len) != 0)
      state_.SkipWithError("SM2_encrypt");
    benchmark::DoNotOptimize(out_.data());
  }
  void Theirs() {
    size_t len = out_.size();
    if (EVP_PKEY_encrypt(ctx_.get(), out_.data(), &len, m_.data(), m_.size()) != 1)
      state_.SkipWithError("EVP_PKEY_encrypt");
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  benchmark::State& state_;
  const Keys& k_;
  const Bytes m_;
  Bytes out_;
  vemo_testing::EvpPkeyCtxPtr ctx_;
};

class Decrypt {
 public:
  static constexpr bool kHasMessage = true;
  explicit Decrypt(benchmark::State& state)
      : state_(state),
        k_(TheKeys()),
        m_(Message(state)),
        ours_c_(m_.size() + 97),
        c_(m_.size() + 200),
        out_(m_.size() + 200) {
    ours_clen_ = static_cast<uint32_t>(ours_c_.size());
    clen_ = c_.size();
    if (SM2_encrypt(k_.pub_str, m_.data(), static_cast<int32_t>(m_.size()), ours_c_.data(), &ours_clen_) != 0)
      state.SkipWithError("SM2_encrypt");
    if (!Keys::OpenSslHasSm2()) return;
    ctx_.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, k_.pkey.get(), nullptr));
    if (EVP_PKEY_encrypt_init(ctx_.get()) != 1 ||
        EVP_PKEY_encrypt(ctx_.get(), c_.data(), &clen_, m_.data(), m_.size()) != 1 ||
        EVP_PKEY_decrypt_init(ctx_.get()) != 1)
      state.SkipWithError("EVP_PKEY_encrypt");
  }
  void Ours() {
    uint32_t len = static_cast<uint32_t>(m_.size());
    if (SM2_decrypt(k_.pri_str, ours_c_.data(), static_cast<int32_t>(ours_clen_), out_.data(), &len) != 0)
      state_.SkipWithError("SM2_decrypt");
    benchmark::DoNotOptimize(out_.data());
  }
  void Theirs() {
    size_t len = out_.size();
    if (EVP_PKEY_decrypt(ctx_.get(), out_.data(), &len, c_.data(), clen_) != 1)
      state_.SkipWithError("EVP_PKEY_decrypt");
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  benchmark::State& state_;
  const Keys& k_;
  const Bytes m_;
  Bytes ours_c_, c_, out_;
  uint32_t ours_clen_ = 0;
  size_t clen_ = 0;
  vemo_testing::EvpPkeyCtxPtr ctx_;
};

// The standard's forms (vemo_sm2_*_standard, DER ciphertexts and
// signatures, the default user ID): the same OpenSSL calls on the other
// side, since OpenSSL speaks these forms. Their _Ours against the own
// variant's _Ours above is the cost of the standard's encodings.
class StdSign : public Sign {
 public:
  explicit StdSign(benchmark::State& state) : Sign(state), state_(state), k_(TheKeys()), m_(Message(state)) {}
  void Ours() {
    size_t len = 0;
    if (vemo_sm2_sign_standard(k_.pri.data(), 32, k_.pub.data(), 65, VEMO_SM2_DEFAULT_ID, 16, m_.data(), m_.size(),
                               VEMO_SM2_SIG_DER, sig_, sizeof sig_, &len) != 0)
      state_.SkipWithError("vemo_sm2_sign_standard");
    benchmark::DoNotOptimize(sig_);
  }

 private:
  benchmark::State& state_;
  const Keys& k_;
  const Bytes m_;
  unsigned char sig_[72];
};

class StdVerify : public Verify {
 public:
  explicit StdVerify(benchmark::State& state) : Verify(state), state_(state), k_(TheKeys()), m_(Message(state)) {
    if (vemo_sm2_sign_standard(k_.pri.data(), 32, k_.pub.data(), 65, VEMO_SM2_DEFAULT_ID, 16, m_.data(), m_.size(),
                               VEMO_SM2_SIG_DER, sig_, sizeof sig_, &len_) != 0)
      state.SkipWithError("vemo_sm2_sign_standard");
  }
  void Ours() {
    if (vemo_sm2_verify_standard(k_.pub.data(), 65, VEMO_SM2_DEFAULT_ID, 16, m_.data(), m_.size(), VEMO_SM2_SIG_DER,
                                 sig_, len_) != 0)
      state_.SkipWithError("vemo_sm2_verify_standard");
  }

 private:
  benchmark::State& state_;
  const Keys& k_;
  const Bytes m_;
  unsigned char sig_[72];
  size_t len_ = 0;
};

class StdEncrypt : public Encrypt {
 public:
  explicit StdEncrypt(benchmark::State& state)
      : Encrypt(state), state_(state), k_(TheKeys()), m_(Message(state)), out_(m_.size() + 200) {}
  void Ours() {
    size_t len = 0;
    if (vemo_sm2_encrypt_standard(k_.pub.data(), 65, VEMO_SM2_CIPHER_DER, m_.data(), m_.size(), out_.data(),
                                  out_.size(), &len) != 0)
      state_.SkipWithError("vemo_sm2_encrypt_standard");
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  benchmark::State& state_;
  const Keys& k_;
  const Bytes m_;
  Bytes out_;
};

class StdDecrypt : public Decrypt {
 public:
  explicit StdDecrypt(benchmark::State& state)
      : Decrypt(state), state_(state), k_(TheKeys()), m_(Message(state)), c_(m_.size() + 200), out_(m_.size()) {
    if (vemo_sm2_encrypt_standard(k_.pub.data(), 65, VEMO_SM2_CIPHER_DER, m_.data(), m_.size(), c_.data(), c_.size(),
                                  &clen_) != 0)
      state.SkipWithError("vemo_sm2_encrypt_standard");
  }
  void Ours() {
    size_t len = 0;
    if (vemo_sm2_decrypt_standard(k_.pri.data(), 32, VEMO_SM2_CIPHER_DER, c_.data(), clen_, out_.data(), out_.size(),
                                  &len) != 0)
      state_.SkipWithError("vemo_sm2_decrypt_standard");
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  benchmark::State& state_;
  const Keys& k_;
  const Bytes m_;
  Bytes c_, out_;
  size_t clen_ = 0;
};

template <class Op>
void Count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  if constexpr (Op::kHasMessage) state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <class Op>
void RunOurs(benchmark::State& state) {
  Op op(state);
  for (auto _ : state) op.Ours();
  Count<Op>(state);
}

template <class Op>
void RunOpenSsl(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  Op op(state);
  for (auto _ : state) op.Theirs();
  Count<Op>(state);
}

template <class Op>
void RunPaired(benchmark::State& state) {
  if (!OpenSslSide(state)) return;
  Op op(state);
  vemo_bench::TimePaired(
      state, [&] { op.Ours(); }, [&] { op.Theirs(); });
}

// The names bench/ratios.py pairs up: BM_<Case>_Ours, _OpenSSL, _Paired.
#  define VEMO_SM2_BENCH(name, Op, ...)                                           \
    BENCHMARK_TEMPLATE(RunOurs, Op)->Name("BM_" #name "_Ours") __VA_ARGS__;       \
    BENCHMARK_TEMPLATE(RunOpenSsl, Op)->Name("BM_" #name "_OpenSSL") __VA_ARGS__; \
    BENCHMARK_TEMPLATE(RunPaired, Op)->Name("BM_" #name "_Paired") __VA_ARGS__

VEMO_SM2_BENCH(Sm2KeyGen, KeyGen, );
VEMO_SM2_BENCH(Sm2KeyGenExported, KeyGenExported, );
VEMO_SM2_BENCH(Sm2Sign, Sign, ->Arg(32)->Arg(1024));
VEMO_SM2_BENCH(Sm2Verify, Verify, ->Arg(32)->Arg(1024));
VEMO_SM2_BENCH(Sm2Encrypt, Encrypt, ->Arg(32)->Arg(1024));
VEMO_SM2_BENCH(Sm2Decrypt, Decrypt, ->Arg(32)->Arg(1024));
VEMO_SM2_BENCH(Sm2StdSign, StdSign, ->Arg(32)->Arg(1024));
VEMO_SM2_BENCH(Sm2StdVerify, StdVerify, ->Arg(32)->Arg(1024));
VEMO_SM2_BENCH(Sm2StdEncrypt, StdEncrypt, ->Arg(32)->Arg(1024));
VEMO_SM2_BENCH(Sm2StdDecrypt, StdDecrypt, ->Arg(32)->Arg(1024));

}  // namespace
#endif  // OPENSSL_VERSION_NUMBER >= 0x30000000L
