// The SM2 curve arithmetic on its own, for both limb widths: a field
// multiplication, inversions, k*G, k*P and s*G + t*P. The library's limb
// width is paired with OpenSSL's point multiplication on the same curve
// (_Ours / _OpenSSL); the other width is reported as ..._Limb32 or _Limb64.
// The code is instantiated here from the same headers the library compiles.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "sm2/curve/scalar_mult.h"
#include "support/ossl_owners.h"
#include "support/sm2_curve_model.h"

namespace {

namespace ec = vemo::sm2::ec;

// Fixed pseudo-random scalars and a point P = c G.
struct Inputs {
  uint8_t k[32], s[32], t[32], px[32], py[32];
  Inputs() {
    for (int i = 0; i < 32; ++i) {
      k[i] = static_cast<uint8_t>(0x9d + 37 * i);
      s[i] = static_cast<uint8_t>(0x31 + 91 * i);
      t[i] = static_cast<uint8_t>(0x57 + 13 * i);
    }
    k[0] &= 0x7f;
    uint8_t c[32];
    for (int i = 0; i < 32; ++i) c[i] = static_cast<uint8_t>(0xc4 + 59 * i);
    c[0] &= 0x7f;
    ec::Curve<ec::DefaultLimb>::MulBase(c, px, py);
  }
};
const Inputs& In() {
  static const Inputs in;
  return in;
}

template <typename Limb, ec::Isa I = ec::Isa::kBase>
void FieldMul(benchmark::State& state) {
  using F = ec::Fp<Limb, I>;
  auto a = F::ToMont(ec::FromBytes<Limb>(In().k));
  const auto b = F::ToMont(ec::FromBytes<Limb>(In().s));
  for (auto _ : state) {
    a = F::Mul(a, b);
    benchmark::DoNotOptimize(a);
  }
}

template <typename Limb, ec::Isa I = ec::Isa::kBase>
void FieldSqr(benchmark::State& state) {
  using F = ec::Fp<Limb, I>;
  auto a = F::ToMont(ec::FromBytes<Limb>(In().k));
  for (auto _ : state) {
    a = F::Sqr(a);
    benchmark::DoNotOptimize(a);
  }
}

template <typename Limb, ec::Isa I = ec::Isa::kBase>
void FieldInv(benchmark::State& state) {
  using F = ec::Fp<Limb, I>;
  auto a = F::ToMont(ec::FromBytes<Limb>(In().k));
  for (auto _ : state) {
    a = F::Inv(a);
    benchmark::DoNotOptimize(a);
  }
}

// The variable-time inverse the tables of public points use.
template <typename Limb, ec::Isa I = ec::Isa::kBase>
void FieldInvPublic(benchmark::State& state) {
  using F = ec::Fp<Limb, I>;
  auto a = F::ToMont(ec::FromBytes<Limb>(In().k));
  for (auto _ : state) {
    a = ec::Curve<Limb, I>::InvPublic(a);
    benchmark::DoNotOptimize(a);
  }
}

template <typename Limb, ec::Isa I = ec::Isa::kBase>
void ScalarInv(benchmark::State& state) {
  uint8_t out[32];
  std::memcpy(out, In().k, 32);
  for (auto _ : state) {
    ec::Curve<Limb, I>::ScalarInv(out, out);
    benchmark::DoNotOptimize(out);
  }
}

template <typename Limb, ec::Isa I = ec::Isa::kBase>
void MulBase(benchmark::State& state) {
  uint8_t x[32], y[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ec::Curve<Limb, I>::MulBase(In().k, x, y));
    benchmark::DoNotOptimize(x);
  }
}

template <typename Limb, ec::Isa I = ec::Isa::kBase>
void MulPoint(benchmark::State& state) {
  uint8_t x[32], y[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ec::Curve<Limb, I>::MulPoint(In().k, In().px, In().py, x, y));
    benchmark::DoNotOptimize(x);
  }
}

