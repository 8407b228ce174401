#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "support/bytes.h"
#include "support/openssl_reference.h"
#include "support/sm3_examples.h"

using vemo_testing::Bytes;
using vemo_testing::ToHex;

namespace {

// GB/T 32905-2016, appendix A: "abc" and "abcd" repeated 16 times.
TEST(Sm3, StandardExamples) {
  for (const auto& [msg, digest] : vemo_testing::Sm3StandardExamples()) {
    Bytes out(32);
    uint32_t len = 32;
    EXPECT_EQ(SM3(vemo_testing::U8(msg), static_cast<uint32_t>(msg.size()), out.data(), &len), 0);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(ToHex(out), digest);
  }
}

// Against OpenSSL's SM3 for every length up to 300 bytes (the padding's one-
// and two-block cases, every tail length), the block edges of longer inputs,
// and a large buffer.
TEST(Sm3, MatchesOpenSslOverLengths) {
  const EVP_MD* md = vemo_testing::OpenSslSm3();
  if (md == nullptr) GTEST_SKIP() << vemo_testing::kNoOpenSslSm3;
  std::mt19937_64 rng(3);
  const Bytes data = vemo_testing::RandomBytes(rng, 100000);
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {447, 448, 449, 511, 512, 513, 4095, 4096, 4097, 65535, 65536, 100000}) lengths.push_back(n);
  for (size_t n : lengths) {
    Bytes out(32), ref(32);
    uint32_t len = 32;
    unsigned int ref_len = 0;
    ASSERT_EQ(SM3(data.data(), static_cast<uint32_t>(n), out.data(), &len), 0) << n;
    ASSERT_EQ(EVP_Digest(data.data(), n, ref.data(), &ref_len, md, nullptr), 1) << n;
    ASSERT_EQ(ToHex(out), ToHex(ref)) << "length " << n;
  }
}

// A larger room becomes 32 and only 32 bytes are written.
TEST(Sm3, LargerRoomWritesExactlyThirtyTwoBytes) {
  Bytes out(64, 0xCC);
  uint32_t len = 64;
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(SM3(abc, 3, out.data(), &len), 0);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(ToHex(out.data(), 32), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(32, 0xCC));
}

// Refusals report -1 and leave the output and the out-length untouched.
TEST(Sm3, RefusalsWriteNothing) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  struct Case {
    const char* name;
    const unsigned char* data;
    uint32_t count;
    bool null_out;
    uint32_t room;
  };
  const Case cases[] = {
      {"null data", nullptr, 3, false, 32}, {"count 0", abc, 0, false, 32}, {"null output", abc, 3, true, 32},
      {"room 31", abc, 3, false, 31},       {"room 0", abc, 3, false, 0},
  };
  for (const auto& c : cases) {
    Bytes out(32, 0xAB);
    uint32_t len = c.room;
    EXPECT_EQ(SM3(c.data, c.count, c.null_out ? nullptr : out.data(), &len), -1) << c.name;
    EXPECT_EQ(len, c.room) << c.name;
    EXPECT_EQ(out, Bytes(32, 0xAB)) << c.name;
  }
}

}  // namespace
