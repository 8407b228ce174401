// The SM2 building blocks that are not exported: the key derivation and the
// user hash Z, against published values and an independent SM3 computation.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <random>
#include <string>
#include <vector>

#include "sm2/sm2.h"
#include "sm3/sm3.h"
#include "support/bytes.h"
#include "support/cpu_override.h"
#include "support/openssl_reference.h"

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::ToHex;

namespace {

const char kXG[] = "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7";
const char kYG[] = "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0";

Bytes BasePointKey() { return FromHex(std::string("04") + kXG + kYG); }

// SM3 for the expected values: OpenSSL's where it has SM3, else the one-shot
// digest, which its own tests check against the published examples.
Bytes Sm3(const Bytes& data) {
  if (vemo_testing::OpenSslSm3() != nullptr) return vemo_testing::Sm3(data);
  Bytes out(32);
  vemo::sm3::Hash(data.data(), data.size(), out.data());
  return out;
}

// The base point really is the curve's generator (so the vectors below use the
// right W and the right public key).
TEST(Sm2Internal, BasePointMatchesOpenSsl) {
  if (!vemo_testing::OpenSslHasSm2Curve()) GTEST_SKIP() << vemo_testing::kNoOpenSslSm2;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  ASSERT_NE(group, nullptr);
  BIGNUM* x = BN_new();
  BIGNUM* y = BN_new();
  ASSERT_TRUE(EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr));
  Bytes bx(32), by(32);
  BN_bn2binpad(x, bx.data(), 32);
  BN_bn2binpad(y, by.data(), 32);
  EXPECT_EQ(ToHex(bx), kXG);
  EXPECT_EQ(ToHex(by), kYG);
  BN_free(x);
  BN_free(y);
  EC_GROUP_free(group);
}

// W = 0x04 || xG || yG, klen = 40: one full block for counter 1 and the first
// 8 bytes of the block for counter 2. The value is SM3(W || 00000001) ||
// SM3(W || 00000002), cut to 40 bytes, as an independent SM3 (OpenSSL's)
// computes it; fixed here so that a change shows.
TEST(Sm2Internal, KdfKnownValue) {
  const Bytes w = BasePointKey();
  Bytes t(40);
  ASSERT_EQ(vemo::sm2::Kdf(w.data(), t.data(), t.size()), 0);
  EXPECT_EQ(ToHex(t), "91dad34fbbdc80dab8eef3e090228df3e5017bc522ee05845f550af1f9ee580a5554ed06845a0510");
}

// Lengths around block boundaries against SM3(W || ct) computed here, and the
// 2^30 limit.
TEST(Sm2Internal, KdfBlocksAndLimit) {
  const Bytes w = BasePointKey();
  Bytes expected;
  for (uint32_t ct = 1; ct <= 3; ++ct) {
    Bytes block_in = w;
    for (int shift = 24; shift >= 0; shift -= 8) block_in.push_back(static_cast<unsigned char>(ct >> shift));
    const Bytes h = Sm3(block_in);
    expected.insert(expected.end(), h.begin(), h.end());
  }
  for (size_t klen : {1, 31, 32, 33, 64, 65, 96}) {
    Bytes t(klen + 1, 0xEE);
    ASSERT_EQ(vemo::sm2::Kdf(w.data(), t.data(), klen), 0) << klen;
    EXPECT_EQ(ToHex(t.data(), klen), ToHex(expected.data(), klen)) << klen;
    EXPECT_EQ(t[klen], 0xEE) << "wrote past klen " << klen;
  }
  unsigned char untouched = 0;
  EXPECT_EQ(vemo::sm2::Kdf(w.data(), &untouched, (size_t{1} << 30) + 1), vemo::sm2::kKdfTooLong);
}

