#include <gtest/gtest.h>

#include "sm4/sm4.h"
#include "sm4/tables.h"
#include "support/bytes.h"

namespace {

using namespace vemo::sm4;

// The T-table recomputed from its definition, with L written out here
// independently of the library's helper.
TEST(Sm4Tables, TTableIsLOfSboxInTopByte) {
  auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (uint32_t x = 0; x < 256; ++x) {
    const uint32_t b = uint32_t(kSbox[x]) << 24;
    EXPECT_EQ(kT[x], b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24)) << x;
  }
  EXPECT_EQ(kT[0], 0x8ED55B5Bu);
}

TEST(Sm4Tables, KeyTableIsLPrimeOfSboxInTopByte) {
  auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (uint32_t x = 0; x < 256; ++x) {
    const uint32_t b = uint32_t(kSbox[x]) << 24;
    EXPECT_EQ(kTKey[x], b ^ rotl(b, 13) ^ rotl(b, 23)) << x;
  }
}

TEST(Sm4Tables, CkMatchesStandard) {
  EXPECT_EQ(kCk[0], 0x00070E15u);
  EXPECT_EQ(kCk[1], 0x1C232A31u);
  EXPECT_EQ(kCk[31], 0x646B7279u);
}

// Round keys of the worked example in GB/T 32907-2016, appendix A.
TEST(Sm4Tables, RoundKeysOfWorkedExample) {
  const auto key = vemo_testing::FromHex("0123456789abcdeffedcba9876543210");
  const uint32_t expected[32] = {
      0xF12186F9, 0x41662B61, 0x5A6AB19A, 0x7BA92077, 0x367360F4, 0x776A0C61, 0xB6BB89B3, 0x24763151,
      0xA520307C, 0xB7584DBD, 0xC30753ED, 0x7EE55B57, 0x6988608C, 0x30D895B7, 0x44BA14AF, 0x104495A1,
      0xD120B428, 0x73B55FA3, 0xCC874966, 0x92244439, 0xE89E641F, 0x98CA015A, 0xC7159060, 0x99E1FD2E,
      0xB79BD80C, 0x1D2115B0, 0x0E228AEB, 0xF1780C81, 0x428D3654, 0x62293496, 0x01CF72E5, 0x9124A012,
  };
  uint32_t rk[32];
  ExpandKey(key.data(), rk);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rk[i], expected[i]) << "rk" << i;
}

}  // namespace
