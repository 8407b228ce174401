// SM4-CTR and SM4-GCM against the published examples and OpenSSL, and the
// GCM mode itself (over AES-256 from OpenSSL's ECB) against OpenSSL's
// AES-256-GCM, on both GHASH paths, streamed in uneven pieces.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sm4/ghash.h"
#include "sm4/modes.h"
#include "sm4/sm4.h"
#include "support/bytes.h"
#include "support/cpu_override.h"
#include "support/openssl_reference.h"

namespace {

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::RandomBytes;
using vemo_testing::ToHex;
namespace s4 = vemo::sm4;

// OpenSSL's stream or AEAD cipher over the whole input; for GCM the tag is
// appended (encryption) or checked (decryption; empty result on a wrong tag).
Bytes Evp(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& in,
          const Bytes& tag = {}) {
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const bool gcm = EVP_CIPHER_mode(cipher) == EVP_CIPH_GCM_MODE;
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0), 1);
  if (gcm) {
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr), 1);
  }
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), -1), 1);
  int n = 0;
  if (!aad.empty()) {
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  }
  Bytes out(in.size() + 32);
  int len = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
  if (gcm && !encrypt) {
    Bytes t = tag;
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(t.size()), t.data());
  }
  int fin = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) != 1) return {};
  out.resize(static_cast<size_t>(len + fin));
  if (gcm && encrypt) {
    unsigned char t[16];
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, t), 1);
    out.insert(out.end(), t, t + 16);
  }
  return out;
}

// Random cut points of n bytes, so that every piece boundary is exercised.
std::vector<size_t> Pieces(std::mt19937_64& rng, size_t n) {
  std::vector<size_t> cuts;
  for (size_t done = 0; done < n;) {
    const size_t m = std::min<size_t>(n - done, rng() % 3 == 0 ? rng() % 40 : rng() % 400);
    cuts.push_back(m);
    done += m;
  }
  return cuts;
}

// The examples section "=== SM4-CTR Examples" of the SM4 draft's appendix:
// each example's plaintext, key, IV and ciphertext, read from its blocks.
struct CtrExample {
  Bytes plaintext, key, iv, ciphertext;
};
std::vector<CtrExample> DraftCtrExamples() {
  std::ifstream file(std::string(VEMO_VECTORS_DIR) + "/sm4-draft/97-examples.adoc");
  std::vector<CtrExample> examples;
  std::string line, label, hex;
  bool in_section = false, in_block = false;
  while (std::getline(file, line)) {
    if (line.rfind("=== ", 0) == 0) in_section = line.find("SM4-CTR") != std::string::npos;
    if (!in_section) continue;
    if (line.rfind("==== ", 0) == 0) examples.emplace_back();
    if (line == "----") {
      if (in_block && !examples.empty()) {
        Bytes value = FromHex(hex);
        CtrExample& e = examples.back();
        if (label == "Plaintext:") e.plaintext = value;
        if (label == "Encryption Key:") e.key = value;
        if (label == "IV:") e.iv = value;
        if (label == "Ciphertext:") e.ciphertext = value;
      }
      in_block = !in_block;
      hex.clear();
      continue;
    }
    if (in_block) {
      for (char c : line)
        if (c != ' ') hex += c;
    } else if (!line.empty() && line.back() == ':') {
      label = line;
    }
  }
  return examples;
}

TEST(Sm4Ctr, DraftExamples) {
  const auto examples = DraftCtrExamples();
  if (examples.empty()) GTEST_SKIP() << "the SM4 draft's examples are not at " << VEMO_VECTORS_DIR << "/sm4-draft";
  EXPECT_GE(examples.size(), 2u);
  for (const auto& e : examples) {
    ASSERT_EQ(e.key.size(), 16u);
    ASSERT_EQ(e.iv.size(), 16u);
    ASSERT_FALSE(e.plaintext.empty());
    ASSERT_EQ(e.ciphertext.size(), e.plaintext.size());
    Bytes out(e.plaintext.size());
    s4::Ctr(e.key.data(), e.iv.data()).Update(e.plaintext.data(), out.data(), out.size());
    EXPECT_EQ(ToHex(out), ToHex(e.ciphertext));
    s4::Ctr(e.key.data(), e.iv.data()).Update(out.data(), out.data(), out.size());
    EXPECT_EQ(out, e.plaintext);
  }
}

