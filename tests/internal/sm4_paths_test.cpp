// Every SM4 code path, forced in turn, against the reference model; and the
// affine maps of the vector paths recomputed from the S-box's definition.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sm4/affine.h"
#include "sm4/folded.h"
#include "sm4/sm4.h"
#include "sm4/tables.h"
#include "support/bytes.h"
#include "support/cpu_override.h"
#include "support/sm4_model.h"

namespace {

using vemo::sm4::Path;
using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::ToHex;
namespace affine = vemo::sm4::affine;
namespace model = vemo_testing::sm4_model;

// The S-box from A (A x + c)^-1 + c in the SM4 field, and from the pieces the
// vector code uses: the GFNI matrices as the instructions read them, and the
// nibble tables around the AES S-box (itself built from its definition).
TEST(Sm4Affine, SboxRecomputedThroughTheIsomorphism) {
  auto gfni_affine = [](uint8_t x, uint64_t q, uint8_t c) {
    uint8_t y = 0;
    for (int i = 0; i < 8; ++i) y |= static_cast<uint8_t>(affine::Parity(uint8_t(q >> (8 * (7 - i))) & x) << i);
    return static_cast<uint8_t>(y ^ c);
  };
  auto aes_sbox = [](uint8_t z) {
    return static_cast<uint8_t>(affine::Apply(affine::kAesM, affine::Inverse(z, affine::kAesPoly)) ^ 0x63);
  };
  auto nibbles = [](const affine::NibbleTables& t, uint8_t x) {
    return static_cast<uint8_t>(t.low[x & 15] ^ t.high[x >> 4]);
  };
  EXPECT_EQ(aes_sbox(0x00), 0x63);  // the AES S-box's published first entries
  EXPECT_EQ(aes_sbox(0x01), 0x7c);
  EXPECT_EQ(aes_sbox(0x53), 0xed);
  for (unsigned v = 0; v < 256; ++v) {
    const auto x = static_cast<uint8_t>(v);
    const uint8_t expected = vemo::sm4::kSbox[x];
    // In the SM4 field itself.
    const uint8_t ax = static_cast<uint8_t>(affine::Apply(affine::kA, x) ^ affine::kC);
    EXPECT_EQ(affine::Apply(affine::kA, affine::Inverse(ax, affine::kSm4Poly)) ^ affine::kC, expected) << v;
    EXPECT_EQ(affine::SboxThroughAesField(x), expected) << v;
    const uint8_t pre = gfni_affine(x, affine::kGfniPre, affine::kPreC);
    EXPECT_EQ(gfni_affine(affine::Inverse(pre, affine::kAesPoly), affine::kGfniPost, affine::kC), expected) << v;
    EXPECT_EQ(nibbles(affine::kPostAesNibbles, aes_sbox(nibbles(affine::kPreNibbles, x))), expected) << v;
  }
  // The shuffle before AESENCLAST undoes its ShiftRows.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(affine::kInvShiftRows[4 * ((c + r) % 4) + r], 4 * c + r);
}

// The folded round of the GFNI single-block code on plain words: with the
// state words kept as Pre(X), the four matrices (read as the instruction
// reads them) and kappa must give Pre(X(i) ^ L(S(a))) from the S-box input
// term Pre(a) ^ c, for L and for the key schedule's L'.
TEST(Sm4Affine, FoldedRoundIsTheRoundOnTheFoldedState) {
  namespace folded = vemo::sm4::folded;
  auto gfni = [](uint8_t x, uint64_t q) {
    uint8_t y = 0;
    for (int i = 0; i < 8; ++i) y |= static_cast<uint8_t>(affine::Parity(uint8_t(q >> (8 * (7 - i))) & x) << i);
    return y;
  };
  // Z(i+4) = Z(i) ^ kappa ^ sum over s of rotl(D_s inv(u), 8 s), byte by byte.
  auto folded_round = [&](const std::array<uint64_t, 4>& d, uint32_t kappa, uint32_t z0, uint32_t u) {
    uint32_t r = z0 ^ kappa;
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < 4; ++k)
        r ^= uint32_t(gfni(affine::Inverse(static_cast<uint8_t>(u >> (8 * k)), affine::kAesPoly), d[s]))
             << (8 * ((k + s) & 3));
    return r;
  };
  auto sbox_word = [](uint32_t a) {
    uint32_t r = 0;
    for (int k = 0; k < 4; ++k) r |= uint32_t(vemo::sm4::kSbox[(a >> (8 * k)) & 0xff]) << (8 * k);
    return r;
  };
  std::mt19937 rng(0xf01d);
  for (int n = 0; n < 2000; ++n) {
    const uint32_t x0 = rng(), a = n < 256 ? 0x01010101u * static_cast<uint32_t>(n) : rng();
    const uint32_t u = folded::PreWord(a) ^ folded::kPreConstWord;
    EXPECT_EQ(folded_round(folded::kRound, folded::kRoundKappa, folded::PreWord(x0), u),
              folded::PreWord(x0 ^ vemo::sm4::L(sbox_word(a))))
        << std::hex << a;
    EXPECT_EQ(folded_round(folded::kKey, folded::kKeyKappa, folded::PreWord(x0), u),
              folded::PreWord(x0 ^ vemo::sm4::LKey(sbox_word(a))))
        << std::hex << a;
  }
  // The state's way in and out are inverse maps.
  for (unsigned v = 0; v < 256; ++v)
    EXPECT_EQ(gfni(gfni(static_cast<uint8_t>(v), folded::kToState), folded::kFromState), v) << v;
}

const Path kPaths[] = {Path::kPortable, Path::kAesNi, Path::kAesNiAvx2, Path::kGfniAvx2, Path::kGfniAvx512};