// The key stream at the lengths where the work changes hands: within one
// counter, whole and partial digests, the fewest counters that go side by
// side, whole and partial groups of eight, for each code of the side-by-side
// compression (the eight-lane vectors, where the CPU has them, and one
// counter at a time). Expected: SM3(W || ct) for each counter, computed by
// an independent SM3 (OpenSSL's where it has SM3), for the base point and
// random W (their last byte, which the final blocks carry, included).
class Sm2KdfLanes : public ::testing::TestWithParam<vemo_testing::Sm3LaneCode> {
 protected:
  void SetUp() override {
    if (!vemo_testing::UseSm3LaneCode(GetParam()))
      GTEST_SKIP() << "this build or CPU has no such lane code (AVX2, AVX-512)";
  }
  void TearDown() override { vemo::cpu::ResetForTesting(); }
};

INSTANTIATE_TEST_SUITE_P(Codes, Sm2KdfLanes,
                         ::testing::Values(vemo_testing::Sm3LaneCode::kPortable, vemo_testing::Sm3LaneCode::kAvx2,
                                           vemo_testing::Sm3LaneCode::kAvx512),
                         [](const ::testing::TestParamInfo<vemo_testing::Sm3LaneCode>& code) {
                           switch (code.param) {
                             case vemo_testing::Sm3LaneCode::kAvx2:
                               return std::string("Avx2");
                             case vemo_testing::Sm3LaneCode::kAvx512:
                               return std::string("Avx512");
                             default:
                               return std::string("Portable");
                           }
                         });

TEST_P(Sm2KdfLanes, MatchesIndependentSm3AroundLaneBoundaries) {
  constexpr size_t kGroup = 8 * 32;
  // 64 and 65: two counters one at a time, three side by side; 287 = one
  // group and 31 bytes; 736 = two groups and seven counters; 773 = three
  // groups and 5 bytes; 1279 = four groups, seven counters and 31 bytes.
  // Where sixteen lanes go at once (AVX-512), 287 and 773 end in a partial
  // wide group, 736 and 1279 in a group of eight after the wide ones.
  const size_t lengths[] = {1, 31, 32, 33, 64, 65, 95, 255, 256, 257, 287, 512, 736, 773, 1024, 1279};
  static_assert(kGroup == 256, "groups of eight 32-byte digests");
  std::mt19937_64 rng(41);
  std::vector<Bytes> ws = {BasePointKey()};
  for (int i = 0; i < 3; ++i) {
    Bytes w = vemo_testing::RandomBytes(rng, 65);
    w[0] = 0x04;
    ws.push_back(w);
  }
  ws.back()[64] = 0xFF;
  for (const Bytes& w : ws) {
    Bytes expected;
    for (uint32_t ct = 1; expected.size() < 5 * kGroup; ++ct) {
      Bytes block_in = w;
      for (int shift = 24; shift >= 0; shift -= 8) block_in.push_back(static_cast<unsigned char>(ct >> shift));
      const Bytes h = Sm3(block_in);
      expected.insert(expected.end(), h.begin(), h.end());
    }
    for (size_t klen : lengths) {
      ASSERT_LE(klen, expected.size());
      Bytes t(klen + 1, 0xEE);
      ASSERT_EQ(vemo::sm2::Kdf(w.data(), t.data(), klen), 0) << klen;
      EXPECT_EQ(ToHex(t.data(), klen), ToHex(expected.data(), klen)) << "klen " << klen << " W " << ToHex(w);
      EXPECT_EQ(t[klen], 0xEE) << "wrote past klen " << klen;
    }
  }
}

