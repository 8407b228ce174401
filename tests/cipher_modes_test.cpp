// CTR and GCM through the C interface, SM4 and AES-256: against OpenSSL
// where it has the mode, RFC 8998's SM4-GCM example and the published
// AES-256 GCM test cases, streamed in uneven pieces, the one-shot AEAD
// forms, wrong tags, rooms and refused arguments.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/openssl_reference.h"

namespace {

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::RandomBytes;
using vemo_testing::ToHex;

struct Free {
  void operator()(vemo_cipher* c) const { vemo_cipher_free(c); }
};
using Cipher = std::unique_ptr<vemo_cipher, Free>;

// OpenSSL's CTR or GCM over the whole input (GCM: the tag appended).
Bytes Evp(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& in) {
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const bool gcm = EVP_CIPHER_mode(cipher) == EVP_CIPH_GCM_MODE;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr), 1);
  if (gcm) {
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr), 1);
  }
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()), 1);
  int n = 0;
  if (!aad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  }
  Bytes out(in.size() + 16);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  int fin = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &fin), 1);
  out.resize(in.size());
  if (gcm) {
    unsigned char tag[16];
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag), 1);
    out.insert(out.end(), tag, tag + 16);
  }
  return out;
}

// The whole text through a context in random pieces; additional data first
// (GCM), then the final step's bytes (GCM encryption: the tag).
Bytes Stream(vemo_cipher* c, std::mt19937_64& rng, const Bytes& aad, const Bytes& in, int32_t* final_rc) {
  for (size_t done = 0; done < aad.size();) {
    const size_t m = std::min<size_t>(aad.size() - done, 1 + rng() % 30);
    EXPECT_EQ(vemo_cipher_aad(c, aad.data() + done, m), 0);
    done += m;
  }
  Bytes out(in.size() + 16);
  size_t at = 0;
  for (size_t done = 0; done < in.size();) {
    const size_t m = std::min<size_t>(in.size() - done, rng() % 700);
    size_t written = 0;
    EXPECT_EQ(vemo_cipher_update(c, in.data() + done, m, out.data() + at, m, &written), 0);
    EXPECT_EQ(written, m);
    done += m, at += written;
  }
  size_t written = 0;
  *final_rc = vemo_cipher_final(c, out.data() + at, 16, &written);
  out.resize(at + (*final_rc == 0 ? written : 0));
  return out;
}

struct Algorithm {
  int id;
  const char* name;
  size_t key;
  const char* ctr;
  const char* gcm;
};
const Algorithm kAlgorithms[] = {{VEMO_SM4, "SM4", 16, "SM4-CTR", "SM4-GCM"},
                                 {VEMO_AES256, "AES-256", 32, "AES-256-CTR", "AES-256-GCM"}};

TEST(CipherModes, CtrMatchesOpenSsl) {
  std::mt19937_64 rng(31);
  for (const auto& a : kAlgorithms) {
    const EVP_CIPHER* ref = vemo_testing::ReferenceCipher(a.ctr);
    if (ref == nullptr) {
      std::printf("skipped for %s: the linked OpenSSL has no %s\n", a.name, a.ctr);
      continue;
    }
    for (int round = 0; round < 30; ++round) {
      const Bytes key = RandomBytes(rng, a.key), iv = round == 0 ? Bytes(16, 0xff) : RandomBytes(rng, 16),
                  text = RandomBytes(rng, rng() % 3000);
      for (int encrypt : {VEMO_ENCRYPT, VEMO_DECRYPT}) {
        Cipher c(vemo_cipher_new(a.id, VEMO_CTR, encrypt, key.data(), iv.data()));
        ASSERT_TRUE(c) << a.name;
        int32_t rc = 1;
        EXPECT_EQ(ToHex(Stream(c.get(), rng, {}, text, &rc)), ToHex(Evp(ref, key, iv, {}, text))) << a.name;
        EXPECT_EQ(rc, 0);
      }
    }
  }
}

