// The C functions of SM2 in the standard's forms, through the shared
// library: the room convention, each function's round trip and codes, and
// OpenSSL's SM2 on the other side where it has it. The arithmetic and the
// encodings themselves are tested in tests/internal/sm2_standard_test.cpp.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/sm2_openssl.h"

using vemo_testing::Bytes;
using vemo_testing::ToHex;

namespace {

struct KeyPair {
  Bytes pub = Bytes(65), d = Bytes(32);
};

KeyPair NewKeyPair() {
  std::string pub_text, pri_text;
  EXPECT_EQ(SM2_gen_keypair(pub_text, pri_text), 0);
  KeyPair k;
  int is_private = 0;
  EXPECT_EQ(vemo_sm2_key_read(reinterpret_cast<const unsigned char*>(pri_text.data()), pri_text.size(), &is_private,
                              k.pub.data(), k.d.data()),
            0);
  EXPECT_EQ(is_private, 1);
  return k;
}

// Calls f(out, room, &length) first as a size query, then with one byte too
// few, then with the room asked for; returns the output.
template <class F>
Bytes WithRoom(F f, int* rc) {
  size_t needed = 0;
  EXPECT_EQ(f(nullptr, 0, &needed), VEMO_ROOM_TOO_SMALL);
  Bytes out(needed + 1, 0xee);
  size_t length = 12345;
  EXPECT_EQ(f(out.data(), needed - 1, &length), VEMO_ROOM_TOO_SMALL);
  EXPECT_EQ(length, needed);
  EXPECT_EQ(out[0], 0xee);  // nothing written
  length = 0;
  *rc = f(out.data(), needed, &length);
  if (*rc != 0) return {};
  EXPECT_LE(length, needed);
  out.resize(length);
  return out;
}

TEST(Sm2StandardC, EncryptDecryptConvertEveryForm) {
  const KeyPair k = NewKeyPair();
  const Bytes m = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  const int forms[] = {VEMO_SM2_CIPHER_DER, VEMO_SM2_CIPHER_C1C3C2, VEMO_SM2_CIPHER_C1C2C3};
  for (int form : forms) {
    int rc = 0;
    const Bytes c = WithRoom(
        [&](unsigned char* out, size_t room, size_t* len) {
          return vemo_sm2_encrypt_standard(k.pub.data(), 65, form, m.data(), m.size(), out, room, len);
        },
        &rc);
    ASSERT_EQ(rc, 0) << form;
    const Bytes back = WithRoom(
        [&](unsigned char* out, size_t room, size_t* len) {
          return vemo_sm2_decrypt_standard(k.d.data(), 32, form, c.data(), c.size(), out, room, len);
        },
        &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(back, m);
    for (int to : forms) {
      const Bytes converted = WithRoom(
          [&](unsigned char* out, size_t room, size_t* len) {
            return vemo_sm2_convert_ciphertext(form, to, c.data(), c.size(), out, room, len);
          },
          &rc);
      ASSERT_EQ(rc, 0);
      Bytes again(m.size());
      size_t len = 0;
      EXPECT_EQ(vemo_sm2_decrypt_standard(k.d.data(), 32, to, converted.data(), converted.size(), again.data(),
                                          again.size(), &len),
                0);
      EXPECT_EQ(again, m);
      if (to == form) {
        EXPECT_EQ(converted, c);
      }
    }
  }
}

TEST(Sm2StandardC, SignVerifyWithIdentities) {
  const KeyPair k = NewKeyPair();
  const Bytes m = {'m', 's', 'g'};
  for (int format : {VEMO_SM2_SIG_RAW, VEMO_SM2_SIG_DER}) {
    for (const char* id : {VEMO_SM2_DEFAULT_ID, "", "bob@example.org"}) {
      int rc = 0;
      const size_t id_len = std::strlen(id);
      // With the public key given and derived: the same Z.
      for (bool give_pub : {true, false}) {
        const Bytes sig = WithRoom(
            [&](unsigned char* out, size_t room, size_t* len) {
              return vemo_sm2_sign_standard(k.d.data(), 32, give_pub ? k.pub.data() : nullptr, 65, id, id_len, m.data(),
                                            m.size(), format, out, room, len);
            },
            &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(
            vemo_sm2_verify_standard(k.pub.data(), 65, id, id_len, m.data(), m.size(), format, sig.data(), sig.size()),
            0);
        EXPECT_EQ(
            vemo_sm2_verify_standard(k.pub.data(), 65, "x", 1, m.data(), m.size(), format, sig.data(), sig.size()),
            VEMO_SM2_SIGNATURE_INVALID);
      }
      // The digest forms agree with Z from vemo_sm2_user_hash.
      unsigned char z[32];
      ASSERT_EQ(vemo_sm2_user_hash(k.pub.data(), 65, id, id_len, z), 0);
      Bytes zm(32 + m.size());
      std::memcpy(zm.data(), z, 32);
      std::memcpy(zm.data() + 32, m.data(), m.size());
      unsigned char e[32];
      uint32_t e_len = 32;
      ASSERT_EQ(SM3(zm.data(), static_cast<uint32_t>(zm.size()), e, &e_len), 0);
      unsigned char sig[72];
      size_t len = 0;
      ASSERT_EQ(vemo_sm2_sign_digest(k.d.data(), 32, e, format, sig, sizeof sig, &len), 0);
      EXPECT_EQ(vemo_sm2_verify_standard(k.pub.data(), 65, id, id_len, m.data(), m.size(), format, sig, len), 0);
      EXPECT_EQ(vemo_sm2_verify_digest(k.pub.data(), 65, e, format, sig, len), 0);
    }
  }
  const std::string too_long(8192, 'i');
  unsigned char z[32];
  EXPECT_EQ(vemo_sm2_user_hash(k.pub.data(), 65, too_long.data(), too_long.size(), z), VEMO_SM2_ID_TOO_LONG);
  unsigned char sig[64];
  size_t len = 0;
  EXPECT_EQ(vemo_sm2_sign_standard(k.d.data(), 32, nullptr, 0, too_long.data(), too_long.size(), m.data(), m.size(),
                                   VEMO_SM2_SIG_RAW, sig, sizeof sig, &len),
            VEMO_SM2_ID_TOO_LONG);
}

// Each kind written, read back, and the codes of what is no key.
TEST(Sm2StandardC, KeyFiles) {
  const KeyPair k = NewKeyPair();
  for (int kind = VEMO_SM2_KEY_SPKI_DER; kind <= VEMO_SM2_KEY_TEXT; ++kind) {
    for (bool is_private : {false, true}) {
      if (kind <= VEMO_SM2_KEY_SPKI_PEM && is_private) continue;
      if (kind >= VEMO_SM2_KEY_PKCS8_DER && kind < VEMO_SM2_KEY_TEXT && !is_private) continue;
      const Bytes& key = is_private ? k.d : k.pub;
      int rc = 0;
      const Bytes file =
          WithRoom([&](unsigned char* out, size_t room,
                       size_t* len) { return vemo_sm2_key_write(kind, key.data(), key.size(), out, room, len); },
                   &rc);
      ASSERT_EQ(rc, 0) << kind;
      int read_private = -1;
      Bytes pub(65), d(32);
      ASSERT_EQ(vemo_sm2_key_read(file.data(), file.size(), &read_private, pub.data(), d.data()), 0) << kind;
      EXPECT_EQ(read_private, is_private ? 1 : 0);
      EXPECT_EQ(pub, k.pub);
      if (is_private) {
        EXPECT_EQ(d, k.d);
      }
    }
  }
  // Key text is what SM2_gen_keypair hands out.
  std::string pub_text, pri_text;
  ASSERT_EQ(SM2_gen_keypair(pub_text, pri_text), 0);
  int is_private = 0;
  Bytes pub(65), d(32);
  ASSERT_EQ(vemo_sm2_key_read(reinterpret_cast<const unsigned char*>(pri_text.data()), pri_text.size(), &is_private,
                              pub.data(), d.data()),
            0);
  char text[45];
  size_t len = 0;
  ASSERT_EQ(
      vemo_sm2_key_write(VEMO_SM2_KEY_TEXT, d.data(), 32, reinterpret_cast<unsigned char*>(text), sizeof text, &len),
      0);
  EXPECT_EQ(std::string(text, len), pri_text);
  char pub_back[89];
  ASSERT_EQ(vemo_sm2_key_write(VEMO_SM2_KEY_TEXT, pub.data(), 65, reinterpret_cast<unsigned char*>(pub_back),
                               sizeof pub_back, &len),
            0);
  EXPECT_EQ(std::string(pub_back), pub_text);

  const std::string encrypted = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n";
  EXPECT_EQ(vemo_sm2_key_read(reinterpret_cast<const unsigned char*>(encrypted.data()), encrypted.size(), &is_private,
                              pub.data(), nullptr),
            VEMO_SM2_BAD_KEY_FILE);
  Bytes off = k.pub;
  off[64] ^= 1;
  EXPECT_EQ(vemo_sm2_key_write(VEMO_SM2_KEY_SPKI_PEM, off.data(), off.size(), nullptr, 0, &len),
            VEMO_SM2_BAD_PUBLIC_KEY);
}

// Null pointers and unknown forms are VEMO_BAD_ARGUMENT-class refusals;
// bad keys and lengths have their own codes.
TEST(Sm2StandardC, Refusals) {
  const KeyPair k = NewKeyPair();
  unsigned char out[256];
  size_t len = 0;
  const unsigned char m[1] = {'x'};
  EXPECT_EQ(vemo_sm2_encrypt_standard(k.pub.data(), 65, 9, m, 1, out, sizeof out, &len), VEMO_BAD_ARGUMENT);
  EXPECT_EQ(vemo_sm2_encrypt_standard(k.pub.data(), 65, VEMO_SM2_CIPHER_DER, m, 1, out, sizeof out, nullptr),
            VEMO_BAD_ARGUMENT);
  EXPECT_EQ(vemo_sm2_encrypt_standard(k.pub.data(), 64, VEMO_SM2_CIPHER_DER, m, 1, out, sizeof out, &len),
            VEMO_SM2_BAD_PUBLIC_KEY);
  EXPECT_EQ(vemo_sm2_encrypt_standard(k.pub.data(), 65, VEMO_SM2_CIPHER_DER, m, 0, out, sizeof out, &len),
            VEMO_SM2_BAD_LENGTH);
  EXPECT_EQ(vemo_sm2_decrypt_standard(k.d.data(), 31, VEMO_SM2_CIPHER_DER, m, 1, out, sizeof out, &len),
            VEMO_SM2_BAD_PRIVATE_KEY);
  EXPECT_EQ(vemo_sm2_decrypt_standard(k.d.data(), 32, VEMO_SM2_CIPHER_C1C3C2, m, 1, out, sizeof out, &len),
            VEMO_SM2_BAD_POINT);
  EXPECT_EQ(vemo_sm2_verify_standard(k.pub.data(), 65, nullptr, 0, m, 1, VEMO_SM2_SIG_RAW, out, 63),
            VEMO_SM2_BAD_LENGTH);
  const Bytes zero(32, 0);
  EXPECT_EQ(vemo_sm2_sign_digest(zero.data(), 32, zero.data(), VEMO_SM2_SIG_RAW, out, sizeof out, &len),
            VEMO_SM2_BAD_PRIVATE_KEY);
  // Every code has its sentence.
  for (int32_t code = VEMO_SM2_BAD_PUBLIC_KEY; code >= VEMO_SM2_BAD_KEY_FILE; --code) {
    EXPECT_STRNE(vemo_result_text("vemo_sm2_decrypt_standard", code),
                 vemo_result_text("vemo_sm2_decrypt_standard", -1999))
        << code;
  }
  EXPECT_NE(std::string(vemo_result_text("vemo_sm2_decrypt_standard", VEMO_SM2_DECRYPT_FAILED)).find("C3"),
            std::string::npos);
}

class Sm2StandardCAgainstOpenSsl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = vemo_testing::Sm2EvpMissing(); !why.empty()) GTEST_SKIP() << why;
  }
};

