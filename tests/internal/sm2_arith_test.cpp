// The SM2 field, scalar and point arithmetic, for both limb widths, against an
// independent big-number model (tests/support/sm2_curve_model.h): OpenSSL's
// BN and its generic prime-curve code over the parameters stated there.
// Values are the edges that break hand-written arithmetic (0, 1, m - 1, m,
// 2^256 - 1, infinity, P + P, P + (-P), k = n - 1, n, n + 1 ...) and a fixed
// pseudo-random set.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sm2/curve/curve.h"
#include "sm2/curve/scalar_mult.h"
#include "support/bytes.h"
#include "support/cpu_override.h"
#include "support/sm2_curve_model.h"

namespace {

namespace ec = vemo::sm2::ec;
using vemo::BnPtr;
using vemo_testing::Sm2CurveModel;
using B32 = std::array<uint8_t, 32>;

const Sm2CurveModel& Model() {
  static const Sm2CurveModel model;
  return model;
}

std::string Hex(const B32& a) { return vemo_testing::ToHex(a.data(), a.size()); }

B32 FromBn(const BIGNUM* a) {
  B32 r{};
  Sm2CurveModel::ToBytes(a, r.data());
  return r;
}
BnPtr ToBn(const B32& a) { return Sm2CurveModel::FromBytes(a.data()); }

// a mod m, as bytes.
B32 Mod(const BIGNUM* a, const BIGNUM* m) {
  BnPtr r(BN_new());
  EXPECT_TRUE(BN_nnmod(r.get(), a, m, Model().ctx()));
  return FromBn(r.get());
}

// m + delta (delta may be negative), or 2^256 + delta for m = nullptr.
B32 Offset(const BIGNUM* m, long delta) {
  BnPtr r(BN_new());
  if (m != nullptr) {
    BN_copy(r.get(), m);
  } else {
    BN_set_bit(r.get(), 256);
  }
  BnPtr d(BN_new());
  BN_set_word(d.get(), static_cast<unsigned long>(delta < 0 ? -delta : delta));
  if (delta < 0) {
    BN_sub(r.get(), r.get(), d.get());
  } else {
    BN_add(r.get(), r.get(), d.get());
  }
  return FromBn(r.get());
}

B32 Small(unsigned long v) {
  B32 r{};
  for (int i = 31; i >= 0 && v != 0; --i, v >>= 8) r[i] = static_cast<uint8_t>(v);
  return r;
}

B32 Bit(int bit) {
  B32 r{};
  r[31 - bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
  return r;
}

std::vector<B32> Random(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<B32> out(count);
  for (auto& v : out)
    for (auto& b : v) b = static_cast<uint8_t>(rng());
  return out;
}

// 256-bit inputs around the modulus m, including ones that are not reduced.
std::vector<B32> EdgesAround(const BIGNUM* m) {
  std::vector<B32> v = {Small(0),     Small(1), Small(2), Offset(m, -1),       Offset(m, -2),      Offset(m, 0),
                        Offset(m, 1), Bit(255), Bit(128), Offset(nullptr, -1), Offset(nullptr, -2)};
  for (const B32& r : Random(6, 0x5eed0001)) v.push_back(r);
  return v;
}

bool Below(const B32& a, const BIGNUM* m) { return BN_cmp(ToBn(a).get(), m) < 0; }

// One way of doing the arithmetic: a limb width, and for the 64-bit limbs on
// x86-64 the instruction set (plain, or mulx/adcx/adox).
template <typename L, ec::Isa Set>
struct Flavor {
  using Limb = L;
  static constexpr ec::Isa kIsa = Set;
};

template <typename T>
class Sm2Arith : public testing::Test {
 protected:
  void SetUp() override {
    if (T::kIsa != ec::Isa::kAdx || ec::DetectIsa() == ec::Isa::kAdx) return;
    GTEST_SKIP() << "this processor has no BMI2/ADX (mulx, adcx, adox)";
  }
};
struct FlavorNames {
  template <typename T>
  static std::string GetName(int) {
    if (sizeof(typename T::Limb) == 4) return "Limb32";
    return T::kIsa == ec::Isa::kAdx ? "Limb64Adx" : "Limb64";
  }
};
#if defined(__SIZEOF_INT128__)
using Flavors =
    testing::Types<Flavor<uint32_t, ec::Isa::kBase>, Flavor<uint64_t, ec::Isa::kBase>, Flavor<uint64_t, ec::Isa::kAdx>>;
#else
using Flavors = testing::Types<Flavor<uint32_t, ec::Isa::kBase>>;
#endif
TYPED_TEST_SUITE(Sm2Arith, Flavors, FlavorNames);

// ---- The test's own parameters --------------------------------------------------

// The model's parameters are the curve OpenSSL knows as SM2, where it has it.
TEST(Sm2ArithModel, ParametersMatchOpenSslCurve) {
  vemo_testing::EcGroupPtr named(EC_GROUP_new_by_curve_name(NID_sm2));
  if (!named) GTEST_SKIP() << "this OpenSSL was built without the SM2 curve";
  BnPtr p(BN_new()), a(BN_new()), b(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve(named.get(), p.get(), a.get(), b.get(), nullptr));
  EXPECT_EQ(BN_cmp(p.get(), Model().p.get()), 0);
  EXPECT_EQ(BN_cmp(EC_GROUP_get0_order(named.get()), Model().n.get()), 0);
  EXPECT_EQ(EC_GROUP_cmp(named.get(), Model().group(), Model().ctx()), 0);
}

// ---- Montgomery arithmetic mod p and mod n --------------------------------------

template <typename Limb, typename M, ec::Isa I>
void CheckMontgomery(const BIGNUM* m) {
  using Mo = ec::Mont<Limb, M, I>;
  using U = ec::U256<Limb>;
  BN_CTX* ctx = Model().ctx();
  auto u = [](const B32& a) { return ec::FromBytes<Limb>(a.data()); };
  auto bytes = [](const U& a) {
    B32 r{};
    ec::ToBytes(a, r.data());
    return r;
  };
  BnPtr r_mod(BN_new()), r_inv(BN_new()), t(BN_new());
  BN_set_bit(t.get(), 256);
  ASSERT_TRUE(BN_nnmod(r_mod.get(), t.get(), m, ctx));  // R = 2^256 mod m
  ASSERT_NE(BN_mod_inverse(r_inv.get(), r_mod.get(), m, ctx), nullptr);

  const std::vector<B32> values = EdgesAround(m);
  for (const B32& a : values) {
    SCOPED_TRACE("a = " + Hex(a));
    const BnPtr ba = ToBn(a);
    // Any 256-bit input: reduction, the range test, and a R mod m.
    EXPECT_EQ(Hex(bytes(Mo::ReduceOnce(u(a)))), Hex(Mod(ba.get(), m)));
    EXPECT_EQ(Mo::CtLessThanM(u(a)) != 0, Below(a, m));
    ASSERT_TRUE(BN_mod_mul(t.get(), ba.get(), r_mod.get(), m, ctx));
    EXPECT_EQ(Hex(bytes(Mo::ToMont(u(a)))), Hex(FromBn(t.get())));
    if (!Below(a, m)) continue;
    // Reduced inputs.
    ASSERT_TRUE(BN_mod_sub(t.get(), m, ba.get(), m, ctx));
    BN_nnmod(t.get(), t.get(), m, ctx);
    EXPECT_EQ(Hex(bytes(Mo::Neg(u(a)))), Hex(FromBn(t.get()))) << "neg";
    // The small multiples: 2a, 4a, 8a and 3a.
    for (const int k : {2, 3, 4, 8}) {
      ASSERT_NE(BN_copy(t.get(), ba.get()), nullptr);
      ASSERT_TRUE(BN_mul_word(t.get(), static_cast<BN_ULONG>(k)));
      ASSERT_TRUE(BN_nnmod(t.get(), t.get(), m, ctx));
      const U got = k == 2   ? Mo::template Shl<1>(u(a))
                    : k == 3 ? Mo::Mul3(u(a))
                    : k == 4 ? Mo::template Shl<2>(u(a))
                             : Mo::template Shl<3>(u(a));
      EXPECT_EQ(Hex(bytes(got)), Hex(FromBn(t.get()))) << k << " a";
    }
    // a / 2 (the doubling halves), odd and even a alike.
    ASSERT_TRUE(BN_set_word(t.get(), 2));
    ASSERT_NE(BN_mod_inverse(t.get(), t.get(), m, ctx), nullptr);
    ASSERT_TRUE(BN_mod_mul(t.get(), t.get(), ba.get(), m, ctx));
    EXPECT_EQ(Hex(bytes(Mo::Half(u(a)))), Hex(FromBn(t.get()))) << "a / 2";
    ASSERT_TRUE(BN_mod_mul(t.get(), ba.get(), r_inv.get(), m, ctx));
    EXPECT_EQ(Hex(bytes(Mo::FromMont(u(a)))), Hex(FromBn(t.get()))) << "a / R";
    // a^-1 on Montgomery forms: (aR)^-1 R^2 = a^-1 R; both ways of inverting.
    const U inv = Mo::FromMont(Mo::Inv(Mo::ToMont(u(a))));
    const U inv_fermat = Mo::FromMont(Mo::InvFermat(Mo::ToMont(u(a))));
    if (BN_is_zero(ba.get())) {
      EXPECT_EQ(Hex(bytes(inv)), Hex(Small(0))) << "0^-1";
    } else {
      ASSERT_NE(BN_mod_inverse(t.get(), ba.get(), m, ctx), nullptr);
      EXPECT_EQ(Hex(bytes(inv)), Hex(FromBn(t.get()))) << "inverse";
    }
    EXPECT_EQ(Hex(bytes(inv_fermat)), Hex(bytes(inv))) << "inverse by Fermat";
    for (const B32& b : values) {
      if (!Below(b, m)) continue;
      SCOPED_TRACE("b = " + Hex(b));
      const BnPtr bb = ToBn(b);
      ASSERT_TRUE(BN_mod_add(t.get(), ba.get(), bb.get(), m, ctx));
      EXPECT_EQ(Hex(bytes(Mo::Add(u(a), u(b)))), Hex(FromBn(t.get()))) << "add";
      EXPECT_EQ(Hex(bytes(Mo::AddPortable(u(a), u(b)))), Hex(FromBn(t.get()))) << "portable add";
      ASSERT_TRUE(BN_mod_sub(t.get(), ba.get(), bb.get(), m, ctx));
      EXPECT_EQ(Hex(bytes(Mo::Sub(u(a), u(b)))), Hex(FromBn(t.get()))) << "sub";
      EXPECT_EQ(Hex(bytes(Mo::SubPortable(u(a), u(b)))), Hex(FromBn(t.get()))) << "portable sub";
      // Mul(a, b) = a b R^-1 mod m.
      ASSERT_TRUE(BN_mod_mul(t.get(), ba.get(), bb.get(), m, ctx));
      ASSERT_TRUE(BN_mod_mul(t.get(), t.get(), r_inv.get(), m, ctx));
      EXPECT_EQ(Hex(bytes(Mo::Mul(u(a), u(b)))), Hex(FromBn(t.get()))) << "montgomery product";
      EXPECT_EQ(Hex(bytes(Mo::MulPortable(u(a), u(b)))), Hex(FromBn(t.get()))) << "portable product";
    }
    ASSERT_TRUE(BN_mod_mul(t.get(), ba.get(), ba.get(), m, ctx));
    ASSERT_TRUE(BN_mod_mul(t.get(), t.get(), r_inv.get(), m, ctx));
    EXPECT_EQ(Hex(bytes(Mo::Sqr(u(a)))), Hex(FromBn(t.get()))) << "square";
    EXPECT_EQ(Hex(bytes(Mo::SqrPortable(u(a)))), Hex(FromBn(t.get()))) << "portable square";
  }
}

// Inversion on many values, some with long runs of equal bits, whose
// divsteps take other paths.
template <typename Limb, typename M, ec::Isa I>
void CheckInverseMany(const BIGNUM* m) {
  using Mo = ec::Mont<Limb, M, I>;
  std::vector<B32> values = Random(300, 0x5eed0008);
  for (size_t i = 0; i < 40; ++i) {
    B32 v{};
    for (size_t j = 0; j < 32; ++j) v[j] = static_cast<uint8_t>((j * 7 + i) % 11 < 5 ? 0xFF : 0x00);
    values.push_back(v);
    values.push_back(Offset(m, -static_cast<long>(i + 1)));
    values.push_back(Small(i + 1));
  }
  BnPtr t(BN_new());
  for (const B32& a : values) {
    const BnPtr ba = ToBn(a);
    if (BN_cmp(ba.get(), m) >= 0 || BN_is_zero(ba.get())) continue;
    B32 got{};
    ec::ToBytes(Mo::FromMont(Mo::Inv(Mo::ToMont(ec::FromBytes<Limb>(a.data())))), got.data());
    ASSERT_NE(BN_mod_inverse(t.get(), ba.get(), m, Model().ctx()), nullptr);
    EXPECT_EQ(Hex(got), Hex(FromBn(t.get()))) << Hex(a);
    // The variable-time divsteps for public values, on the plain number,
    // without falling back to the constant-time code.
    uint64_t words[4] = {}, plain[4] = {};
    ec::ToWords64(ec::FromBytes<Limb>(a.data()), words);
    EXPECT_TRUE(ec::safegcd::InverterVartime<Limb>::Inverse(words, Mo::kSafegcd, plain)) << Hex(a);
    ec::ToBytes(ec::FromWords64<Limb>(plain), got.data());
    EXPECT_EQ(Hex(got), Hex(FromBn(t.get()))) << "variable time, " << Hex(a);
  }
  uint64_t zero[4] = {}, out[4] = {1, 1, 1, 1};
  EXPECT_TRUE(ec::safegcd::InverterVartime<Limb>::Inverse(zero, Mo::kSafegcd, out));
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0u) << "variable time, 0";
}

// Products and squares of values whose limbs are the ones that make carries
// run far (0, 1, 2^32 - 1, 2^63, 2^64 - 2^32, 2^64 - 1 and p's top limb),
// in every arrangement of four: random inputs almost never carry through a
// whole limb, these do at every step. Squares and the small multiples take
// every value below m; products, sums and differences pair each value with
// another from the same set.
template <typename Limb, typename M, ec::Isa I>
void CheckCarryLimbs(const BIGNUM* m) {
  using Mo = ec::Mont<Limb, M, I>;
  const uint64_t kLimbs[] = {
      0, 1, 0xFFFFFFFFu, 0x8000000000000000u, 0xFFFFFFFF00000000u, ~uint64_t{0}, 0xFFFFFFFEFFFFFFFFu};
  constexpr size_t kCount = sizeof kLimbs / sizeof kLimbs[0];
  std::vector<B32> values;
  for (size_t i = 0; i < kCount * kCount * kCount * kCount; ++i) {
    uint64_t w[4] = {kLimbs[i % kCount], kLimbs[i / kCount % kCount], kLimbs[i / kCount / kCount % kCount],
                     kLimbs[i / kCount / kCount / kCount]};
    B32 v{};
    ec::ToBytes(ec::FromWords64<Limb>(w), v.data());
    if (Below(v, m)) values.push_back(v);
  }
  BnPtr r_mod(BN_new()), r_inv(BN_new()), t(BN_new());
  BN_CTX* ctx = Model().ctx();
  BN_set_bit(t.get(), 256);
  ASSERT_TRUE(BN_nnmod(r_mod.get(), t.get(), m, ctx));
  ASSERT_NE(BN_mod_inverse(r_inv.get(), r_mod.get(), m, ctx), nullptr);
  auto bytes = [](const typename Mo::U& a) {
    B32 r{};
    ec::ToBytes(a, r.data());
    return r;
  };
  for (size_t i = 0; i < values.size(); ++i) {
    const B32& a = values[i];
    const B32& b = values[(i * 2654435761u) % values.size()];
    const BnPtr ba = ToBn(a), bb = ToBn(b);
    const auto ua = ec::FromBytes<Limb>(a.data()), ub = ec::FromBytes<Limb>(b.data());
    ASSERT_TRUE(BN_mod_mul(t.get(), ba.get(), ba.get(), m, ctx));
    ASSERT_TRUE(BN_mod_mul(t.get(), t.get(), r_inv.get(), m, ctx));
    ASSERT_EQ(Hex(bytes(Mo::Sqr(ua))), Hex(FromBn(t.get()))) << "square of " << Hex(a);
    ASSERT_TRUE(BN_mod_mul(t.get(), ba.get(), bb.get(), m, ctx));
    ASSERT_TRUE(BN_mod_mul(t.get(), t.get(), r_inv.get(), m, ctx));
    ASSERT_EQ(Hex(bytes(Mo::Mul(ua, ub))), Hex(FromBn(t.get()))) << Hex(a) << " times " << Hex(b);
    // The additive steps on the same values.
    ASSERT_TRUE(BN_mod_add(t.get(), ba.get(), bb.get(), m, ctx));
    ASSERT_EQ(Hex(bytes(Mo::Add(ua, ub))), Hex(FromBn(t.get()))) << Hex(a) << " plus " << Hex(b);
    ASSERT_TRUE(BN_mod_sub(t.get(), ba.get(), bb.get(), m, ctx));
    ASSERT_EQ(Hex(bytes(Mo::Sub(ua, ub))), Hex(FromBn(t.get()))) << Hex(a) << " minus " << Hex(b);
    for (const int k : {2, 3, 4, 8}) {
      ASSERT_NE(BN_copy(t.get(), ba.get()), nullptr);
      ASSERT_TRUE(BN_mul_word(t.get(), static_cast<BN_ULONG>(k)));
      ASSERT_TRUE(BN_nnmod(t.get(), t.get(), m, ctx));
      const auto got = k == 2   ? Mo::template Shl<1>(ua)
                       : k == 3 ? Mo::Mul3(ua)
                       : k == 4 ? Mo::template Shl<2>(ua)
                                : Mo::template Shl<3>(ua);
      ASSERT_EQ(Hex(bytes(got)), Hex(FromBn(t.get()))) << k << " times " << Hex(a);
    }
    ASSERT_TRUE(BN_set_word(t.get(), 2));
    ASSERT_NE(BN_mod_inverse(t.get(), t.get(), m, ctx), nullptr);
    ASSERT_TRUE(BN_mod_mul(t.get(), t.get(), ba.get(), m, ctx));
    ASSERT_EQ(Hex(bytes(Mo::Half(ua))), Hex(FromBn(t.get()))) << "half of " << Hex(a);
  }
}

TYPED_TEST(Sm2Arith, FieldModP) {
  CheckMontgomery<typename TypeParam::Limb, ec::PrimeP, TypeParam::kIsa>(Model().p.get());
  CheckInverseMany<typename TypeParam::Limb, ec::PrimeP, TypeParam::kIsa>(Model().p.get());
  CheckCarryLimbs<typename TypeParam::Limb, ec::PrimeP, TypeParam::kIsa>(Model().p.get());
}
TYPED_TEST(Sm2Arith, FieldModN) {
  CheckMontgomery<typename TypeParam::Limb, ec::OrderN, TypeParam::kIsa>(Model().n.get());
  CheckInverseMany<typename TypeParam::Limb, ec::OrderN, TypeParam::kIsa>(Model().n.get());
  CheckCarryLimbs<typename TypeParam::Limb, ec::OrderN, TypeParam::kIsa>(Model().n.get());
}

// One batch of the constant-time inverse's divsteps against the textbook
// divstep taken one at a time with branches: the same zeta and the same
// matrix (2^kB times the transition). The inputs include those that drive
// the matrix entries to their bounds within a batch (g = 0 only halves,
// g = -1 with f = 1, all ones, single bits) and zeta near its extremes.
template <typename Limb>
void CheckDivstepBatches() {
  using I = ec::safegcd::Inverter<Limb>;
  using W = typename I::W;
  using S = typename I::S;
  constexpr int kSteps = I::L::kSteps;
  const W ones = static_cast<W>(~W{0});
  std::vector<std::pair<W, W>> fg = {{1, 0}, {1, ones}, {ones, 1}, {ones, ones}, {1, 1}, {ones, 0}};
  for (int k = 0; k < 8 * static_cast<int>(sizeof(W)); k += 7) {
    fg.emplace_back(1, static_cast<W>(W{1} << k));
    fg.emplace_back(static_cast<W>((W{1} << k) | 1), ones);
  }
  std::mt19937_64 rng(0x5eed0010);
  for (int i = 0; i < 3000; ++i) fg.emplace_back(static_cast<W>(rng() | 1), static_cast<W>(rng()));
  const int64_t zetas[] = {-1, 0, 1, -2, -kSteps, kSteps, -kSteps - 1, -700, 700, -591, 591};
  for (size_t i = 0; i < fg.size(); ++i) {
    for (const int64_t z0 : zetas) {
      const S zeta0 = static_cast<S>(i < 20 ? z0 : z0 + static_cast<int64_t>(rng() % 9) - 4);
      S zeta = zeta0;
      W f = fg[i].first, g = fg[i].second;
      int64_t u = 1, v = 0, q = 0, r = 1;
      for (int step = 0; step < kSteps; ++step) {
        if (zeta < 0 && (g & 1) != 0) {
          zeta = static_cast<S>(-zeta - 2);
          const W old_f = f;
          f = g;
          g = static_cast<W>(static_cast<W>(g - old_f) >> 1);
          const int64_t u0 = u, v0 = v;
          u = 2 * q;
          v = 2 * r;
          q -= u0;
          r -= v0;
        } else {
          zeta = static_cast<S>(zeta - 1);
          if ((g & 1) != 0) {
            g = static_cast<W>(static_cast<W>(g + f) >> 1);
            q += u;
            r += v;
          } else {
            g = static_cast<W>(g >> 1);
          }
          u *= 2;
          v *= 2;
        }
      }
      typename I::Matrix t{};
      const S got = I::Divsteps(zeta0, fg[i].first, fg[i].second, &t);
      const int64_t scale = int64_t{1} << (I::kB - kSteps);
      SCOPED_TRACE(testing::Message() << "f = " << fg[i].first << ", g = " << fg[i].second << ", zeta = " << zeta0);
      ASSERT_EQ(got, zeta);
      ASSERT_EQ(static_cast<int64_t>(t.u), u * scale);
      ASSERT_EQ(static_cast<int64_t>(t.v), v * scale);
      ASSERT_EQ(static_cast<int64_t>(t.q), q * scale);
      ASSERT_EQ(static_cast<int64_t>(t.r), r * scale);
    }
  }
}

TEST(Sm2ArithInverse, DivstepBatchesMatchTextbook) {
  CheckDivstepBatches<uint32_t>();
#if defined(__SIZEOF_INT128__)
  CheckDivstepBatches<uint64_t>();
#endif
}

#if defined(__SIZEOF_INT128__)
// The two limb widths give the same bytes for the same operations.
TEST(Sm2ArithLimbs, WidthsAgree) {
  using F32 = ec::Fp<uint32_t>;
  using F64 = ec::Fp<uint64_t>;
  const std::vector<B32> values = Random(64, 0x5eed0002);
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    B32 r32{}, r64{};
    ec::ToBytes(F32::FromMont(F32::Mul(F32::ToMont(ec::FromBytes<uint32_t>(values[i].data())),
                                       F32::Inv(F32::ToMont(ec::FromBytes<uint32_t>(values[i + 1].data()))))),
                r32.data());
    ec::ToBytes(F64::FromMont(F64::Mul(F64::ToMont(ec::FromBytes<uint64_t>(values[i].data())),
                                       F64::Inv(F64::ToMont(ec::FromBytes<uint64_t>(values[i + 1].data()))))),
                r64.data());
    EXPECT_EQ(Hex(r32), Hex(r64));
    uint8_t x32[32], y32[32], x64[32], y64[32];
    EXPECT_EQ(ec::Curve<uint32_t>::MulBase(values[i].data(), x32, y32),
              ec::Curve<uint64_t>::MulBase(values[i].data(), x64, y64));
    EXPECT_EQ(0, std::memcmp(x32, x64, 32));
    EXPECT_EQ(0, std::memcmp(y32, y64, 32));
  }
}
#endif

