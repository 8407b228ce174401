// The incremental SM3 hasher: any split of the input and any copy of a state
// part-way gives the one-shot digest, which itself matches the published
// examples and, where the linked OpenSSL has SM3, OpenSSL's digest.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "sm3/sm3.h"
#include "support/bytes.h"
#include "support/cpu_override.h"
#include "support/openssl_reference.h"
#include "support/sm3_examples.h"

using vemo_testing::Bytes;
using vemo_testing::ToHex;

namespace {

Bytes OneShot(const unsigned char* p, size_t n) {
  Bytes out(32);
  vemo::sm3::Hash(p, n, out.data());
  return out;
}

// Runs each test once per compression code (portable, and the x86 vector
// forms), each in turn by hiding the features of the faster ones; a code
// this build or CPU lacks is skipped.
class Sm3Hasher : public ::testing::TestWithParam<vemo_testing::Sm3Code> {
 protected:
  void SetUp() override {
    if (!vemo_testing::UseSm3Code(GetParam())) GTEST_SKIP() << "this build or CPU has no such SM3 code";
  }
  void TearDown() override { vemo::cpu::ResetForTesting(); }
};

std::string CodeName(const ::testing::TestParamInfo<vemo_testing::Sm3Code>& info) {
  switch (info.param) {
    case vemo_testing::Sm3Code::kAuto:
      return "Auto";
    case vemo_testing::Sm3Code::kPortable:
      return "Portable";
    case vemo_testing::Sm3Code::kSsse3:
      return "Ssse3";
    case vemo_testing::Sm3Code::kAvxBmi2:
      return "AvxBmi2";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Codes, Sm3Hasher,
                         ::testing::Values(vemo_testing::Sm3Code::kAuto, vemo_testing::Sm3Code::kPortable,
                                           vemo_testing::Sm3Code::kSsse3, vemo_testing::Sm3Code::kAvxBmi2),
                         CodeName);

// GB/T 32905-2016, appendix A, fed one byte at a time and in one piece.
TEST_P(Sm3Hasher, StandardExamplesByteByByte) {
  for (const auto& [msg, digest] : vemo_testing::Sm3StandardExamples()) {
    vemo::sm3::Hasher h;
    for (char c : msg) h.Update(&c, 1);
    Bytes out(32);
    h.Final(out.data());
    EXPECT_EQ(ToHex(out), digest);
    EXPECT_EQ(ToHex(OneShot(vemo_testing::U8(msg), msg.size())), digest);
  }
}

// Lengths 0..300 (every padding case, the empty message included, which the
// export refuses) against OpenSSL.
TEST_P(Sm3Hasher, OneShotMatchesOpenSsl) {
  const EVP_MD* md = vemo_testing::OpenSslSm3();
  if (md == nullptr) GTEST_SKIP() << vemo_testing::kNoOpenSslSm3;
  std::mt19937_64 rng(7);
  const Bytes data = vemo_testing::RandomBytes(rng, 300);
  for (size_t n = 0; n <= data.size(); ++n) {
    Bytes ref(32);
    unsigned int ref_len = 0;
    ASSERT_EQ(EVP_Digest(data.data(), n, ref.data(), &ref_len, md, nullptr), 1);
    ASSERT_EQ(ToHex(OneShot(data.data(), n)), ToHex(ref)) << "length " << n;
  }
}

// Pieces of sizes that start, fill, cross and span the 64-byte buffer, in a
// fixed rotation, for many lengths.
TEST_P(Sm3Hasher, AnySplitGivesTheOneShotDigest) {
  std::mt19937_64 rng(11);
  const Bytes data = vemo_testing::RandomBytes(rng, 1000);
  const size_t pieces[] = {0, 1, 63, 64, 65, 7, 128, 3, 200};
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 300, 1000}) {
    for (size_t start = 0; start < std::size(pieces); ++start) {
      vemo::sm3::Hasher h;
      size_t at = 0;
      for (size_t i = start; at < n; ++i) {
        const size_t take = std::min(pieces[i % std::size(pieces)], n - at);
        h.Update(data.data() + at, take);
        at += take;
      }
      Bytes out(32);
      h.Final(out.data());
      ASSERT_EQ(ToHex(out), ToHex(OneShot(data.data(), n))) << "length " << n << ", rotation " << start;
    }
  }
}

// A copy of a hasher is an independent state: the prefix is hashed once and
// each copy goes on with its own ending (as the key derivation does), and
// Init() after Final() starts afresh.
TEST_P(Sm3Hasher, CopiedStateContinuesIndependently) {
  std::mt19937_64 rng(13);
  const Bytes data = vemo_testing::RandomBytes(rng, 200);
  for (size_t prefix : {0, 5, 64, 65, 128}) {
    vemo::sm3::Hasher base;
    base.Update(data.data(), prefix);
    for (size_t tail : {0, 4, 5, 59, 64, 70}) {
      vemo::sm3::Hasher copy = base;
      copy.Update(data.data() + prefix, tail);
      Bytes out(32);
      copy.Final(out.data());
      ASSERT_EQ(ToHex(out), ToHex(OneShot(data.data(), prefix + tail))) << prefix << "+" << tail;
    }
    Bytes out(32);
    base.Final(out.data());
    EXPECT_EQ(ToHex(out), ToHex(OneShot(data.data(), prefix))) << "the original after its copies, " << prefix;
    base.Init();
    base.Update("abc", 3);
    base.Final(out.data());
    EXPECT_EQ(ToHex(out), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  }
}

}  // namespace

