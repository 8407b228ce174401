/*
 * Checks the single-block calls SM4_encrypt and SM4_decrypt against fixed vectors, against
 * OpenSSL's SM4, and for shared buffers, write bounds and concurrent use. Keys and blocks are 16
 * bytes, passed as bare pointers with no length, so the tests size every buffer themselves. Tests
 * that need OpenSSL's answer first look up SM4-ECB and skip without it; the others run regardless.
 * Random inputs come from fixed seeds, so a failure can be repeated.
 */
#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "support/bytes.h"
#include "support/openssl_reference.h"

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::ToHex;

namespace {

// Doubles as the plaintext in both standard examples, which is why decryption there must give back
// kKey.
const Bytes kKey = FromHex("0123456789abcdeffedcba9876543210");

// OpenSSL's own SM4 on one block, no padding.
Bytes OpenSslSm4(const Bytes& key, const Bytes& block, bool encrypt) {
  Bytes out(16);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
  // function returning Bytes.
  EXPECT_TRUE(vemo_testing::Sm4Block(encrypt, key.data(), block.data(), out.data()));
  return out;
}

// GB/T 32907-2016, appendix A, example 1.
TEST(Sm4, StandardExample) {
  Bytes out(16), back(16);
  EXPECT_EQ(SM4_encrypt(kKey.data(), kKey.data(), out.data()), 0);
  EXPECT_EQ(ToHex(out), "681edf34d206965e86b3e94f536e4246");
  EXPECT_EQ(SM4_decrypt(kKey.data(), out.data(), back.data()), 0);
  EXPECT_EQ(back, kKey);
}

// GB/T 32907-2016, appendix A, example 2: 1,000,000 encryptions in a row.
TEST(Sm4, StandardMillionIterations) {
  Bytes block = kKey;
  // Input and output are the same buffer, so each round encrypts the previous result and one wrong
  // round changes the final value.
  for (int i = 0; i < 1000000; ++i) SM4_encrypt(kKey.data(), block.data(), block.data());
  EXPECT_EQ(ToHex(block), "595298c7c6fd271f0402f804c33d3f66");
  for (int i = 0; i < 1000000; ++i) SM4_decrypt(kKey.data(), block.data(), block.data());
  EXPECT_EQ(block, kKey);
}

TEST(Sm4, MatchesOpenSslOnRandomKeysAndBlocks) {
  if (vemo_testing::ReferenceCipher("SM4-ECB") == nullptr) GTEST_SKIP() << "the linked OpenSSL was built without SM4";
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) {
    const Bytes key = vemo_testing::RandomBytes(rng, 16), block = vemo_testing::RandomBytes(rng, 16);
    Bytes ct(16), pt(16);
    ASSERT_EQ(SM4_encrypt(key.data(), block.data(), ct.data()), 0);
    ASSERT_EQ(ct, OpenSslSm4(key, block, true)) << ToHex(key) << " " << ToHex(block);
    // Decrypts the random block, not ct: a round trip would still pass if both directions shared
    // the same mistake.
    ASSERT_EQ(SM4_decrypt(key.data(), block.data(), pt.data()), 0);
    ASSERT_EQ(pt, OpenSslSm4(key, block, false));
  }
  // All-zero and all-one keys and blocks.
  for (unsigned char k : {0x00, 0xff}) {
    for (unsigned char b : {0x00, 0xff}) {
      const Bytes key(16, k), block(16, b);
      Bytes ct(16);
      EXPECT_EQ(SM4_encrypt(key.data(), block.data(), ct.data()), 0);
      EXPECT_EQ(ct, OpenSslSm4(key, block, true));
    }
  }
}

// The output may share storage with the input or the key; exactly 16 bytes
// are written and the inputs are left alone.
TEST(Sm4, AliasingAndBounds) {
  const Bytes block = FromHex("00112233445566778899aabbccddeeff");
  // Results from separate buffers are the yardstick here, so this test shows consistency, not
  // correctness.
  Bytes expected_ct(16), expected_pt(16);
  SM4_encrypt(kKey.data(), block.data(), expected_ct.data());
  SM4_decrypt(kKey.data(), block.data(), expected_pt.data());

  for (bool decrypt : {false, true}) {
    auto fn = decrypt ? SM4_decrypt : SM4_encrypt;
    const Bytes& expected = decrypt ? expected_pt : expected_ct;

    Bytes in_place = block;
    fn(kKey.data(), in_place.data(), in_place.data());
    EXPECT_EQ(in_place, expected);

    // Fails if key bytes are still read after output has begun to overwrite them.
    Bytes key_place = kKey;
    fn(key_place.data(), block.data(), key_place.data());
    EXPECT_EQ(key_place, expected);

    // The upper 16 bytes keep 0xEE unless the call writes past its block.
    Bytes out(32, 0xEE);
    const Bytes key_copy = kKey, block_copy = block;
    fn(key_copy.data(), block_copy.data(), out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), expected);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(16, 0xEE));
    EXPECT_EQ(key_copy, kKey);
    EXPECT_EQ(block_copy, block);
  }
}

TEST(Sm4, ConcurrentCallsAgreeWithOpenSsl) {
  if (vemo_testing::ReferenceCipher("SM4-ECB") == nullptr) GTEST_SKIP() << "the linked OpenSSL was built without SM4";
  std::mt19937_64 rng(11);
  std::vector<std::pair<Bytes, Bytes>> cases;
  std::vector<Bytes> expected;
  for (int i = 0; i < 64; ++i) {
    cases.emplace_back(vemo_testing::RandomBytes(rng, 16), vemo_testing::RandomBytes(rng, 16));
    // Computed before any thread starts, so the threads only read the vectors and share a single
    // written variable, the atomic counter.
    expected.push_back(OpenSslSm4(cases.back().first, cases.back().second, true));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // 8 threads of 500 rounds over 64 cases make 256,000 encryptions.
      for (int round = 0; round < 500; ++round) {
        for (size_t i = 0; i < cases.size(); ++i) {
          unsigned char out[16];
          SM4_encrypt(cases[i].first.data(), cases[i].second.data(), out);
          if (std::memcmp(out, expected[i].data(), 16) != 0) ++mismatches;
        }
      }
    });
  }
  // The threads hold references to these locals, and destroying an unjoined thread would terminate
  // the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