// ---- Scalars mod n through the byte interface ------------------------------------

TYPED_TEST(Sm2Arith, ScalarsModN) {
  using C = ec::Curve<typename TypeParam::Limb, TypeParam::kIsa>;
  const BIGNUM* n = Model().n.get();
  BN_CTX* ctx = Model().ctx();
  const std::vector<B32> values = EdgesAround(n);
  BnPtr t(BN_new()), n_minus_1(BN_dup(n));
  BN_sub_word(n_minus_1.get(), 1);
  for (const B32& a : values) {
    SCOPED_TRACE("a = " + Hex(a));
    const BnPtr ba = ToBn(a);
    B32 out{};
    C::ScalarReduce(a.data(), out.data());
    EXPECT_EQ(Hex(out), Hex(Mod(ba.get(), n)));
    EXPECT_EQ(C::ScalarIsZero(a.data()), BN_is_zero(Model().Reduced(a.data()).get()) == 1);
    EXPECT_EQ(C::ScalarInSignRange(a.data()), !BN_is_zero(ba.get()) && BN_cmp(ba.get(), n_minus_1.get()) < 0);
    C::ScalarInv(a.data(), out.data());
    const BnPtr ar = Model().Reduced(a.data());
    if (BN_is_zero(ar.get())) {
      EXPECT_EQ(Hex(out), Hex(Small(0)));
    } else {
      ASSERT_NE(BN_mod_inverse(t.get(), ar.get(), n, ctx), nullptr);
      EXPECT_EQ(Hex(out), Hex(FromBn(t.get())));
    }
    for (const B32& b : values) {
      SCOPED_TRACE("b = " + Hex(b));
      const BnPtr bb = ToBn(b);
      C::ScalarAdd(a.data(), b.data(), out.data());
      ASSERT_TRUE(BN_mod_add(t.get(), ba.get(), bb.get(), n, ctx));
      EXPECT_EQ(Hex(out), Hex(FromBn(t.get()))) << "add";
      C::ScalarSub(a.data(), b.data(), out.data());
      ASSERT_TRUE(BN_mod_sub(t.get(), ba.get(), bb.get(), n, ctx));
      EXPECT_EQ(Hex(out), Hex(FromBn(t.get()))) << "sub";
      C::ScalarMul(a.data(), b.data(), out.data());
      ASSERT_TRUE(BN_mod_mul(t.get(), ba.get(), bb.get(), n, ctx));
      EXPECT_EQ(Hex(out), Hex(FromBn(t.get()))) << "mul";
    }
  }
  // Output over an input.
  B32 a = Offset(nullptr, -1), b = Small(5);
  C::ScalarMul(a.data(), b.data(), a.data());
  ASSERT_TRUE(BN_mod_mul(t.get(), ToBn(Offset(nullptr, -1)).get(), ToBn(b).get(), n, ctx));
  EXPECT_EQ(Hex(a), Hex(FromBn(t.get())));
}

