// The SM2 curve arithmetic against the big-number model: k G, k P and
// s G + t P, for both limb widths and through the library's entry points.
// Input: one mode byte, then k, s and c (32 bytes each); P = c G from the
// model. Mode bits turn scalars into edge values: k = n - (k's last byte),
// s = -t c mod n (the sum at infinity) or s = t c mod n (the sum doubles).
#include <openssl/bn.h>

#include <cstring>

#include "fuzz_util.h"
#include "sm2/curve/curve.h"
#include "sm2/curve/scalar_mult.h"
#include "support/sm2_curve_model.h"

namespace {

using vemo_testing::Sm2CurveModel;

const Sm2CurveModel& Model() {
  static const Sm2CurveModel model;
  return model;
}

template <typename Limb>
void CheckWidth(const uint8_t* k, const uint8_t* s, const uint8_t* px, const uint8_t* py) {
  using C = vemo::sm2::ec::Curve<Limb>;
  uint8_t wx[32], wy[32], x[32], y[32];

  bool want = Model().Mul(k, nullptr, nullptr, wx, wy);
  VEMO_FUZZ_CHECK(C::MulBase(k, x, y) == want);
  VEMO_FUZZ_CHECK(std::memcmp(x, wx, 32) == 0 && std::memcmp(y, wy, 32) == 0);

  want = Model().Mul(k, px, py, wx, wy);
  VEMO_FUZZ_CHECK(C::MulPoint(k, px, py, x, y) == want);
  VEMO_FUZZ_CHECK(std::memcmp(x, wx, 32) == 0 && std::memcmp(y, wy, 32) == 0);

  want = Model().MulAdd(s, k, px, py, wx, wy);
  VEMO_FUZZ_CHECK(C::MulBaseAddVartime(s, k, px, py, x) == want);
  VEMO_FUZZ_CHECK(std::memcmp(x, wx, 32) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  vemo_fuzz::Bytes k = in.Fixed(32), s = in.Fixed(32), c = in.Fixed(32);
  BN_CTX* ctx = Model().ctx();
  const BIGNUM* n = Model().n.get();

  if (mode & 1) {  // k = n - small
    vemo::BnPtr v(BN_dup(n));
    VEMO_FUZZ_CHECK(v && BN_sub_word(v.get(), k[31]));
    Sm2CurveModel::ToBytes(v.get(), k.data());
  }
  // P = c G, or G itself; c = 0 mod n gives no point, so c = 1 then.
  uint8_t px[32], py[32];
  if ((mode & 2) || !Model().Mul(c.data(), nullptr, nullptr, px, py)) {
    std::memset(c.data(), 0, 32);
    c[31] = 1;
    VEMO_FUZZ_CHECK(Model().Mul(c.data(), nullptr, nullptr, px, py));
  }
  if (mode & 0x0C) {  // s = -+ k c mod n: s G = -+ k P
    vemo::BnPtr kc(BN_new()), kb = Model().Reduced(k.data()), cb = Model().Reduced(c.data());
    VEMO_FUZZ_CHECK(kc && BN_mod_mul(kc.get(), kb.get(), cb.get(), n, ctx));
    if (mode & 4) VEMO_FUZZ_CHECK(BN_mod_sub(kc.get(), n, kc.get(), n, ctx));
    VEMO_FUZZ_CHECK(BN_nnmod(kc.get(), kc.get(), n, ctx));
    Sm2CurveModel::ToBytes(kc.get(), s.data());
  }

  CheckWidth<uint32_t>(k.data(), s.data(), px, py);
#if defined(__SIZEOF_INT128__)
  CheckWidth<uint64_t>(k.data(), s.data(), px, py);
#endif

  // The entry points: the library's own limb width and instruction set.
  uint8_t wx[32], wy[32], x[32], y[32];
  bool want = Model().Mul(k.data(), px, py, wx, wy);
  VEMO_FUZZ_CHECK(vemo::sm2::ec::MulPoint(k.data(), px, py, x, y) == want);
  VEMO_FUZZ_CHECK(std::memcmp(x, wx, 32) == 0 && std::memcmp(y, wy, 32) == 0);
  want = Model().Mul(k.data(), nullptr, nullptr, wx, wy);
  VEMO_FUZZ_CHECK(vemo::sm2::ec::MulBase(k.data(), x, y) == want);
  VEMO_FUZZ_CHECK(std::memcmp(x, wx, 32) == 0);
  VEMO_FUZZ_CHECK(vemo::sm2::ec::IsValidPoint(px, py));
  return 0;
}