// Random lengths, in pieces, in place; counters that carry through many
// bytes (and wrap all 128 bits).
TEST(Sm4Ctr, MatchesOpenSsl) {
  const EVP_CIPHER* ref = vemo_testing::ReferenceCipher("SM4-CTR");
  if (ref == nullptr) GTEST_SKIP() << "the linked OpenSSL has no SM4-CTR";
  std::mt19937_64 rng(0xc7);
  const Bytes ivs[] = {FromHex("ffffffffffffffffffffffffffffffff"), FromHex("000000000000000000000000fffffffe"),
                       FromHex("0000000000000000ffffffffffffffff")};
  for (int round = 0; round < 60; ++round) {
    const Bytes key = RandomBytes(rng, 16);
    const Bytes iv = round < 3 ? ivs[round] : RandomBytes(rng, 16);
    const Bytes text = RandomBytes(rng, rng() % 3000);
    const Bytes expected = Evp(ref, true, key, iv, {}, text);
    s4::Ctr ctr(key.data(), iv.data());
    Bytes out = text;
    size_t done = 0;
    for (size_t m : Pieces(rng, text.size())) {
      ctr.Update(out.data() + done, out.data() + done, m);
      done += m;
    }
    ASSERT_EQ(ToHex(out), ToHex(expected)) << "IV " << ToHex(iv) << ", " << text.size() << " bytes";
  }
}

// CBC both ways, in several calls (the IV carried between them), in place,
// against OpenSSL's SM4-CBC; on each block path.
TEST(Sm4Cbc, MatchesOpenSslOnEveryPath) {
  const EVP_CIPHER* ref = vemo_testing::ReferenceCipher("SM4-CBC");
  if (ref == nullptr) GTEST_SKIP() << "the linked OpenSSL has no SM4-CBC";
  std::mt19937_64 rng(0xcb);
  for (s4::Path path :
       {s4::Path::kPortable, s4::Path::kAesNi, s4::Path::kAesNiAvx2, s4::Path::kGfniAvx2, s4::Path::kGfniAvx512}) {
    if (!vemo_testing::UseSm4Path(path)) continue;
    for (size_t blocks : {1, 2, 7, 64, 65, 130, 300}) {
      const Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), text = RandomBytes(rng, 16 * blocks);
      Bytes expected;
      ASSERT_TRUE(vemo_testing::EvpCipher(ref, true, key.data(), iv.data(), text, expected, false));
      uint32_t rk[32];
      s4::ExpandKey(key.data(), rk);
      Bytes out = text, chain = iv;
      const size_t first = blocks / 3;
      s4::CbcEncrypt(rk, chain.data(), out.data(), out.data(), first);
      s4::CbcEncrypt(rk, chain.data(), out.data() + 16 * first, out.data() + 16 * first, blocks - first);
      ASSERT_EQ(ToHex(out), ToHex(expected)) << s4::PathName(path) << ", " << blocks << " blocks";
      s4::ReverseRoundKeys(rk);
      chain = iv;
      s4::CbcDecrypt(rk, chain.data(), out.data(), out.data(), blocks - first);
      s4::CbcDecrypt(rk, chain.data(), out.data() + 16 * (blocks - first), out.data() + 16 * (blocks - first), first);
      ASSERT_EQ(out, text) << s4::PathName(path) << ", " << blocks << " blocks";
    }
  }
  vemo::cpu::ResetForTesting();
}