// ---- Point formulas -----------------------------------------------------------------

struct AffineBytes {
  B32 x, y;
  bool infinity;
};

AffineBytes ModelMulBase(const B32& k) {
  AffineBytes r{};
  r.infinity = !Model().Mul(k.data(), nullptr, nullptr, r.x.data(), r.y.data());
  return r;
}

// The Jacobian form of an affine point with a chosen Z (X = x Z^2, Y = y Z^3).
template <typename Limb, ec::Isa I>
ec::Jacobian<Limb> Lift(const AffineBytes& a, const B32& z_plain) {
  using F = ec::Fp<Limb, I>;
  using P = ec::Point<Limb, I>;
  if (a.infinity) return P::Infinity();
  const auto z = F::ToMont(ec::FromBytes<Limb>(z_plain.data()));
  const auto z2 = F::Sqr(z);
  return {F::Mul(F::ToMont(ec::FromBytes<Limb>(a.x.data())), z2),
          F::Mul(F::ToMont(ec::FromBytes<Limb>(a.y.data())), F::Mul(z, z2)), z};
}

template <typename Limb, ec::Isa I>
AffineBytes Lower(const ec::Jacobian<Limb>& j) {
  using F = ec::Fp<Limb, I>;
  using P = ec::Point<Limb, I>;
  AffineBytes r{};
  r.infinity = P::IsInfinity(j) != 0;
  const auto a = P::ToAffine(j);
  ec::ToBytes(F::FromMont(a.x), r.x.data());
  ec::ToBytes(F::FromMont(a.y), r.y.data());
  return r;
}

