// A slow, independent model of the SM2 curve for the differential tests and
// fuzz targets of the library's curve arithmetic: the curve built from its
// published parameters (stated here in hexadecimal) as one of OpenSSL's
// generic prime-field curves, with big-number arithmetic for the scalars. It needs only BN and the generic EC code,
// which every OpenSSL build has, with or without its own SM2 support.
#ifndef VEMO_TESTS_SUPPORT_SM2_CURVE_MODEL_H
#define VEMO_TESTS_SUPPORT_SM2_CURVE_MODEL_H

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/ossl_owners.h"

namespace vemo_testing {

class Sm2CurveModel {
 public:
  static constexpr const char* kP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
  static constexpr const char* kA = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
  static constexpr const char* kB = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
  static constexpr const char* kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
  static constexpr const char* kGx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
  static constexpr const char* kGy = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

  Sm2CurveModel() : ctx_(BN_CTX_new()) {
    p = Hex(kP);
    n = Hex(kN);
    vemo::BnPtr a = Hex(kA), b = Hex(kB), gx = Hex(kGx), gy = Hex(kGy);
    group_.reset(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx_.get()));
    Check(group_ != nullptr);
    vemo_testing::EcPointPtr g(EC_POINT_new(group_.get()));
    Check(g && EC_POINT_set_affine_coordinates(group_.get(), g.get(), gx.get(), gy.get(), ctx_.get()));
    Check(EC_GROUP_set_generator(group_.get(), g.get(), n.get(), BN_value_one()));
  }

  BN_CTX* ctx() const { return ctx_.get(); }
  const EC_GROUP* group() const { return group_.get(); }

  static vemo::BnPtr Hex(const char* hex) {
    BIGNUM* r = nullptr;
    Check(BN_hex2bn(&r, hex) > 0);
    return vemo::BnPtr(r);
  }
  static vemo::BnPtr FromBytes(const uint8_t* in) { return vemo::BnPtr(BN_bin2bn(in, 32, nullptr)); }
  // a as 32 big-endian bytes; a must be below 2^256.
  static void ToBytes(const BIGNUM* a, uint8_t* out) { Check(BN_bn2binpad(a, out, 32) == 32); }

  // k P (P = null for G) with k reduced mod n first; false at infinity,
  // with x and y zeroed.
  bool Mul(const uint8_t k[32], const uint8_t* px, const uint8_t* py, uint8_t x[32], uint8_t y[32]) const {
    vemo::BnPtr kr = Reduced(k);
    vemo_testing::EcPointPtr r(EC_POINT_new(group_.get()));
    Check(r != nullptr);
    if (px == nullptr) {
      Check(EC_POINT_mul(group_.get(), r.get(), kr.get(), nullptr, nullptr, ctx_.get()));
    } else {
      vemo_testing::EcPointPtr pt = Point(px, py);
      Check(EC_POINT_mul(group_.get(), r.get(), nullptr, pt.get(), kr.get(), ctx_.get()));
    }
    return Affine(r.get(), x, y);
  }

  // s G + t P with s, t reduced mod n; false at infinity.
  bool MulAdd(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32],
              uint8_t y[32]) const {
    vemo::BnPtr sr = Reduced(s), tr = Reduced(t);
    vemo_testing::EcPointPtr pt = Point(px, py);
    vemo_testing::EcPointPtr r(EC_POINT_new(group_.get()));
    Check(r && EC_POINT_mul(group_.get(), r.get(), sr.get(), pt.get(), tr.get(), ctx_.get()));
    return Affine(r.get(), x, y);
  }

  // P + Q for affine points, either of which may be null for infinity.
  bool Add(const uint8_t* px, const uint8_t* py, const uint8_t* qx, const uint8_t* qy, uint8_t x[32],
           uint8_t y[32]) const {
    vemo_testing::EcPointPtr a = px ? Point(px, py) : Infinity();
    vemo_testing::EcPointPtr b = qx ? Point(qx, qy) : Infinity();
    vemo_testing::EcPointPtr r(EC_POINT_new(group_.get()));
    Check(r && EC_POINT_add(group_.get(), r.get(), a.get(), b.get(), ctx_.get()));
    return Affine(r.get(), x, y);
  }

  bool OnCurve(const uint8_t x[32], const uint8_t y[32]) const {
    vemo::BnPtr bx = FromBytes(x), by = FromBytes(y);
    if (BN_cmp(bx.get(), p.get()) >= 0 || BN_cmp(by.get(), p.get()) >= 0) return false;
    vemo_testing::EcPointPtr pt(EC_POINT_new(group_.get()));
    Check(pt != nullptr);
    // OpenSSL refuses to set coordinates off the curve.
    return EC_POINT_set_affine_coordinates(group_.get(), pt.get(), bx.get(), by.get(), ctx_.get()) == 1;
  }

  vemo::BnPtr Reduced(const uint8_t k[32]) const {
    vemo::BnPtr r = FromBytes(k);
    Check(r && BN_nnmod(r.get(), r.get(), n.get(), ctx_.get()));
    return r;
  }

  vemo::BnPtr p, n;

 private:
  static void Check(bool ok) {
    if (!ok) std::abort();
  }
  vemo_testing::EcPointPtr Infinity() const {
    vemo_testing::EcPointPtr r(EC_POINT_new(group_.get()));
    Check(r && EC_POINT_set_to_infinity(group_.get(), r.get()));
    return r;
  }
  vemo_testing::EcPointPtr Point(const uint8_t* x, const uint8_t* y) const {
    vemo::BnPtr bx = FromBytes(x), by = FromBytes(y);
    vemo_testing::EcPointPtr r(EC_POINT_new(group_.get()));
    Check(r && EC_POINT_set_affine_coordinates(group_.get(), r.get(), bx.get(), by.get(), ctx_.get()));
    return r;
  }
  bool Affine(const EC_POINT* r, uint8_t x[32], uint8_t y[32]) const {
    if (EC_POINT_is_at_infinity(group_.get(), r)) {
      for (int i = 0; i < 32; ++i) x[i] = y[i] = 0;
      return false;
    }
    vemo::BnPtr bx(BN_new()), by(BN_new());
    Check(bx && by && EC_POINT_get_affine_coordinates(group_.get(), r, bx.get(), by.get(), ctx_.get()));
    ToBytes(bx.get(), x);
    ToBytes(by.get(), y);
    return true;
  }

  vemo_testing::BnCtxPtr ctx_;
  vemo_testing::EcGroupPtr group_;
};

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_SM2_CURVE_MODEL_H