#if defined(VEMO_TEST_EVP_SM2)
// OpenSSL's PEM keys in, OpenSSL's ciphertext and signature decrypted and
// verified, and ours decrypted and verified there.
TEST_F(Sm2StandardCAgainstOpenSsl, BothWays) {
  auto evp = vemo_testing::Sm2EvpKeygen();
  ASSERT_NE(evp, nullptr);
  const Bytes pem = vemo_testing::Sm2EvpWritePem(evp.get(), true);
  int is_private = 0;
  Bytes pub(65), d(32);
  ASSERT_EQ(vemo_sm2_key_read(pem.data(), pem.size(), &is_private, pub.data(), d.data()), 0);
  const Bytes m(100, 'q');
  const Bytes theirs = vemo_testing::Sm2EvpEncrypt(evp.get(), m);
  Bytes back(m.size());
  size_t len = 0;
  ASSERT_EQ(vemo_sm2_decrypt_standard(d.data(), 32, VEMO_SM2_CIPHER_DER, theirs.data(), theirs.size(), back.data(),
                                      back.size(), &len),
            0);
  EXPECT_EQ(back, m);
  Bytes ours(m.size() + 116);
  ASSERT_EQ(vemo_sm2_encrypt_standard(pub.data(), 65, VEMO_SM2_CIPHER_DER, m.data(), m.size(), ours.data(), ours.size(),
                                      &len),
            0);
  ours.resize(len);
  EXPECT_EQ(vemo_testing::Sm2EvpDecrypt(evp.get(), ours), m);
  const std::string id = "carol";
  const Bytes sig = vemo_testing::Sm2EvpSign(evp.get(), id, m);
  EXPECT_EQ(vemo_sm2_verify_standard(pub.data(), 65, id.data(), id.size(), m.data(), m.size(), VEMO_SM2_SIG_DER,
                                     sig.data(), sig.size()),
            0);
  Bytes our_sig(72);
  ASSERT_EQ(vemo_sm2_sign_standard(d.data(), 32, pub.data(), 65, id.data(), id.size(), m.data(), m.size(),
                                   VEMO_SM2_SIG_DER, our_sig.data(), our_sig.size(), &len),
            0);
  our_sig.resize(len);
  EXPECT_EQ(vemo_testing::Sm2EvpVerify(evp.get(), id, m, our_sig), 1);
}
#else
// Where the cross-checks cannot be compiled, they are reported as skipped
// with the reason.
TEST_F(Sm2StandardCAgainstOpenSsl, CrossChecks) { GTEST_SKIP() << vemo_testing::Sm2EvpMissing(); }
#endif

}  // namespace