void ExpectSame(const AffineBytes& got, const AffineBytes& want) {
  EXPECT_EQ(got.infinity, want.infinity);
  if (!want.infinity) {
    EXPECT_EQ(Hex(got.x), Hex(want.x));
    EXPECT_EQ(Hex(got.y), Hex(want.y));
  }
}

TYPED_TEST(Sm2Arith, PointAdditionCases) {
  using Limb = typename TypeParam::Limb;
  constexpr ec::Isa I = TypeParam::kIsa;
  using P = ec::Point<Limb, I>;
  using F = ec::Fp<Limb, I>;
  const B32 n_minus_1 = Offset(Model().n.get(), -1);
  const std::vector<B32> rnd = Random(3, 0x5eed0003);
  // k1 G + k2 G for: P + Q, P + P, P + (-P), infinity on either side or both.
  struct Case {
    const char* name;
    B32 k1, k2;
  } cases[] = {
      {"P + Q", rnd[0], rnd[1]},         {"P + P", rnd[0], rnd[0]},      {"G + G", Small(1), Small(1)},
      {"P + (-P)", Small(1), n_minus_1}, {"inf + P", Small(0), rnd[2]},  {"P + inf", rnd[2], Small(0)},
      {"inf + inf", Small(0), Small(0)}, {"G + 2G", Small(1), Small(2)},
  };
  const B32 z1 = rnd[1], z2 = Small(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AffineBytes a = ModelMulBase(c.k1), b = ModelMulBase(c.k2);
    AffineBytes want{};
    want.infinity = !Model().Add(a.infinity ? nullptr : a.x.data(), a.y.data(), b.infinity ? nullptr : b.x.data(),
                                 b.y.data(), want.x.data(), want.y.data());
    ExpectSame(Lower<Limb, I>(P::AddComplete(Lift<Limb, I>(a, z1), Lift<Limb, I>(b, z2))), want);
    // Mixed: b affine, or the mask for infinity.
    const ec::Affine<Limb> q{F::ToMont(ec::FromBytes<Limb>(b.x.data())), F::ToMont(ec::FromBytes<Limb>(b.y.data()))};
    const Limb q_inf = b.infinity ? static_cast<Limb>(~Limb{0}) : 0;
    ExpectSame(Lower<Limb, I>(P::MixedAddComplete(Lift<Limb, I>(a, z1), q, q_inf)), want);
    ExpectSame(Lower<Limb, I>(P::AddVartime(Lift<Limb, I>(a, z1), Lift<Limb, I>(b, z2))), want);
    if (!b.infinity) ExpectSame(Lower<Limb, I>(P::MixedAddVartime(Lift<Limb, I>(a, z1), q)), want);
    // Doubling of the first operand.
    AffineBytes twice{};
    twice.infinity = !Model().Add(a.infinity ? nullptr : a.x.data(), a.y.data(), a.infinity ? nullptr : a.x.data(),
                                  a.y.data(), twice.x.data(), twice.y.data());
    ExpectSame(Lower<Limb, I>(P::Double(Lift<Limb, I>(a, z1))), twice);
  }
  // An all-zero Jacobian triple is infinity, and doubling keeps it there.
  EXPECT_NE(P::IsInfinity(P::Double(ec::Jacobian<Limb>{})), 0u);
}