// GCM both ways, streamed and one-shot, against OpenSSL (where it has the
// cipher) with IVs of 12 and other lengths.
TEST(CipherModes, GcmMatchesOpenSslBothWays) {
  std::mt19937_64 rng(32);
  for (const auto& a : kAlgorithms) {
    const EVP_CIPHER* ref = vemo_testing::ReferenceCipher(a.gcm);
    if (ref == nullptr) {
      std::printf("skipped for %s: the linked OpenSSL has no %s (the RFC 8998 example covers it)\n", a.name, a.gcm);
      continue;
    }
    for (int round = 0; round < 40; ++round) {
      const Bytes key = RandomBytes(rng, a.key), iv = RandomBytes(rng, round % 3 == 0 ? 1 + rng() % 30 : 12),
                  aad = RandomBytes(rng, rng() % 60), text = RandomBytes(rng, rng() % 2500);
      const Bytes expected = Evp(ref, key, iv, aad, text);
      Cipher enc(vemo_cipher_new_aead(a.id, VEMO_ENCRYPT, key.data(), iv.data(), iv.size()));
      ASSERT_TRUE(enc);
      int32_t rc = 1;
      ASSERT_EQ(ToHex(Stream(enc.get(), rng, aad, text, &rc)), ToHex(expected)) << a.name;
      EXPECT_EQ(rc, 0);

      Bytes sealed(text.size() + 16);
      size_t written = 0;
      ASSERT_EQ(vemo_aead_seal(a.id, key.data(), iv.data(), iv.size(), aad.data(), aad.size(), text.data(), text.size(),
                               sealed.data(), sealed.size(), &written),
                0);
      EXPECT_EQ(sealed, expected);
      Bytes opened(text.size());
      ASSERT_EQ(vemo_aead_open(a.id, key.data(), iv.data(), iv.size(), aad.data(), aad.size(), sealed.data(),
                               sealed.size(), opened.data(), opened.size(), &written),
                0);
      EXPECT_EQ(opened, text);

      Cipher dec(vemo_cipher_new_aead(a.id, VEMO_DECRYPT, key.data(), iv.data(), iv.size()));
      ASSERT_EQ(vemo_cipher_set_tag(dec.get(), expected.data() + text.size(), 16), 0);
      const Bytes body(expected.begin(), expected.end() - 16);
      EXPECT_EQ(Stream(dec.get(), rng, aad, body, &rc), text);
      EXPECT_EQ(rc, 0) << "the tag did not hold";
    }
  }
}

// RFC 8998, appendix A.1, through the C interface.
TEST(CipherModes, Sm4GcmRfc8998Example) {
  const Bytes key = FromHex("0123456789abcdeffedcba9876543210"), iv = FromHex("00001234567800000000abcd"),
              aad = FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
              text = FromHex(
                  "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbccccccccccccccccddddddddddddddddeeeeeeeeeeeeeeeeffffffffffffffff"
                  "eeeeeeeeeeeeeeeeaaaaaaaaaaaaaaaa");
  Bytes out(text.size() + 16);
  size_t written = 0;
  ASSERT_EQ(vemo_aead_seal(VEMO_SM4, key.data(), iv.data(), iv.size(), aad.data(), aad.size(), text.data(), text.size(),
                           out.data(), out.size(), &written),
            0);
  EXPECT_EQ(ToHex(out),
            "17f399f08c67d5ee19d0dc9969c4bb7d5fd46fd3756489069157b282bb200735d82710ca5c22f0ccfa7cbf93d496ac15a56834cbc"
            "f98c397b4024a2691233b8d83de3541e4c2b58177e065a9bf7b62ec");
  Cipher c(vemo_cipher_new(VEMO_SM4, VEMO_GCM, VEMO_ENCRYPT, key.data(), iv.data()));
  std::mt19937_64 rng(33);
  int32_t rc = 1;
  EXPECT_EQ(Stream(c.get(), rng, aad, text, &rc), out);
}