template <typename Limb, ec::Isa I = ec::Isa::kBase>
void MulBaseAddVartime(benchmark::State& state) {
  uint8_t x[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ec::Curve<Limb, I>::MulBaseAddVartime(In().s, In().t, In().px, In().py, x));
    benchmark::DoNotOptimize(x);
  }
}

// One constant-time table read of k P (16 affine entries) and of k G (16
// affine entries of a base table window), by the portable limb masks and,
// on x86-64 with 64-bit limbs, by SSE2 and AVX2.
enum class Read { kPortable, kSse2, kAvx2, kAuto };

template <typename Limb, bool kPoint>
void TableRead(benchmark::State& state, Read how) {
  using C = ec::Curve<Limb>;
  typename C::A table[ec::kWindowEntries];
  C::AffineOddTable(
      typename C::A{C::F::ToMont(ec::FromBytes<Limb>(In().px)), C::F::ToMont(ec::FromBytes<Limb>(In().py))}, table);
#if defined(VEMO_SM2_X64)
  if (how == Read::kAvx2 && !vemo::cpu::Has(vemo::cpu::Feature::kAvx2)) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  if (how == Read::kSse2) vemo::cpu::OverrideForTesting(vemo::cpu::Feature::kAvx2, vemo::cpu::Override::kMasked);
#endif
  uint32_t index = 0;
  for (auto _ : state) {
    index = (index + 7) & 15;
    if constexpr (kPoint) {
      auto r = how == Read::kPortable ? C::LookupAffinePortable(table, index) : C::LookupAffine(table, index);
      benchmark::DoNotOptimize(r);
    } else {
      auto r = how == Read::kPortable ? C::LookupBasePortable(static_cast<int>(index), index)
                                      : C::LookupBase(static_cast<int>(index), index);
      benchmark::DoNotOptimize(r);
    }
  }
#if defined(VEMO_SM2_X64)
  vemo::cpu::ResetForTesting();
#endif
}

// OpenSSL on the same curve: its own SM2 group where it has one, else the
// generic curve built from the parameters.
struct OpenSslCurve {
  vemo_testing::EcGroupPtr named{EC_GROUP_new_by_curve_name(NID_sm2)};
  vemo_testing::Sm2CurveModel model;
  const EC_GROUP* group() const { return named ? named.get() : model.group(); }
};
const OpenSslCurve& Ossl() {
  static const OpenSslCurve c;
  return c;
}

// which: 0 = k G, 1 = k P, 2 = s G + t P; the affine x is read each time.
void OpenSslMul(benchmark::State& state, int which) {
  const EC_GROUP* group = Ossl().group();
  vemo_testing::BnCtxPtr ctx(BN_CTX_new());
  vemo::BnPtr k(BN_bin2bn(In().k, 32, nullptr)), s(BN_bin2bn(In().s, 32, nullptr)), t(BN_bin2bn(In().t, 32, nullptr)),
      px(BN_bin2bn(In().px, 32, nullptr)), py(BN_bin2bn(In().py, 32, nullptr)), x(BN_new());
  vemo_testing::EcPointPtr p(EC_POINT_new(group)), r(EC_POINT_new(group));
  if (!EC_POINT_set_affine_coordinates(group, p.get(), px.get(), py.get(), ctx.get())) {
    state.SkipWithError("point");
    return;
  }
  for (auto _ : state) {
    int ok = 0;
    if (which == 0) ok = EC_POINT_mul(group, r.get(), k.get(), nullptr, nullptr, ctx.get());
    if (which == 1) ok = EC_POINT_mul(group, r.get(), nullptr, p.get(), k.get(), ctx.get());
    if (which == 2) ok = EC_POINT_mul(group, r.get(), s.get(), p.get(), t.get(), ctx.get());
    ok &= EC_POINT_get_affine_coordinates(group, r.get(), x.get(), nullptr, ctx.get());
    if (!ok) state.SkipWithError("EC_POINT_mul");
  }
}