// ---- Scalar multiplication -------------------------------------------------------------

// Scalars: small ones, the ends of the range, values >= n, the one for
// which k P meets P + P in its last addition (k = n - 6), single high bits,
// and pseudo-random ones.
std::vector<B32> Scalars() {
  const BIGNUM* n = Model().n.get();
  std::vector<B32> v = {Small(0),      Small(1),     Small(2),     Small(3),      Small(15),           Small(16),
                        Small(17),     Small(31),    Small(32),    Small(33),     Offset(n, -1),       Offset(n, -2),
                        Offset(n, -6), Offset(n, 0), Offset(n, 1), Offset(n, 2),  Offset(nullptr, -1), Bit(255),
                        Bit(254),      Bit(5 * 51),  Bit(250),     Small(0x10000)};
  for (const B32& r : Random(12, 0x5eed0004)) v.push_back(r);
  return v;
}

TYPED_TEST(Sm2Arith, MulBase) {
  using C = ec::Curve<typename TypeParam::Limb, TypeParam::kIsa>;
  for (const B32& k : Scalars()) {
    SCOPED_TRACE("k = " + Hex(k));
    AffineBytes want = ModelMulBase(k), got{};
    memset(got.x.data(), 0xAA, 32);
    memset(got.y.data(), 0xAA, 32);
    got.infinity = !C::MulBase(k.data(), got.x.data(), got.y.data());
    ExpectSame(got, want);
    if (want.infinity) {  // zeroed outputs
      EXPECT_EQ(Hex(got.x), Hex(Small(0)));
      EXPECT_EQ(Hex(got.y), Hex(Small(0)));
    }
  }
}