// Z for the public key (xG, yG): SM3 of 00 08 || a || b || xG || yG || xA ||
// yA (the library's layout, without an identity). The fixed value is that
// digest as an independent SM3 computes it; the test also builds the input
// from OpenSSL's own curve parameters and hashes it.
TEST(Sm2Internal, UserHashKnownValue) {
  const Bytes key = BasePointKey();
  Bytes z(32);
  ASSERT_EQ(vemo::sm2::UserHash(key.data(), z.data()), 0);
  EXPECT_EQ(ToHex(z), "49abaf5b7b38f6da7aedd4732a4cefca9b709d2547ca71e9e8a89be1a8adf3e8");
  if (vemo_testing::OpenSslHasSm2Curve()) {
    vemo_testing::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    vemo::BnPtr a(BN_new()), b(BN_new());
    ASSERT_TRUE(group && a && b);
    ASSERT_EQ(EC_GROUP_get_curve(group.get(), nullptr, a.get(), b.get(), nullptr), 1);
    Bytes input = {0x00, 0x08};
    for (const BIGNUM* v : {a.get(), b.get()}) {
      Bytes word(32);
      ASSERT_EQ(BN_bn2binpad(v, word.data(), 32), 32);
      input.insert(input.end(), word.begin(), word.end());
    }
    input.insert(input.end(), key.begin() + 1, key.end());  // xG || yG
    input.insert(input.end(), key.begin() + 1, key.end());  // xA || yA: the same point
    EXPECT_EQ(ToHex(z), ToHex(Sm3(input)));
  }
  EXPECT_EQ(vemo::sm2::UserHash(nullptr, z.data()), -1);
  EXPECT_EQ(vemo::sm2::UserHash(key.data(), nullptr), -1);

  // e = SM3(Z || M).
  const Bytes message = {'a', 'b', 'c'};
  Bytes zm = z;
  zm.insert(zm.end(), message.begin(), message.end());
  Bytes e(32);
  ASSERT_EQ(vemo::sm2::MessageDigest(key.data(), message.data(), message.size(), e.data()), 0);
  EXPECT_EQ(ToHex(e), ToHex(Sm3(zm)));
}

TEST(Sm2Internal, AllZero) {
  const unsigned char zeros[33] = {};
  unsigned char last[33] = {};
  last[32] = 1;
  EXPECT_TRUE(vemo::sm2::AllZero(zeros, 0));
  EXPECT_TRUE(vemo::sm2::AllZero(zeros, 33));
  EXPECT_FALSE(vemo::sm2::AllZero(last, 33));
  EXPECT_TRUE(vemo::sm2::AllZero(last, 32));
  // A single set bit at every position of a length with a word tail.
  for (size_t at = 0; at < 33; ++at) {
    unsigned char one[33] = {};
    one[at] = 0x80;
    EXPECT_FALSE(vemo::sm2::AllZero(one, 33)) << at;
    EXPECT_EQ(vemo::sm2::AllZero(one, at), true) << at;
  }
}

TEST(Sm2Internal, XorBytes) {
  Bytes a(41), b(41);
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = static_cast<unsigned char>(7 * i + 1), b[i] = static_cast<unsigned char>(0xA5 ^ (13 * i));
  for (size_t len : {0, 1, 7, 8, 9, 16, 41}) {
    Bytes out(a.size(), 0xEE);
    vemo::sm2::XorBytes(out.data(), a.data(), b.data(), len);
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], i < len ? static_cast<unsigned char>(a[i] ^ b[i]) : 0xEE) << len << " " << i;
    Bytes in_place = a;  // out is the first input, as decryption uses it
    vemo::sm2::XorBytes(in_place.data(), in_place.data(), b.data(), len);
    for (size_t i = 0; i < len; ++i) EXPECT_EQ(in_place[i], out[i]) << len << " " << i;
  }
}

}  // namespace

namespace {

// The private key's Base64 text is computed without tables; it must be the
// text Base64_encode gives, for every 6-bit value and every tail length.
TEST(Sm2Internal, SecretBase64MatchesBase64Encode) {
  Bytes all(48);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i * 0x55 + i / 3);
  // 0x00.., 0xFF.., and bytes whose sextets run through 0..63.
  Bytes sextets;
  for (uint32_t v = 0; v < 64; v += 4) {
    const uint32_t g = v << 18 | (v + 1) << 12 | (v + 2) << 6 | (v + 3);
    sextets.insert(sextets.end(), {static_cast<unsigned char>(g >> 16), static_cast<unsigned char>(g >> 8),
                                   static_cast<unsigned char>(g)});
  }
  for (const Bytes& data : {all, sextets, Bytes(33, 0x00), Bytes(33, 0xFF)}) {
    for (size_t n = 0; n <= data.size(); ++n) {
      EXPECT_EQ(vemo::sm2::Base64Secret(data.data(), n), Base64_encode(data.data(), static_cast<uint32_t>(n)))
          << ToHex(data.data(), n);
    }
  }
}

}  // namespace