using Own = ec::DefaultLimb;
using Other = std::conditional_t<sizeof(ec::DefaultLimb) == 8, uint32_t, uint64_t>;
constexpr const char* kOther = sizeof(ec::DefaultLimb) == 8 ? "Limb32" : "Limb64";

// The mulx/adx instantiation, which the library runs on its 64-bit limbs
// where the processor has it (src/sm2/curve/curve.cpp).
constexpr ec::Isa kAdxIsa = sizeof(Own) == 8 ? ec::Isa::kAdx : ec::Isa::kBase;

bool Register() {
  const bool adx = sizeof(Own) == 8 && ec::DetectIsa() == ec::Isa::kAdx;
  auto both = [adx](const char* name, void (*own_adx)(benchmark::State&), void (*own)(benchmark::State&),
                    void (*other)(benchmark::State&)) {
    benchmark::RegisterBenchmark((std::string("BM_Sm2Ec") + name + "_Ours").c_str(), adx ? own_adx : own);
    // With ADX the plain x86-64 code is what older processors run.
    if (adx) benchmark::RegisterBenchmark((std::string("BM_Sm2Ec") + name + "_Base").c_str(), own);
#if defined(__SIZEOF_INT128__)
    benchmark::RegisterBenchmark((std::string("BM_Sm2Ec") + name + "_" + kOther).c_str(), other);
#else
    (void)other;
#endif
  };
#if defined(__SIZEOF_INT128__)
#  define VEMO_OTHER(f) f<Other>
#else
#  define VEMO_OTHER(f) f<Own>
#endif
  both("FieldMul", FieldMul<Own, kAdxIsa>, FieldMul<Own>, VEMO_OTHER(FieldMul));
  both("FieldSqr", FieldSqr<Own, kAdxIsa>, FieldSqr<Own>, VEMO_OTHER(FieldSqr));
  both("FieldInv", FieldInv<Own, kAdxIsa>, FieldInv<Own>, VEMO_OTHER(FieldInv));
  both("FieldInvPublic", FieldInvPublic<Own, kAdxIsa>, FieldInvPublic<Own>, VEMO_OTHER(FieldInvPublic));
  both("ScalarInv", ScalarInv<Own, kAdxIsa>, ScalarInv<Own>, VEMO_OTHER(ScalarInv));
  both("MulBase", MulBase<Own, kAdxIsa>, MulBase<Own>, VEMO_OTHER(MulBase));
  both("MulPoint", MulPoint<Own, kAdxIsa>, MulPoint<Own>, VEMO_OTHER(MulPoint));
  both("MulBaseAdd", MulBaseAddVartime<Own, kAdxIsa>, MulBaseAddVartime<Own>, VEMO_OTHER(MulBaseAddVartime));
#undef VEMO_OTHER
  for (const auto& [name, how] : {std::pair{"Portable", Read::kPortable}, std::pair{"Auto", Read::kAuto},
                                  std::pair{"Sse2", Read::kSse2}, std::pair{"Avx2", Read::kAvx2}}) {
#if !defined(VEMO_SM2_X64)
    if (how != Read::kPortable) continue;
#endif
    const Read read = how;
    benchmark::RegisterBenchmark((std::string("BM_Sm2EcReadPoint_") + name).c_str(),
                                 [read](benchmark::State& st) { TableRead<Own, true>(st, read); });
    benchmark::RegisterBenchmark((std::string("BM_Sm2EcReadBase_") + name).c_str(),
                                 [read](benchmark::State& st) { TableRead<Own, false>(st, read); });
  }
  benchmark::RegisterBenchmark("BM_Sm2EcMulBase_OpenSSL", OpenSslMul, 0);
  benchmark::RegisterBenchmark("BM_Sm2EcMulPoint_OpenSSL", OpenSslMul, 1);
  benchmark::RegisterBenchmark("BM_Sm2EcMulBaseAdd_OpenSSL", OpenSslMul, 2);
  return true;
}
const bool kRegistered = Register();

}  // namespace