TYPED_TEST(Sm2Arith, MulPoint) {
  using C = ec::Curve<typename TypeParam::Limb, TypeParam::kIsa>;
  const std::vector<B32> points = {Small(1), Random(1, 0x5eed0005)[0], Offset(Model().n.get(), -1)};
  for (const B32& c : points) {
    const AffineBytes pt = ModelMulBase(c);
    for (const B32& k : Scalars()) {
      SCOPED_TRACE("P = " + Hex(c) + " G, k = " + Hex(k));
      AffineBytes want{}, got{};
      want.infinity = !Model().Mul(k.data(), pt.x.data(), pt.y.data(), want.x.data(), want.y.data());
      memset(got.x.data(), 0xAA, 32);
      got.infinity = !C::MulPoint(k.data(), pt.x.data(), pt.y.data(), got.x.data(), got.y.data());
      ExpectSame(got, want);
      if (want.infinity) {
        EXPECT_EQ(Hex(got.x), Hex(Small(0)));
      }
    }
  }
}

// k P's table P, 3P .. 31P, made affine from co-Z sums and one inversion,
// against the model's multiples, for a few points.
TYPED_TEST(Sm2Arith, AffineOddTableOfP) {
  using Limb = typename TypeParam::Limb;
  using C = ec::Curve<Limb, TypeParam::kIsa>;
  using F = ec::Fp<Limb, TypeParam::kIsa>;
  for (const B32& c : {Small(1), Random(1, 0x5eed000e)[0], Offset(Model().n.get(), -1)}) {
    const AffineBytes pt = ModelMulBase(c);
    typename C::A table[ec::kWindowEntries];
    C::AffineOddTable({F::ToMont(ec::FromBytes<Limb>(pt.x.data())), F::ToMont(ec::FromBytes<Limb>(pt.y.data()))},
                      table);
    for (int j = 0; j < ec::kWindowEntries; ++j) {
      SCOPED_TRACE("P = " + Hex(c) + " G, entry " + std::to_string(j));
      AffineBytes want{}, got{};
      want.infinity = !Model().Mul(Small(static_cast<unsigned>(2 * j + 1)).data(), pt.x.data(), pt.y.data(),
                                   want.x.data(), want.y.data());
      ec::ToBytes(F::FromMont(table[j].x), got.x.data());
      ec::ToBytes(F::FromMont(table[j].y), got.y.data());
      ExpectSame(got, want);
    }
  }
}

// The table reads of k G and k P on every vector code this processor runs
// (SSE2 and AVX2 on x86-64 with 64-bit limbs; elsewhere only the portable
// scan exists): each index 0 .. 16 gives the same words as the portable
// scan, which is entry index - 1, or zeros for 0. Then k G and k P on each
// code against the model.
TYPED_TEST(Sm2Arith, TableReads) {
  using Limb = typename TypeParam::Limb;
  using C = ec::Curve<Limb, TypeParam::kIsa>;
  typename C::A table[ec::kWindowEntries];
  std::mt19937_64 rng(0x5eed000b);
  for (auto& e : table)
    for (auto* u : {&e.x, &e.y})
      for (auto& l : u->v) l = static_cast<Limb>(rng());
  auto words = [](const auto& v) {
    std::vector<Limb> w(sizeof(v) / sizeof(Limb));
    std::memcpy(w.data(), &v, sizeof(v));
    return w;
  };
  std::vector<std::pair<std::string, int>> codes = {{"automatic", 0}};
#if defined(VEMO_SM2_X64)
  codes.push_back({"SSE2", 1});
  if (vemo::cpu::Has(vemo::cpu::Feature::kAvx2)) codes.push_back({"AVX2", 2});
  vemo_testing::CpuRestore restore;
#endif
  const B32 k = Random(1, 0x5eed000c)[0];
  const AffineBytes pt = ModelMulBase(Random(1, 0x5eed000d)[0]);
  for (const auto& [name, code] : codes) {
    SCOPED_TRACE("table read by " + name);
#if defined(VEMO_SM2_X64)
    // SSE2: AVX2 hidden.
    vemo_testing::HideOnly(code == 1 ? std::initializer_list<vemo::cpu::Feature>{vemo::cpu::Feature::kAvx2}
                                     : std::initializer_list<vemo::cpu::Feature>{});
#endif
    for (uint32_t index = 0; index <= ec::kWindowEntries; ++index) {
      SCOPED_TRACE("index " + std::to_string(index));
      const auto want = words(C::LookupAffinePortable(table, index));
      ASSERT_EQ(words(C::LookupAffine(table, index)), want);
      ASSERT_EQ(want, index == 0 ? std::vector<Limb>(want.size()) : words(table[index - 1]));
      for (int window : {0, 1, 31, ec::kWindows - 1}) {
        const auto base = words(C::LookupBasePortable(window, index));
        ASSERT_EQ(words(C::LookupBase(window, index)), base) << "base table window " << window;
        if (index == 0) {
          ASSERT_EQ(base, std::vector<Limb>(base.size()));
        } else {  // the same bytes on a little-endian machine for either limb width
          ASSERT_EQ(std::memcmp(base.data(), ec::kBaseTable[window][index - 1], 64), 0) << "window " << window;
        }
      }
    }
    AffineBytes got{};
    got.infinity = !C::MulBase(k.data(), got.x.data(), got.y.data());
    ExpectSame(got, ModelMulBase(k));
    AffineBytes want{};
    want.infinity = !Model().Mul(k.data(), pt.x.data(), pt.y.data(), want.x.data(), want.y.data());
    got.infinity = !C::MulPoint(k.data(), pt.x.data(), pt.y.data(), got.x.data(), got.y.data());
    ExpectSame(got, want);
  }
}

TYPED_TEST(Sm2Arith, MulBaseAddVartime) {
  using C = ec::Curve<typename TypeParam::Limb, TypeParam::kIsa>;
  const BIGNUM* n = Model().n.get();
  BN_CTX* ctx = Model().ctx();
  const std::vector<B32> rnd = Random(6, 0x5eed0006);
  const B32 c = rnd[0];  // P = c G
  const AffineBytes pt = ModelMulBase(c);
  // s chosen so that s G = -t P (the sum is infinity) or s G = t P (the final
  // addition doubles): s = -+ t c mod n.
  const BnPtr tc(BN_new()), neg(BN_new());
  ASSERT_TRUE(BN_mod_mul(tc.get(), ToBn(rnd[1]).get(), ToBn(c).get(), n, ctx));
  ASSERT_TRUE(BN_mod_sub(neg.get(), n, tc.get(), n, ctx));
  struct Case {
    const char* name;
    B32 s, t;
  } cases[] = {
      {"random", rnd[2], rnd[3]},
      {"random, unreduced", Offset(nullptr, -1), Offset(n, 5)},
      {"s = 0", Small(0), rnd[4]},
      {"t = 0", rnd[5], Small(0)},
      {"s = t = 0", Small(0), Small(0)},
      {"s = n", Offset(n, 0), Small(1)},
      {"sum at infinity", FromBn(neg.get()), rnd[1]},
      {"sum doubles", FromBn(tc.get()), rnd[1]},
      {"s = 1, t = n - 1", Small(1), Offset(n, -1)},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    uint8_t want_x[32], want_y[32], got_x[32];
    const bool want = Model().MulAdd(cs.s.data(), cs.t.data(), pt.x.data(), pt.y.data(), want_x, want_y);
    memset(got_x, 0xAA, 32);
    EXPECT_EQ(C::MulBaseAddVartime(cs.s.data(), cs.t.data(), pt.x.data(), pt.y.data(), got_x), want);
    EXPECT_EQ(vemo_testing::ToHex(got_x, 32), vemo_testing::ToHex(want_x, 32));
  }
  // P = G itself: s G + t G.
  uint8_t want_x[32], want_y[32], got_x[32];
  const AffineBytes g = ModelMulBase(Small(1));
  ASSERT_TRUE(Model().MulAdd(rnd[2].data(), rnd[2].data(), g.x.data(), g.y.data(), want_x, want_y));
  ASSERT_TRUE(C::MulBaseAddVartime(rnd[2].data(), rnd[2].data(), g.x.data(), g.y.data(), got_x));
  EXPECT_EQ(vemo_testing::ToHex(got_x, 32), vemo_testing::ToHex(want_x, 32));
}