// The published GCM test cases for 256-bit keys (cases 13 to 18 of the
// mode's original paper, which NIST's GCM pages carry): the one-shot seal
// gives the ciphertext and tag, the one-shot open gives the text back. Cases 17 and 18
// (8- and 60-byte IVs) are checked by their tags, which cover the
// ciphertext.
TEST(CipherModes, Aes256GcmPublishedCases) {
  const std::string key15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
                    text60 =
                        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b5"
                        "25b16aedf5aa0de657ba637b39",
                    aad16 = "feedfacedeadbeeffeedfacedeadbeefabaddad2",
                    cipher60 =
                        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10568288"
                        "38c5f61e6393ba7a0abcc9f662";
  struct Case {
    int number;
    std::string key, iv, aad, text, cipher, tag;
  };
  const Case cases[] = {
      {13, std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {14, std::string(64, '0'), std::string(24, '0'), "", std::string(32, '0'), "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {15, key15, "cafebabefacedbaddecaf888", "", text60 + "1aafd255", cipher60 + "898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
      {16, key15, "cafebabefacedbaddecaf888", aad16, text60, cipher60, "76fc6ece0f4e1768cddf8853bb2d551b"},
      {17, key15, "cafebabefacedbad", aad16, text60, "", "3a337dbf46a792c45e454913fe2ea8f2"},
      {18, key15,
       "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de"
       "6a57a637b39b",
       aad16, text60, "", "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
  };
  for (const Case& c : cases) {
    const Bytes key = FromHex(c.key), iv = FromHex(c.iv), aad = FromHex(c.aad), text = FromHex(c.text);
    Bytes sealed(text.size() + 16);
    size_t written = 0;
    ASSERT_EQ(vemo_aead_seal(VEMO_AES256, key.data(), iv.data(), iv.size(), aad.data(), aad.size(), text.data(),
                             text.size(), sealed.data(), sealed.size(), &written),
              0)
        << "case " << c.number;
    ASSERT_EQ(written, sealed.size());
    const std::string hex = ToHex(sealed);
    EXPECT_EQ(hex.substr(hex.size() - 32), c.tag) << "case " << c.number;
    if (!c.cipher.empty()) {
      EXPECT_EQ(hex.substr(0, hex.size() - 32), c.cipher) << "case " << c.number;
    }
    Bytes opened(text.size() + 1);
    ASSERT_EQ(vemo_aead_open(VEMO_AES256, key.data(), iv.data(), iv.size(), aad.data(), aad.size(), sealed.data(),
                             sealed.size(), opened.data(), opened.size(), &written),
              0)
        << "case " << c.number;
    opened.resize(written);
    EXPECT_EQ(opened, text) << "case " << c.number;
  }
}

// A wrong tag: the one-shot open writes nothing and says -1; the streamed
// decryption's final says -1 (also with no tag set).
TEST(CipherModes, WrongTagIsRefused) {
  std::mt19937_64 rng(34);
  for (const auto& a : kAlgorithms) {
    const Bytes key = RandomBytes(rng, a.key), iv = RandomBytes(rng, 12), aad = RandomBytes(rng, 5),
                text = RandomBytes(rng, 90);
    Bytes sealed(text.size() + 16);
    size_t written = 0;
    ASSERT_EQ(vemo_aead_seal(a.id, key.data(), iv.data(), 12, aad.data(), aad.size(), text.data(), text.size(),
                             sealed.data(), sealed.size(), &written),
              0);
    for (size_t at : {size_t{0}, size_t{45}, sealed.size() - 1}) {
      Bytes bad = sealed;
      bad[at] ^= 0x20;
      Bytes out(text.size(), 0x77);
      written = 12345;
      EXPECT_EQ(vemo_aead_open(a.id, key.data(), iv.data(), 12, aad.data(), aad.size(), bad.data(), bad.size(),
                               out.data(), out.size(), &written),
                -1)
          << a.name << " byte " << at;
      EXPECT_EQ(out, Bytes(text.size(), 0x77)) << a.name << ": written before the tag held";
      EXPECT_EQ(written, 12345u);
    }
    for (bool set_tag : {true, false}) {
      Cipher dec(vemo_cipher_new(a.id, VEMO_GCM, VEMO_DECRYPT, key.data(), iv.data()));
      Bytes tag(sealed.end() - 16, sealed.end());
      tag[3] ^= 1;
      if (set_tag) {
        ASSERT_EQ(vemo_cipher_set_tag(dec.get(), tag.data(), 16), 0);
      }
      int32_t rc = 0;
      Stream(dec.get(), rng, aad, Bytes(sealed.begin(), sealed.end() - 16), &rc);
      EXPECT_EQ(rc, -1) << a.name << (set_tag ? ", wrong tag" : ", no tag set");
    }
  }
}

TEST(CipherModes, RoomsAndRefusals) {
  const Bytes key(32, 1), iv(16, 2), text(40, 3);
  for (const auto& a : kAlgorithms) {
    Bytes out(100);
    size_t written = 0;
    EXPECT_EQ(
        vemo_aead_seal(a.id, key.data(), iv.data(), 12, nullptr, 0, text.data(), text.size(), out.data(), 55, &written),
        VEMO_ROOM_TOO_SMALL);
    EXPECT_EQ(written, 56u);
    ASSERT_EQ(
        vemo_aead_seal(a.id, key.data(), iv.data(), 12, nullptr, 0, text.data(), text.size(), out.data(), 56, &written),
        0);
    EXPECT_EQ(
        vemo_aead_open(a.id, key.data(), iv.data(), 12, nullptr, 0, out.data(), 56, out.data() + 60, 39, &written),
        VEMO_ROOM_TOO_SMALL);
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(vemo_aead_open(a.id, key.data(), iv.data(), 12, nullptr, 0, out.data(), 15, out.data(), 100, &written),
              -1)
        << "shorter than a tag";
    EXPECT_EQ(
        vemo_aead_seal(a.id, key.data(), iv.data(), 0, nullptr, 0, text.data(), text.size(), out.data(), 100, &written),
        VEMO_BAD_ARGUMENT)
        << "an empty IV";
    EXPECT_EQ(vemo_cipher_new_aead(a.id, VEMO_ENCRYPT, key.data(), iv.data(), 0), nullptr);
    EXPECT_EQ(vemo_cipher_new(a.id, VEMO_CTR, VEMO_ENCRYPT, key.data(), nullptr), nullptr);

    Cipher ctr(vemo_cipher_new(a.id, VEMO_CTR, VEMO_ENCRYPT, key.data(), iv.data()));
    EXPECT_EQ(vemo_cipher_update(ctr.get(), text.data(), 40, out.data(), 39, &written), VEMO_ROOM_TOO_SMALL);
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(vemo_cipher_aad(ctr.get(), text.data(), 1), VEMO_BAD_ARGUMENT) << "additional data in CTR";

    Cipher gcm(vemo_cipher_new(a.id, VEMO_GCM, VEMO_ENCRYPT, key.data(), iv.data()));
    ASSERT_EQ(vemo_cipher_update(gcm.get(), text.data(), 40, out.data(), 40, &written), 0);
    EXPECT_EQ(vemo_cipher_aad(gcm.get(), text.data(), 1), VEMO_BAD_ARGUMENT) << "additional data after text";
    EXPECT_EQ(vemo_cipher_set_tag(gcm.get(), text.data(), 16), VEMO_BAD_ARGUMENT) << "a tag to check when sealing";
    EXPECT_EQ(vemo_cipher_final(gcm.get(), out.data(), 15, &written), VEMO_ROOM_TOO_SMALL);
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(vemo_cipher_final(gcm.get(), out.data(), 16, &written), 0);
    EXPECT_EQ(vemo_cipher_final(gcm.get(), out.data(), 16, &written), VEMO_BAD_ARGUMENT) << "finished";
  }
  EXPECT_EQ(vemo_cipher_new(VEMO_DES, VEMO_CTR, VEMO_ENCRYPT, key.data(), iv.data()), nullptr);
  EXPECT_EQ(vemo_cipher_new_aead(VEMO_DES, VEMO_ENCRYPT, key.data(), iv.data(), 12), nullptr);
}

}  // namespace