// RFC 8998, appendix A.1.
TEST(Sm4Gcm, Rfc8998Example) {
  const Bytes key = FromHex("0123456789abcdeffedcba9876543210"), iv = FromHex("00001234567800000000abcd"),
              aad = FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
              text = FromHex(
                  "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbccccccccccccccccddddddddddddddddeeeeeeeeeeeeeeeeffffffffffffffff"
                  "eeeeeeeeeeeeeeeeaaaaaaaaaaaaaaaa");
  const std::string cipher_hex =
      "17f399f08c67d5ee19d0dc9969c4bb7d5fd46fd3756489069157b282bb200735d82710ca5c22f0ccfa7cbf93d496ac15a56834cbcf98c397"
      "b4024a2691233b8d";
  const std::string tag_hex = "83de3541e4c2b58177e065a9bf7b62ec";
  for (bool portable : {false, true}) {
    // Without PCLMULQDQ both passes run the portable multiplication.
    const bool as_asked = vemo_testing::UseGhashPortable(portable);
    ASSERT_TRUE(as_asked || !portable) << "PCLMULQDQ hidden, yet GHASH still uses it";
    Bytes out(text.size()), tag(16);
    ASSERT_TRUE(s4::GcmSeal(key.data(), iv.data(), iv.size(), aad.data(), aad.size(), text.data(), text.size(),
                            out.data(), tag.data()));
    EXPECT_EQ(ToHex(out), cipher_hex);
    EXPECT_EQ(ToHex(tag), tag_hex);
    Bytes back(text.size());
    EXPECT_TRUE(s4::GcmOpen(key.data(), iv.data(), iv.size(), aad.data(), aad.size(), out.data(), out.size(),
                            tag.data(), 16, back.data()));
    EXPECT_EQ(back, text);
    // Truncated tags of 12 to 16 bytes hold; shorter ones are refused.
    for (size_t t = 11; t <= 16; ++t) {
      Bytes again(text.size());
      EXPECT_EQ(s4::GcmOpen(key.data(), iv.data(), iv.size(), aad.data(), aad.size(), out.data(), out.size(),
                            tag.data(), t, again.data()),
                t >= 12)
          << t;
    }
  }
  vemo::cpu::ResetForTesting();
}

// A wrong tag, ciphertext, additional data or IV: refused, nothing written.
TEST(Sm4Gcm, OpenRefusesAnyChangeAndWritesNothing) {
  std::mt19937_64 rng(0x9c);
  const Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, 12), aad = RandomBytes(rng, 33),
              text = RandomBytes(rng, 100);
  Bytes ct(text.size()), tag(16);
  ASSERT_TRUE(s4::GcmSeal(key.data(), iv.data(), iv.size(), aad.data(), aad.size(), text.data(), text.size(), ct.data(),
                          tag.data()));
  struct Case {
    const char* what;
    size_t which, at;
  } cases[] = {{"tag first byte", 0, 0},
               {"tag last byte", 0, 15},
               {"ciphertext", 1, 57},
               {"additional data", 2, 0},
               {"IV", 3, 11}};
  for (const auto& c : cases) {
    Bytes t = tag, x = ct, a = aad, v = iv;
    Bytes* target[] = {&t, &x, &a, &v};
    (*target[c.which])[c.at] ^= 0x01;
    Bytes out(text.size(), 0x5a);
    EXPECT_FALSE(
        s4::GcmOpen(key.data(), v.data(), v.size(), a.data(), a.size(), x.data(), x.size(), t.data(), 16, out.data()))
        << c.what;
    EXPECT_EQ(out, Bytes(text.size(), 0x5a)) << c.what << ": written before the tag held";
  }
  Bytes out(text.size());
  EXPECT_FALSE(s4::GcmSeal(key.data(), iv.data(), 0, nullptr, 0, text.data(), text.size(), out.data(), tag.data()))
      << "an empty IV";
}