// With P = G or P = -G the NAF digits of s = t coincide, so inside the one
// loop that handles both the running sum meets +-(the entry being added):
// it doubles, or reaches infinity and goes on from there.
// The width-w NAF of scalars up to 2^256 - 1 (whose top digit then sits at
// bit 256), for the two widths verification uses: the digits add up to the
// scalar, each is 0 or odd and below 2^(w-1) in magnitude, and a non-zero
// digit is followed by w - 1 zeros.
template <typename Limb, ec::Isa I, int w>
void CheckWnaf(const B32& k) {
  using C = ec::Curve<Limb, I>;
  SCOPED_TRACE("w = " + std::to_string(w) + ", k = " + Hex(k));
  int16_t digits[ec::kNafDigits];
  const int len = C::template Wnaf<w>(ec::FromBytes<Limb>(k.data()), digits);
  BnPtr sum(BN_new()), term(BN_new());
  BN_zero(sum.get());
  int last = -1;
  for (int i = ec::kNafDigits - 1; i >= 0; --i) {
    const int d = digits[i];
    ASSERT_TRUE(BN_lshift1(sum.get(), sum.get()));
    if (d == 0) continue;
    if (last < 0) last = i;
    EXPECT_EQ(d & 1, 1) << "bit " << i;
    EXPECT_LT(d < 0 ? -d : d, 1 << (w - 1)) << "bit " << i;
    for (int j = 1; j < w && i + j < ec::kNafDigits; ++j) EXPECT_EQ(digits[i + j], 0) << "bit " << i + j;
    ASSERT_TRUE(BN_set_word(term.get(), static_cast<unsigned long>(d < 0 ? -d : d)));
    ASSERT_TRUE(d < 0 ? BN_sub(sum.get(), sum.get(), term.get()) : BN_add(sum.get(), sum.get(), term.get()));
  }
  EXPECT_EQ(len, last + 1);
  EXPECT_EQ(BN_cmp(sum.get(), ToBn(k).get()), 0);
}

TYPED_TEST(Sm2Arith, Wnaf) {
  B32 fives{}, tens{};
  fives.fill(0x55);
  tens.fill(0xAA);
  std::vector<B32> values = {Small(0), Small(1), Small(127), Small(128), Small(255), Offset(Model().n.get(), -1),
                             Bit(63),  Bit(64),  Bit(255),   fives,      tens,       Offset(nullptr, -1)};
  for (const B32& r : Random(8, 0x5eed0009)) values.push_back(r);
  for (const B32& k : values) {
    CheckWnaf<typename TypeParam::Limb, TypeParam::kIsa, ec::kPointNafWidth>(k);
    CheckWnaf<typename TypeParam::Limb, TypeParam::kIsa, ec::kBaseOddMultiplesWidth>(k);
  }
}

TYPED_TEST(Sm2Arith, MulBaseAddVartimeMeetsEntries) {
  using C = ec::Curve<typename TypeParam::Limb, TypeParam::kIsa>;
  const BIGNUM* n = Model().n.get();
  B32 mid = Bit(200), mid3 = Bit(200);  // 2^200 + 1, 2^200 + 3
  mid[31] |= 1;
  mid3[31] |= 3;
  const B32 r = Random(1, 0x5eed0008)[0];
  struct Case {
    const char* name;
    B32 c, s, t;  // P = c G
  } cases[] = {
      {"G + G at the last digit", Small(1), Small(1), Small(1)},
      {"doubling mid-way", Small(1), mid, mid},
      {"G - G at the last digit", Offset(n, -1), Small(1), Small(1)},
      {"infinity mid-way and at the end", Offset(n, -1), mid, mid},
      {"infinity mid-way, then 2G", Offset(n, -1), mid3, mid},
      {"random s = t, P = -G", Offset(n, -1), r, r},
      {"random s = t, P = G", Small(1), r, r},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const AffineBytes pt = ModelMulBase(cs.c);
    uint8_t want_x[32], want_y[32], got_x[32];
    const bool want = Model().MulAdd(cs.s.data(), cs.t.data(), pt.x.data(), pt.y.data(), want_x, want_y);
    memset(got_x, 0xAA, 32);
    EXPECT_EQ(C::MulBaseAddVartime(cs.s.data(), cs.t.data(), pt.x.data(), pt.y.data(), got_x), want);
    EXPECT_EQ(vemo_testing::ToHex(got_x, 32), vemo_testing::ToHex(want_x, 32));
  }
}

TYPED_TEST(Sm2Arith, IsValidPoint) {
  using C = ec::Curve<typename TypeParam::Limb, TypeParam::kIsa>;
  const BIGNUM* p = Model().p.get();
  BN_CTX* ctx = Model().ctx();
  // A point with a small x, found with the model: x + p (< 2^256) stands for
  // the same x mod p and must still be refused.
  BnPtr x(BN_new()), rhs(BN_new()), y(BN_new()), t(BN_new());
  const BnPtr a = Sm2CurveModel::Hex(Sm2CurveModel::kA), b = Sm2CurveModel::Hex(Sm2CurveModel::kB);
  BIGNUM* root = nullptr;
  for (unsigned long xi = 1; root == nullptr; ++xi) {
    BN_set_word(x.get(), xi);
    BN_mod_sqr(rhs.get(), x.get(), p, ctx);
    BN_mod_add(rhs.get(), rhs.get(), a.get(), p, ctx);
    BN_mod_mul(rhs.get(), rhs.get(), x.get(), p, ctx);
    BN_mod_add(rhs.get(), rhs.get(), b.get(), p, ctx);  // x^3 + a x + b
    root = BN_mod_sqrt(y.get(), rhs.get(), p, ctx);
    ERR_clear_error();
  }
  const B32 sx = FromBn(x.get()), sy = FromBn(y.get());
  BN_sub(t.get(), p, y.get());
  const B32 sy_neg = FromBn(t.get());
  BN_add(t.get(), x.get(), p);
  const B32 sx_plus_p = FromBn(t.get());
  const AffineBytes g = ModelMulBase(Small(1));
  B32 gy_plus_1 = g.y;
  gy_plus_1[31] ^= 1;
  const B32 ones = Offset(nullptr, -1);
  struct Case {
    const char* name;
    B32 x, y;
  } cases[] = {
      {"G", g.x, g.y},
      {"small x", sx, sy},
      {"small x, -y", sx, sy_neg},
      {"x + p", sx_plus_p, sy},
      {"off the curve", g.x, gy_plus_1},
      {"(0, 0)", Small(0), Small(0)},
      {"x = p", Offset(p, 0), g.y},
      {"y = p", g.x, Offset(p, 0)},
      {"2^256 - 1", ones, ones},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(C::IsValidPoint(c.x.data(), c.y.data()), Model().OnCurve(c.x.data(), c.y.data()));
  }
  EXPECT_TRUE(C::IsValidPoint(g.x.data(), g.y.data()));
  EXPECT_TRUE(C::IsValidPoint(sx.data(), sy.data()));
  EXPECT_FALSE(C::IsValidPoint(sx_plus_p.data(), sy.data()));
}