namespace {

// The unrolled compression with the expansion inside the rounds, against the
// standard's plain form (expanded words first), on random states and blocks;
// and a state resumed after whole blocks goes on like the original hasher.
TEST_P(Sm3Hasher, UnrolledCompressionMatchesThePlainForm) {
  std::mt19937_64 rng(17);
  for (int i = 0; i < 200; ++i) {
    const Bytes block = vemo_testing::RandomBytes(rng, 64);
    vemo::sm3::State state;
    for (auto& v : state) v = static_cast<uint32_t>(rng());
    vemo::sm3::State unrolled = state;
    vemo::sm3::Compress(unrolled.data(), block.data(), 1);
    ASSERT_EQ(unrolled, vemo::sm3::CompressPlain(state, block.data())) << ToHex(block);
  }
  const Bytes data = vemo_testing::RandomBytes(rng, 200);
  const vemo::sm3::State after_two =
      vemo::sm3::CompressPlain(vemo::sm3::CompressPlain(vemo::sm3::kIv, data.data()), data.data() + 64);
  vemo::sm3::Hasher resumed(after_two, 128);
  resumed.Update(data.data() + 128, data.size() - 128);
  Bytes out(32);
  resumed.Final(out.data());
  EXPECT_EQ(ToHex(out), ToHex(OneShot(data.data(), data.size())));
}

}  // namespace

namespace {

// Runs each test once per code of the side-by-side compression, forced in
// turn; a code this build or CPU lacks is skipped.
class Sm3Lanes : public ::testing::TestWithParam<vemo_testing::Sm3LaneCode> {
 protected:
  void SetUp() override {
    if (!vemo_testing::UseSm3LaneCode(GetParam()))
      GTEST_SKIP() << "this build or CPU has no such lane code (AVX2, AVX-512)";
  }
  void TearDown() override { vemo::cpu::ResetForTesting(); }
};

std::string LaneCodeName(const ::testing::TestParamInfo<vemo_testing::Sm3LaneCode>& info) {
  switch (info.param) {
    case vemo_testing::Sm3LaneCode::kAuto:
      return "Auto";
    case vemo_testing::Sm3LaneCode::kPortable:
      return "Portable";
    case vemo_testing::Sm3LaneCode::kAvx2:
      return "Avx2";
    case vemo_testing::Sm3LaneCode::kAvx512:
      return "Avx512";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Codes, Sm3Lanes,
                         ::testing::Values(vemo_testing::Sm3LaneCode::kAuto, vemo_testing::Sm3LaneCode::kPortable,
                                           vemo_testing::Sm3LaneCode::kAvx2, vemo_testing::Sm3LaneCode::kAvx512),
                         LaneCodeName);

// Different random states and blocks in every lane, each lane against the
// standard's plain form of the compression, for the eight-lane and the
// sixteen-lane calls; the extreme words (all zero, all one bits) in some
// lanes catch a carry or shift that crosses lanes.
template <size_t kLanes>
void CheckLanesAgainstPlainForm(void (*compress)(uint32_t (*)[kLanes], const uint32_t (*)[kLanes]) noexcept) {
  std::mt19937_64 rng(29 + kLanes);
  for (int round = 0; round < 100; ++round) {
    uint32_t state[8][kLanes];
    uint32_t block[16][kLanes];
    std::vector<vemo::sm3::State> before(kLanes);
    std::vector<Bytes> bytes(kLanes);
    for (size_t l = 0; l < kLanes; ++l) {
      bytes[l] = vemo_testing::RandomBytes(rng, 64);
      if (round == 0 && l % 2 == 0) bytes[l].assign(64, l % 4 == 0 ? 0x00 : 0xFF);
      for (int i = 0; i < 16; ++i) {
        block[i][l] = uint32_t{bytes[l][4 * i]} << 24 | uint32_t{bytes[l][4 * i + 1]} << 16 |
                      uint32_t{bytes[l][4 * i + 2]} << 8 | bytes[l][4 * i + 3];
      }
      for (int i = 0; i < 8; ++i) {
        const uint32_t v = round == 0 && l % 2 == 0 ? (l % 4 == 0 ? 0xFFFFFFFFu : 0u) : static_cast<uint32_t>(rng());
        state[i][l] = v;
        before[l][i] = v;
      }
    }
    compress(state, block);
    for (size_t l = 0; l < kLanes; ++l) {
      const vemo::sm3::State expected = vemo::sm3::CompressPlain(before[l], bytes[l].data());
      for (int i = 0; i < 8; ++i) ASSERT_EQ(state[i][l], expected[i]) << "round " << round << " lane " << l;
    }
  }
}

TEST_P(Sm3Lanes, EveryLaneMatchesThePlainForm) {
  CheckLanesAgainstPlainForm<vemo::sm3::kLanes>(vemo::sm3::CompressLanes);
  CheckLanesAgainstPlainForm<vemo::sm3::kWideLanes>(vemo::sm3::CompressWideLanes);
}

}  // namespace