TEST(Sm4Gcm, MatchesOpenSslWhereItHasSm4Gcm) {
  const EVP_CIPHER* ref = vemo_testing::ReferenceCipher("SM4-GCM");
  if (ref == nullptr) GTEST_SKIP() << "the linked OpenSSL has no SM4-GCM (AES-256-GCM checks the mode below)";
  std::mt19937_64 rng(0x4c);
  for (int round = 0; round < 80; ++round) {
    const Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, round % 4 == 0 ? 1 + rng() % 40 : 12),
                aad = RandomBytes(rng, rng() % 50), text = RandomBytes(rng, rng() % 2000);
    Bytes out(text.size()), tag(16);
    ASSERT_TRUE(s4::GcmSeal(key.data(), iv.data(), iv.size(), aad.data(), aad.size(), text.data(), text.size(),
                            out.data(), tag.data()));
    out.insert(out.end(), tag.begin(), tag.end());
    ASSERT_EQ(ToHex(out), ToHex(Evp(ref, true, key, iv, aad, text)));
  }
}

// The mode over AES-256 (blocks from OpenSSL's ECB) against OpenSSL's
// AES-256-GCM: IVs of several lengths, additional data and text in random
// pieces, in place, both directions, on each GHASH path.
void AesBlocks(const void* context, const unsigned char* in, unsigned char* out, size_t blocks) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(const_cast<void*>(context));
  int len = 0;
  EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(16 * blocks));
}

TEST(GcmMode, OverAesMatchesOpenSslAesGcm) {
  const EVP_CIPHER* ecb = vemo_testing::ReferenceCipher("AES-256-ECB");
  const EVP_CIPHER* ref = vemo_testing::ReferenceCipher("AES-256-GCM");
  ASSERT_NE(ecb, nullptr);
  ASSERT_NE(ref, nullptr);
  for (bool portable : {false, true}) {
    if (!vemo_testing::UseGhashPortable(portable)) continue;  // the portable pass covers this processor
    std::mt19937_64 rng(portable ? 0x61 : 0x62);
    const size_t iv_lengths[] = {12, 1, 8, 13, 16, 17, 64};
    for (int round = 0; round < 120; ++round) {
      const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, iv_lengths[round % 7]),
                  aad = RandomBytes(rng, round % 5 == 0 ? 0 : rng() % 70),
                  text = RandomBytes(rng, round % 6 == 0 ? rng() % 20 : rng() % 5000);
      vemo::EvpCipherCtxPtr aes(EVP_CIPHER_CTX_new());
      ASSERT_EQ(EVP_EncryptInit_ex(aes.get(), ecb, nullptr, key.data(), nullptr), 1);
      EVP_CIPHER_CTX_set_padding(aes.get(), 0);
      const Bytes expected = Evp(ref, true, key, iv, aad, text);

      s4::Gcm enc(AesBlocks, aes.get(), iv.data(), iv.size(), true);
      size_t done = 0;
      for (size_t m : Pieces(rng, aad.size())) {
        ASSERT_TRUE(enc.Aad(aad.data() + done, m));
        done += m;
      }
      Bytes out = text;
      done = 0;
      for (size_t m : Pieces(rng, text.size())) {
        ASSERT_TRUE(enc.Update(out.data() + done, out.data() + done, m));
        done += m;
      }
      if (!text.empty()) {
        EXPECT_FALSE(enc.Aad(aad.data(), 0)) << "additional data after the text";
      }
      Bytes tag(16);
      enc.Tag(tag.data());
      Bytes got = out;
      got.insert(got.end(), tag.begin(), tag.end());
      ASSERT_EQ(ToHex(got), ToHex(expected)) << "IV " << iv.size() << ", AAD " << aad.size() << ", text " << text.size()
                                             << (portable ? ", portable GHASH" : ", PCLMULQDQ");

      s4::Gcm dec(AesBlocks, aes.get(), iv.data(), iv.size(), false);
      ASSERT_TRUE(dec.Aad(aad.data(), aad.size()));
      done = 0;
      for (size_t m : Pieces(rng, out.size())) {
        ASSERT_TRUE(dec.Update(out.data() + done, out.data() + done, m));
        done += m;
      }
      EXPECT_EQ(out, text);
      tag[rng() % 16] ^= 0x80;
      EXPECT_FALSE(dec.CheckTag(tag.data(), 16));
    }
  }
  vemo::cpu::ResetForTesting();
}

}  // namespace