// ---- The precomputed table -------------------------------------------------------------

// The Montgomery form (x 2^256 mod p) of an affine coordinate, as the tables
// store it: four little-endian 64-bit words, computed with big numbers.
void MontWords(const BIGNUM* v, uint64_t out[4]) {
  const BIGNUM* p = Model().p.get();
  BN_CTX* ctx = Model().ctx();
  BnPtr t(BN_new());
  ASSERT_TRUE(BN_lshift(t.get(), v, 256));
  ASSERT_TRUE(BN_nnmod(t.get(), t.get(), p, ctx));
  uint8_t be[32];
  Sm2CurveModel::ToBytes(t.get(), be);
  for (int w = 0; w < 4; ++w) {
    out[w] = 0;
    for (int i = 0; i < 8; ++i) out[w] |= static_cast<uint64_t>(be[31 - 8 * w - i]) << (8 * i);
  }
}

// Compares a table entry (x then y words) with the model's point e.
void ExpectEntry(const uint64_t (&entry)[8], const EC_POINT* e, const std::string& where) {
  BnPtr x(BN_new()), y(BN_new());
  ASSERT_TRUE(EC_POINT_get_affine_coordinates(Model().group(), e, x.get(), y.get(), Model().ctx()));
  uint64_t wx[4], wy[4];
  MontWords(x.get(), wx);
  MontWords(y.get(), wy);
  for (int w = 0; w < 4; ++w) {
    ASSERT_EQ(entry[w], wx[w]) << where;
    ASSERT_EQ(entry[4 + w], wy[w]) << where;
  }
}

// Every entry (j + 1) 32^i G of the base table, recomputed with the model.
TEST(Sm2ArithTable, BaseTableFromModel) {
  const EC_GROUP* group = Model().group();
  BN_CTX* ctx = Model().ctx();
  vemo_testing::EcPointPtr base(EC_POINT_dup(EC_GROUP_get0_generator(group), group));
  vemo_testing::EcPointPtr e(EC_POINT_new(group));
  for (int i = 0; i < ec::kBaseTableWindows; ++i) {
    ASSERT_TRUE(EC_POINT_copy(e.get(), base.get()));
    for (int j = 0; j < 16; ++j) {
      ExpectEntry(ec::kBaseTable[i][j], e.get(), "window " + std::to_string(i) + " entry " + std::to_string(j));
      ASSERT_TRUE(EC_POINT_add(group, e.get(), e.get(), base.get(), ctx));
    }
    for (int b = 0; b < ec::kBaseTableWindowBits; ++b) ASSERT_TRUE(EC_POINT_dbl(group, base.get(), base.get(), ctx));
  }
}

// Every entry (2j + 1) G of the odd multiples, for all the digits the NAF
// width allows (up to 2^(w-1) - 1).
TEST(Sm2ArithTable, OddMultiplesFromModel) {
  const EC_GROUP* group = Model().group();
  BN_CTX* ctx = Model().ctx();
  constexpr size_t kEntries = sizeof(ec::kBaseOddMultiples) / sizeof(ec::kBaseOddMultiples[0]);
  ASSERT_EQ(kEntries, size_t{1} << (ec::kBaseOddMultiplesWidth - 2));
  BnPtr k(BN_new());
  vemo_testing::EcPointPtr e(EC_POINT_new(group));
  for (size_t j = 0; j < kEntries; ++j) {
    ASSERT_TRUE(BN_set_word(k.get(), 2 * j + 1));
    ASSERT_TRUE(EC_POINT_mul(group, e.get(), k.get(), nullptr, nullptr, ctx));
    ExpectEntry(ec::kBaseOddMultiples[j], e.get(), "entry " + std::to_string(j));
  }
}

// ---- The library's entry points ----------------------------------------------------------

// The functions the protocol code calls, over the library's limb width.
TEST(Sm2ArithEntryPoints, AgainstModel) {
  EXPECT_EQ(ec::LimbBits(), static_cast<int>(8 * sizeof(ec::DefaultLimb)));
  const std::vector<B32> rnd = Random(4, 0x5eed0007);
  const AffineBytes pt = ModelMulBase(rnd[0]);
  for (const B32& k : {rnd[1], Small(0), Offset(Model().n.get(), 0), Offset(nullptr, -1)}) {
    SCOPED_TRACE("k = " + Hex(k));
    AffineBytes want = ModelMulBase(k), got{};
    got.infinity = !ec::MulBase(k.data(), got.x.data(), got.y.data());
    ExpectSame(got, want);
    want.infinity = !Model().Mul(k.data(), pt.x.data(), pt.y.data(), want.x.data(), want.y.data());
    got.infinity = !ec::MulPoint(k.data(), pt.x.data(), pt.y.data(), got.x.data(), got.y.data());
    ExpectSame(got, want);
    uint8_t want_y[32];
    want.infinity = !Model().MulAdd(k.data(), rnd[2].data(), pt.x.data(), pt.y.data(), want.x.data(), want_y);
    got.infinity = !ec::MulBaseAddVartime(k.data(), rnd[2].data(), pt.x.data(), pt.y.data(), got.x.data());
    EXPECT_EQ(got.infinity, want.infinity);
    EXPECT_EQ(Hex(got.x), Hex(want.x));
  }
  EXPECT_TRUE(ec::IsValidPoint(pt.x.data(), pt.y.data()));
  B32 out{};
  ec::ScalarMul(rnd[1].data(), rnd[2].data(), out.data());
  BnPtr t(BN_new());
  ASSERT_TRUE(BN_mod_mul(t.get(), ToBn(rnd[1]).get(), ToBn(rnd[2]).get(), Model().n.get(), Model().ctx()));
  EXPECT_EQ(Hex(out), Hex(FromBn(t.get())));
}

}  // namespace