class Sm4PathTest : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!vemo_testing::UseSm4Path(GetParam()))
      GTEST_SKIP() << vemo::sm4::PathName(GetParam()) << ": not built for or not run by this processor";
  }
  void TearDown() override { vemo::cpu::ResetForTesting(); }
};

const Bytes kKey = FromHex("0123456789abcdeffedcba9876543210");

TEST_P(Sm4PathTest, StandardExamples) {
  ASSERT_EQ(vemo::sm4::ActivePath(), GetParam());
  Bytes out(16), back(16);
  vemo::sm4::EncryptBlock(kKey.data(), kKey.data(), out.data());
  EXPECT_EQ(ToHex(out), "681edf34d206965e86b3e94f536e4246");
  vemo::sm4::DecryptBlock(kKey.data(), out.data(), back.data());
  EXPECT_EQ(back, kKey);
  // 1,000,000 encryptions in a row under one schedule, fed back in place.
  uint32_t rk[32];
  vemo::sm4::ExpandKey(kKey.data(), rk);
  Bytes block = kKey;
  for (int i = 0; i < 1000000; ++i) vemo::sm4::CryptBlocks(rk, block.data(), block.data(), 1);
  EXPECT_EQ(ToHex(block), "595298c7c6fd271f0402f804c33d3f66");
}

TEST_P(Sm4PathTest, SingleBlocksAndKeyScheduleMatchTheModel) {
  std::mt19937_64 rng(0x5a4);
  for (int n = 0; n < 500; ++n) {
    Bytes key = vemo_testing::RandomBytes(rng, 16), block = vemo_testing::RandomBytes(rng, 16);
    if (n == 0) key.assign(16, 0), block.assign(16, 0);
    if (n == 1) key.assign(16, 0xff), block.assign(16, 0xff);
    uint32_t rk[32], rk_model[32];
    vemo::sm4::ExpandKey(key.data(), rk);
    model::ExpandKey(key.data(), rk_model);
    ASSERT_EQ(std::vector<uint32_t>(rk, rk + 32), std::vector<uint32_t>(rk_model, rk_model + 32)) << ToHex(key);
    Bytes enc(16), dec(16), enc_model(16), dec_model(16);
    model::Block(true, key.data(), block.data(), enc_model.data());
    model::Block(false, key.data(), block.data(), dec_model.data());
    vemo::sm4::EncryptBlock(key.data(), block.data(), enc.data());
    vemo::sm4::DecryptBlock(key.data(), block.data(), dec.data());
    ASSERT_EQ(enc, enc_model) << ToHex(key) << " " << ToHex(block);
    ASSERT_EQ(dec, dec_model) << ToHex(key) << " " << ToHex(block);
    // Output over the input, and over the key.
    Bytes in_place = block, over_key = key;
    vemo::sm4::EncryptBlock(key.data(), in_place.data(), in_place.data());
    vemo::sm4::EncryptBlock(over_key.data(), block.data(), over_key.data());
    EXPECT_EQ(in_place, enc_model);
    EXPECT_EQ(over_key, enc_model);
    in_place = block, over_key = key;
    vemo::sm4::DecryptBlock(key.data(), in_place.data(), in_place.data());
    vemo::sm4::DecryptBlock(over_key.data(), block.data(), over_key.data());
    EXPECT_EQ(in_place, dec_model);
    EXPECT_EQ(over_key, dec_model);
  }
}

// Runs of every length around the group sizes (4, 8, 16 blocks a vector
// step, two steps interleaved), both directions, separate and in place.
TEST_P(Sm4PathTest, RunsOfBlocksMatchTheModel) {
  std::mt19937_64 rng(0x5a5);
  std::vector<size_t> counts;
  for (size_t n = 1; n <= 70; ++n) counts.push_back(n);
  for (size_t n : {95, 96, 97, 127, 128, 129, 513}) counts.push_back(n);
  for (size_t blocks : counts) {
    const Bytes key = vemo_testing::RandomBytes(rng, 16), data = vemo_testing::RandomBytes(rng, 16 * blocks);
    uint32_t rk[32];
    vemo::sm4::ExpandKey(key.data(), rk);
    for (bool encrypt : {true, false}) {
      if (!encrypt) vemo::sm4::ReverseRoundKeys(rk);
      Bytes expected(data.size()), out(data.size() + 16, 0xa5), in_place = data;
      for (size_t b = 0; b < blocks; ++b)
        model::Block(encrypt, key.data(), data.data() + 16 * b, expected.data() + 16 * b);
      vemo::sm4::CryptBlocks(rk, data.data(), out.data(), blocks);
      EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 16 * blocks)), ToHex(expected))
          << blocks << " blocks, encrypt " << encrypt;
      EXPECT_EQ(Bytes(out.begin() + 16 * blocks, out.end()), Bytes(16, 0xa5)) << "written past the end";
      vemo::sm4::CryptBlocks(rk, in_place.data(), in_place.data(), blocks);
      EXPECT_EQ(ToHex(in_place), ToHex(expected)) << blocks << " blocks in place, encrypt " << encrypt;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sm4PathTest, testing::ValuesIn(kPaths), [](const auto& param_info) {
  switch (param_info.param) {
    case Path::kPortable:
      return std::string("Portable");
    case Path::kAesNi:
      return std::string("AesNi");
    case Path::kAesNiAvx2:
      return std::string("AesNiAvx2");
    case Path::kGfniAvx2:
      return std::string("GfniAvx2");
    case Path::kGfniAvx512:
      return std::string("GfniAvx512");
    default:
      return std::string("Auto");
  }
});

}  // namespace
