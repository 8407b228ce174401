// SM2 through the exported interface: key pairs, encryption and signatures,
// checked against the curve arithmetic of OpenSSL and against ciphertexts and
// signatures that the test builds or that OpenSSL's own SM2 makes.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <string>

#include "test_util.h"

using vemo_test::Bytes;
using vemo_test::FromHex;
using vemo_test::ToHex;
using vemo_test::U8;

namespace {

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct GroupFree {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

constexpr size_t kOverhead = 97;

// The SM2 curve as OpenSSL knows it, with a few conversions.
struct Curve {
  Group group{EC_GROUP_new_by_curve_name(NID_sm2)};
  BnCtx ctx{BN_CTX_new()};
  const BIGNUM* n() const { return EC_GROUP_get0_order(group.get()); }

  static Bn Num(const unsigned char* p, size_t len = 32) { return Bn(BN_bin2bn(p, static_cast<int>(len), nullptr)); }
  static Bytes Bytes32(const BIGNUM* v) {
    Bytes b(32);
    EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
    return b;
  }
  // The point 0x04 || X || Y, or null when it is not on the curve.
  Point FromKey(const Bytes& key) const {
    Point p(EC_POINT_new(group.get()));
    Bn x = Num(&key[1]), y = Num(&key[33]);
    if (!EC_POINT_set_affine_coordinates(group.get(), p.get(), x.get(), y.get(), ctx.get())) return nullptr;
    return p;
  }
  Bytes Encode(const EC_POINT* p) const {
    Bn x(BN_new()), y(BN_new());
    EXPECT_TRUE(EC_POINT_get_affine_coordinates(group.get(), p, x.get(), y.get(), ctx.get()));
    Bytes out{0x04};
    for (const BIGNUM* v : {x.get(), y.get()}) {
      const Bytes b = Bytes32(v);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  // d*G (or d*P) as a 65-byte public key.
  Bytes Mul(const BIGNUM* d, const EC_POINT* p = nullptr) const {
    Point r(EC_POINT_new(group.get()));
    EXPECT_TRUE(p ? EC_POINT_mul(group.get(), r.get(), nullptr, p, d, ctx.get())
                  : EC_POINT_mul(group.get(), r.get(), d, nullptr, nullptr, ctx.get()));
    return Encode(r.get());
  }
};

struct KeyPair {
  Bytes pub, pri;
  std::string pub_str() const { return std::string(pub.begin(), pub.end()); }
  std::string pri_str() const { return std::string(pri.begin(), pri.end()); }
};

KeyPair NewKeyPair() {
  std::string pub_text, pri_text;
  EXPECT_EQ(SM2_gen_keypair(pub_text, pri_text), 0);
  const std::string pub = Base64_decode(pub_text), pri = Base64_decode(pri_text);
  return {Bytes(pub.begin(), pub.end()), Bytes(pri.begin(), pri.end())};
}

// ---- Key pairs -------------------------------------------------------------

TEST(Sm2KeyPair, TextFormsAndCurveRelation) {
  const Curve curve;
  std::string pub_text = "previous public text", pri_text = "previous private text";
  ASSERT_EQ(SM2_gen_keypair(pub_text, pri_text), 0);
  ASSERT_EQ(pub_text.size(), 88u);
  EXPECT_EQ(pub_text.front(), 'B');
  EXPECT_EQ(pub_text.back(), '=');
  EXPECT_NE(pub_text[86], '=');
  ASSERT_EQ(pri_text.size(), 44u);
  EXPECT_EQ(pri_text.back(), '=');
  EXPECT_NE(pri_text[42], '=');

  const std::string pub = Base64_decode(pub_text), pri = Base64_decode(pri_text);
  ASSERT_EQ(pub.size(), 65u);
  ASSERT_EQ(pri.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(pub[0]), 0x04);
  const Bytes pub_bytes(pub.begin(), pub.end());
  Point p = curve.FromKey(pub_bytes);
  ASSERT_TRUE(p) << "public key is not on the curve";

  Bn d = Curve::Num(U8(pri));
  EXPECT_FALSE(BN_is_zero(d.get()));
  Bn n_minus_1(BN_dup(curve.n()));
  ASSERT_TRUE(BN_sub_word(n_minus_1.get(), 1));
  EXPECT_LT(BN_cmp(d.get(), n_minus_1.get()), 0) << "d must lie in [1, n-2] so that 1 + d is invertible";
  EXPECT_EQ(ToHex(curve.Mul(d.get())), ToHex(pub_bytes)) << "d*G differs from the public key";
}

TEST(Sm2KeyPair, EveryCallMakesANewPair) {
  std::string pub1, pri1, pub2, pri2;
  ASSERT_EQ(SM2_gen_keypair(pub1, pri1), 0);
  ASSERT_EQ(SM2_gen_keypair(pub2, pri2), 0);
  EXPECT_NE(pub1, pub2);
  EXPECT_NE(pri1, pri2);
}

}  // namespace
