// SM2 in the standard's forms: the published examples on the recommended
// curve, OpenSSL's own SM2 both ways (where it has it), the three
// ciphertext encodings, compressed points, the key files, and the refusal
// of every malformed input with its own code.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/der.h"
#include "sm2/curve/curve.h"
#include "sm2/key_files.h"
#include "sm2/sm2.h"
#include "sm2/standard.h"
#include "support/bytes.h"
#include "support/sm2_openssl.h"

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::ToHex;
namespace std_sm2 = vemo::sm2::standard;
namespace keys = vemo::sm2::keys;
using std_sm2::CipherForm;

namespace {

const std::filesystem::path kVectors = std::filesystem::path(VEMO_VECTORS_DIR) / "sm2";

// The sections of published.txt: name -> (key -> value).
using Section = std::map<std::string, std::string>;
std::map<std::string, Section> ReadPublished() {
  std::map<std::string, Section> out;
  std::ifstream in(kVectors / "published.txt");
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      name = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find(" = ");
    if (eq != std::string::npos) out[name][line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

Bytes ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

keys::Key KeyFromScalar(const Bytes& d) {
  keys::Key k;
  const std::string hex = ToHex(d);
  EXPECT_EQ(keys::ReadKey(reinterpret_cast<const uint8_t*>(hex.data()), hex.size(), &k), std_sm2::kOk);
  EXPECT_TRUE(k.is_private);
  return k;
}

Bytes Encrypt(CipherForm form, const uint8_t pub[65], const Bytes& m, const uint8_t* fixed_k = nullptr) {
  uint8_t x[32], y[32], c3[32];
  Bytes c2(m.size());
  EXPECT_EQ(std_sm2::EncryptParts(pub + 1, m.data(), m.size(), fixed_k, x, y, c3, c2.data()), std_sm2::kOk);
  Bytes out(std_sm2::CiphertextSize(form, x, y, m.size()));
  EXPECT_LE(out.size(), std_sm2::MaxCiphertextSize(form, m.size()));
  std_sm2::WriteCiphertext(form, x, y, c3, c2.data(), m.size(), out.data());
  return out;
}

// The message, or the failure code as the only element's negative... kept
// apart: rc receives the result.
Bytes Decrypt(CipherForm form, const uint8_t d[32], const Bytes& c, int* rc) {
  std_sm2::CipherParts parts;
  *rc = std_sm2::ParseCiphertext(form, c.data(), c.size(), &parts);
  if (*rc != std_sm2::kOk) return {};
  Bytes m(parts.length);
  *rc = std_sm2::DecryptParts(d, parts, m.data());
  return *rc == std_sm2::kOk ? m : Bytes();
}

Bytes Digest(const uint8_t pub[65], const std::string& id, const Bytes& m) {
  Bytes e(32);
  EXPECT_EQ(
      std_sm2::MessageDigest(pub, reinterpret_cast<const uint8_t*>(id.data()), id.size(), m.data(), m.size(), e.data()),
      std_sm2::kOk);
  return e;
}

std::string Text(const std::string& hex) {
  const Bytes b = FromHex(hex);
  return std::string(b.begin(), b.end());
}

// ---- Published examples -------------------------------------------------------

class Sm2Published : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kVectors / "published.txt"))
      GTEST_SKIP() << "the published SM2 vectors are not at " << kVectors.string();
    vectors_ = ReadPublished();
  }
  std::map<std::string, Section> vectors_;
};

// The signature example: with its k the signature comes out exactly as
// published, and the published signature verifies; a changed message does not.
TEST_F(Sm2Published, SignatureExamples) {
  const Section& a = vectors_.at("gmt-0003.5-annex-a");
  const keys::Key key = KeyFromScalar(FromHex(a.at("d")));
  const Bytes msg = FromHex(a.at("msg")), sig = FromHex(a.at("sig")), k = FromHex(a.at("k"));
  const Bytes e = Digest(key.pub, Text(a.at("id")), msg);
  uint8_t rs[64];
  ASSERT_EQ(std_sm2::SignDigest(key.d, e.data(), k.data(), rs), std_sm2::kOk);
  EXPECT_EQ(ToHex(rs, 64), ToHex(sig));
  EXPECT_EQ(std_sm2::VerifyDigest(key.pub, e.data(), sig.data()), std_sm2::kOk);
  Bytes other = msg;
  other[0] ^= 1;
  EXPECT_EQ(std_sm2::VerifyDigest(key.pub, Digest(key.pub, Text(a.at("id")), other).data(), sig.data()),
            std_sm2::kSignatureInvalid);
  EXPECT_EQ(std_sm2::VerifyDigest(key.pub, Digest(key.pub, "", msg).data(), sig.data()), std_sm2::kSignatureInvalid);

  // Another identity, a public key given as such and its PKCS#8 file.
  const Section& r = vectors_.at("rustcrypto-sm2dsa");
  const Bytes pub = FromHex(r.at("pub"));
  const Bytes e2 = Digest(pub.data(), Text(r.at("id")), FromHex(r.at("msg")));
  EXPECT_EQ(std_sm2::VerifyDigest(pub.data(), e2.data(), FromHex(r.at("sig")).data()), std_sm2::kOk);
  const Bytes pem = ReadFileBytes(kVectors / r.at("key_file"));
  keys::Key from_file;
  ASSERT_EQ(keys::ReadKey(pem.data(), pem.size(), &from_file), std_sm2::kOk);
  EXPECT_TRUE(from_file.is_private);
  EXPECT_EQ(ToHex(from_file.pub, 65), ToHex(pub));
}

// The encryption examples: the DER one comes out exactly with its k; every
// one decrypts in its form.
TEST_F(Sm2Published, EncryptionExamples) {
  const Section& c = vectors_.at("gmt-0003.5-annex-c");
  const keys::Key key = KeyFromScalar(FromHex(c.at("d")));
  const Bytes msg = FromHex(c.at("msg"));
  EXPECT_EQ(ToHex(Encrypt(CipherForm::kDer, key.pub, msg, FromHex(c.at("k")).data())), ToHex(FromHex(c.at("ct"))));
  for (const char* name : {"gmt-0003.5-annex-c", "rustcrypto-sm2pke", "rustcrypto-sm2pke-asn1"}) {
    const Section& v = vectors_.at(name);
    const keys::Key k = KeyFromScalar(FromHex(v.at("d")));
    const CipherForm form = v.at("ct_form") == "der" ? CipherForm::kDer : CipherForm::kC1C3C2;
    int rc = 0;
    EXPECT_EQ(ToHex(Decrypt(form, k.d, FromHex(v.at("ct")), &rc)), ToHex(FromHex(v.at("msg")))) << name;
    EXPECT_EQ(rc, std_sm2::kOk) << name;
  }
}

// OpenSSL's own test data: a DER ciphertext under a PKCS#8 key in PEM.
TEST_F(Sm2Published, OpenSslDataFileDecrypts) {
  std::ifstream in(kVectors / "evppkey_sm2.txt");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const size_t b = text.find("-----BEGIN PRIVATE KEY-----");
  const size_t e = text.find("-----END PRIVATE KEY-----");
  ASSERT_NE(b, std::string::npos);
  const std::string pem = text.substr(b, e + 25 - b);
  keys::Key key;
  ASSERT_EQ(keys::ReadKey(reinterpret_cast<const uint8_t*>(pem.data()), pem.size(), &key), std_sm2::kOk);
  const size_t at = text.find("Decrypt = SM2_key1");
  const size_t input = text.find("Input = ", at) + 8;
  const Bytes ct = FromHex(text.substr(input, text.find('\n', input) - input));
  int rc = 0;
  const Bytes m = Decrypt(CipherForm::kDer, key.d, ct, &rc);
  EXPECT_EQ(rc, std_sm2::kOk);
  EXPECT_EQ(std::string(m.begin(), m.end()), "The floofy bunnies hop at midnight");
}

// ---- Forms and round trips ------------------------------------------------------

// Every form round-trips at lengths around the key stream's blocks and
// lanes; C1 compressed decrypts too; the own variant's ciphertext does not
// decrypt as the standard's (the key streams differ).
TEST(Sm2Standard, FormsRoundTrip) {
  std::mt19937_64 rng(27);
  const keys::Key key = KeyFromScalar(vemo_testing::RandomBytes(rng, 32));
  for (CipherForm form : {CipherForm::kDer, CipherForm::kC1C3C2, CipherForm::kC1C2C3}) {
    for (size_t len : {1, 31, 32, 33, 95, 96, 97, 200, 257, 513, 1000}) {
      const Bytes m = vemo_testing::RandomBytes(rng, len);
      const Bytes c = Encrypt(form, key.pub, m);
      int rc = 0;
      EXPECT_EQ(Decrypt(form, key.d, c, &rc), m) << static_cast<int>(form) << " " << len;
      if (form == CipherForm::kDer) continue;
      // 02/03 || X in place of 04 || X || Y.
      Bytes compressed{static_cast<uint8_t>(0x02 | (c[64] & 1))};
      compressed.insert(compressed.end(), c.begin() + 1, c.begin() + 33);
      compressed.insert(compressed.end(), c.begin() + 65, c.end());
      EXPECT_EQ(Decrypt(form, key.d, compressed, &rc), m) << len;
    }
  }
  const Bytes m(40, 'a');
  Bytes own(m.size() + 97);
  uint32_t own_len = static_cast<uint32_t>(own.size());
  const std::string pub(reinterpret_cast<const char*>(key.pub), 65);
  ASSERT_EQ(SM2_encrypt(pub, m.data(), 40, own.data(), &own_len), 0);
  // C1 || C2 || C3, the order of kC1C2C3, but the own key derivation.
  int rc = 0;
  Decrypt(CipherForm::kC1C2C3, key.d, own, &rc);
  EXPECT_EQ(rc, std_sm2::kDecryptFailed);
}

// Compressed points: both parities of random points come back, and an x
// with no point on the curve, or not below p, is refused.
TEST(Sm2Standard, CompressedPoints) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20; ++i) {
    const keys::Key key = KeyFromScalar(vemo_testing::RandomBytes(rng, 32));
    uint8_t c[33], xy[64];
    c[0] = static_cast<uint8_t>(0x02 | (key.pub[64] & 1));
    std::memcpy(c + 1, key.pub + 1, 32);
    ASSERT_EQ(std_sm2::ReadPoint(c, 33, xy), std_sm2::kOk);
    EXPECT_EQ(ToHex(xy, 64), ToHex(key.pub + 1, 64));
    c[0] ^= 1;  // the other parity: the negated point
    ASSERT_EQ(std_sm2::ReadPoint(c, 33, xy), std_sm2::kOk);
    EXPECT_NE(ToHex(xy + 32, 32), ToHex(key.pub + 33, 32));
    EXPECT_TRUE(vemo::sm2::ec::IsValidPoint(xy, xy + 32));
  }
  // About half of all x have no point; find some by trying x = 1, 2, ...
  int refused = 0;
  for (uint8_t v = 1; v < 40; ++v) {
    uint8_t c[33] = {0x02};
    c[32] = v;
    uint8_t xy[64];
    const auto rc = std_sm2::ReadPoint(c, 33, xy);
    if (rc != std_sm2::kOk) {
      EXPECT_EQ(rc, std_sm2::kBadPoint);
      ++refused;
    } else {
      EXPECT_TRUE(vemo::sm2::ec::IsValidPoint(xy, xy + 32));
    }
  }
  EXPECT_GT(refused, 5);
  uint8_t p_itself[33];
  p_itself[0] = 0x03;
  std::memcpy(p_itself + 1, FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF").data(), 32);
  uint8_t xy[64];
  EXPECT_EQ(std_sm2::ReadPoint(p_itself, 33, xy), std_sm2::kBadPoint);
}

// ---- Refusals -------------------------------------------------------------------

// One valid DER ciphertext and signature, then each change, with the code
// it must give.
TEST(Sm2Standard, MalformedInputGetsItsCode) {
  std::mt19937_64 rng(9);
  const keys::Key key = KeyFromScalar(vemo_testing::RandomBytes(rng, 32));
  const Bytes m = vemo_testing::RandomBytes(rng, 20);
  Bytes c = Encrypt(CipherForm::kDer, key.pub, m);
  // Pick a ciphertext whose x has its top bit clear, so that its INTEGER
  // has no leading zero and one can be added.
  while (c[4] & 0x80 || c[3] != 0x20) c = Encrypt(CipherForm::kDer, key.pub, m);
  struct Case {
    const char* what;
    Bytes input;
    int code;
  };
  auto with = [&](auto change) {
    Bytes b = c;
    change(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"truncated", Bytes(c.begin(), c.end() - 1), std_sm2::kDerTruncated},
      {"empty", Bytes(), std_sm2::kDerTruncated},
      {"trailing byte", with([](Bytes& b) { b.push_back(0); }), std_sm2::kDerMalformed},
      {"long-form length below 128", with([](Bytes& b) { b.insert(b.begin() + 1, 0x81); }), std_sm2::kDerMalformed},
      {"indefinite length", with([](Bytes& b) { b[1] = 0x80; }), std_sm2::kDerMalformed},
      {"non-minimal INTEGER", with([](Bytes& b) {
         b[1] += 1;
         b[3] += 1;
         b.insert(b.begin() + 4, 0x00);
       }),
       std_sm2::kDerBadInteger},
      {"negative INTEGER", with([](Bytes& b) { b[4] |= 0x80; }), std_sm2::kDerBadInteger},
      {"wrong tag", with([](Bytes& b) { b[2] = 0x04; }), std_sm2::kDerMalformed},
      {"C1 off the curve", with([](Bytes& b) { b[10] ^= 1; }), std_sm2::kBadPoint},
      {"wrong C3", with([&](Bytes& b) { b[b.size() - m.size() - 3] ^= 1; }), std_sm2::kDecryptFailed},
      {"changed C2", with([](Bytes& b) { b.back() ^= 1; }), std_sm2::kDecryptFailed},
  };
  for (const Case& t : cases) {
    int rc = 0;
    Decrypt(CipherForm::kDer, key.d, t.input, &rc);
    EXPECT_EQ(rc, t.code) << t.what;
  }
  int rc = 0;
  EXPECT_EQ(Decrypt(CipherForm::kDer, key.d, c, &rc), m);

  // Raw forms: too short, unknown C1 prefix, C3 changed.
  const Bytes raw = Encrypt(CipherForm::kC1C3C2, key.pub, m);
  Decrypt(CipherForm::kC1C3C2, key.d, Bytes(raw.begin(), raw.begin() + 97), &rc);
  EXPECT_EQ(rc, std_sm2::kBadLength);
  Bytes bad = raw;
  bad[0] = 0x05;
  Decrypt(CipherForm::kC1C3C2, key.d, bad, &rc);
  EXPECT_EQ(rc, std_sm2::kBadPoint);
  bad = raw;
  bad[70] ^= 1;
  Decrypt(CipherForm::kC1C3C2, key.d, bad, &rc);
  EXPECT_EQ(rc, std_sm2::kDecryptFailed);

  // Signatures: DER read strictly.
  uint8_t rs[64];
  const Bytes e = Digest(key.pub, std_sm2::kDefaultId, m);
  ASSERT_EQ(std_sm2::SignDigest(key.d, e.data(), nullptr, rs), std_sm2::kOk);
  Bytes sig(std_sm2::SignatureDerSize(rs));
  std_sm2::WriteSignatureDer(rs, sig.data());
  uint8_t back[64];
  ASSERT_EQ(std_sm2::ReadSignatureDer(sig.data(), sig.size(), back), std_sm2::kOk);
  EXPECT_EQ(ToHex(back, 64), ToHex(rs, 64));
  Bytes longer = sig;
  longer.push_back(0);
  EXPECT_EQ(std_sm2::ReadSignatureDer(longer.data(), longer.size(), back), std_sm2::kDerMalformed);
  EXPECT_EQ(std_sm2::ReadSignatureDer(sig.data(), sig.size() - 1, back), std_sm2::kDerTruncated);
  const Bytes padded = FromHex(
      "3008020300"
      "0101"
      "020101");  // r = 0x00 0x01 0x01: a needless zero
  EXPECT_EQ(std_sm2::ReadSignatureDer(padded.data(), padded.size(), back), std_sm2::kDerBadInteger);
  const Bytes too_big = FromHex("3027022201" + std::string(66, '0') + "020101");
  EXPECT_EQ(std_sm2::ReadSignatureDer(too_big.data(), too_big.size(), back), std_sm2::kDerBadInteger);

  // The identity: 8191 bytes are the most ENTL can count.
  const std::string id_max(8191, 'i'), id_over(8192, 'i');
  uint8_t z[32];
  EXPECT_EQ(std_sm2::UserHash(key.pub, reinterpret_cast<const uint8_t*>(id_max.data()), id_max.size(), z),
            std_sm2::kOk);
  EXPECT_EQ(std_sm2::UserHash(key.pub, reinterpret_cast<const uint8_t*>(id_over.data()), id_over.size(), z),
            std_sm2::kIdTooLong);
}

// ---- Key files ------------------------------------------------------------------

// Every kind written and read back in both encodings; the public key of a
// private file is derived from its scalar; malformed files have their codes.
TEST(Sm2KeyFiles, WriteAndReadBack) {
  std::mt19937_64 rng(11);
  const keys::Key key = KeyFromScalar(vemo_testing::RandomBytes(rng, 32));
  for (keys::FileKind kind : {keys::FileKind::kSpki, keys::FileKind::kPkcs8, keys::FileKind::kSec1}) {
    for (bool pem : {false, true}) {
      Bytes file(keys::KeyFileSize(kind, pem));
      keys::WriteKeyFile(kind, pem, key, file.data());
      keys::Key back;
      ASSERT_EQ(keys::ReadKey(file.data(), file.size(), &back), std_sm2::kOk) << static_cast<int>(kind) << pem;
      EXPECT_EQ(back.is_private, kind != keys::FileKind::kSpki);
      EXPECT_EQ(ToHex(back.pub, 65), ToHex(key.pub, 65));
      if (back.is_private) {
        EXPECT_EQ(ToHex(back.d, 32), ToHex(key.d, 32));
      }
      if (pem) {
        EXPECT_EQ(file.back(), '\n');
      }
    }
  }
  Bytes spki(keys::KeyFileSize(keys::FileKind::kSpki, false));
  keys::WriteKeyFile(keys::FileKind::kSpki, false, key, spki.data());
  struct Case {
    const char* what;
    Bytes input;
    int code;
  };
  auto with = [&](auto change) {
    Bytes b = spki;
    change(b);
    return b;
  };
  const std::string text = "hello";
  const std::vector<Case> cases = {
      {"truncated DER", Bytes(spki.begin(), spki.end() - 1), std_sm2::kDerTruncated},
      {"trailing byte", with([](Bytes& b) { b.push_back(0); }), std_sm2::kDerMalformed},
      {"another curve", with([](Bytes& b) { b[22] ^= 1; }), std_sm2::kBadKeyFile},
      {"point off the curve", with([](Bytes& b) { b.back() ^= 1; }), std_sm2::kBadPublicKey},
      {"not a key", Bytes(text.begin(), text.end()), std_sm2::kBadKeyFile},
      {"zero scalar", FromHex(std::string(64, '0')), std_sm2::kBadPrivateKey},
      {"scalar n - 1", FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122"),
       std_sm2::kBadPrivateKey},
  };
  for (const Case& t : cases) {
    keys::Key back;
    const std::string hex = t.input.size() == 32 ? ToHex(t.input) : "";
    const Bytes in = hex.empty() ? t.input : Bytes(hex.begin(), hex.end());
    EXPECT_EQ(keys::ReadKey(in.data(), in.size(), &back), t.code) << t.what;
  }
}

// ---- OpenSSL's SM2, both ways ---------------------------------------------------

class Sm2AgainstOpenSsl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = vemo_testing::Sm2EvpMissing(); !why.empty()) GTEST_SKIP() << why;
  }
};

#if defined(VEMO_TEST_EVP_SM2)

keys::Key OurKeyOf(EVP_PKEY* evp) {
  keys::Key key = KeyFromScalar(vemo_testing::Sm2EvpPrivate(evp));
  EXPECT_EQ(ToHex(key.pub, 65), ToHex(vemo_testing::Sm2EvpPublic(evp)));
  return key;
}

TEST_F(Sm2AgainstOpenSsl, EncryptionBothWays) {
  std::mt19937_64 rng(3);
  auto evp = vemo_testing::Sm2EvpKeygen();
  ASSERT_NE(evp, nullptr);
  const keys::Key key = OurKeyOf(evp.get());
  for (size_t len : {1, 32, 33, 300, 1024}) {
    const Bytes m = vemo_testing::RandomBytes(rng, len);
    int rc = 0;
    EXPECT_EQ(Decrypt(CipherForm::kDer, key.d, vemo_testing::Sm2EvpEncrypt(evp.get(), m), &rc), m) << len;
    EXPECT_EQ(vemo_testing::Sm2EvpDecrypt(evp.get(), Encrypt(CipherForm::kDer, key.pub, m)), m) << len;
  }
}

TEST_F(Sm2AgainstOpenSsl, SignaturesBothWaysWithIdentities) {
  std::mt19937_64 rng(4);
  auto evp = vemo_testing::Sm2EvpKeygen();
  ASSERT_NE(evp, nullptr);
  const keys::Key key = OurKeyOf(evp.get());
  for (const std::string& id : {std::string(std_sm2::kDefaultId), std::string("alice@example.org"), std::string()}) {
    const Bytes m = vemo_testing::RandomBytes(rng, 77);
    const Bytes e = Digest(key.pub, id, m);
    // OpenSSL's signature verifies here.
    const Bytes theirs = vemo_testing::Sm2EvpSign(evp.get(), id, m);
    uint8_t rs[64];
    ASSERT_EQ(std_sm2::ReadSignatureDer(theirs.data(), theirs.size(), rs), std_sm2::kOk) << id;
    EXPECT_EQ(std_sm2::VerifyDigest(key.pub, e.data(), rs), std_sm2::kOk) << id;
    // Ours verifies there, and not under another identity.
    ASSERT_EQ(std_sm2::SignDigest(key.d, e.data(), nullptr, rs), std_sm2::kOk);
    Bytes ours(std_sm2::SignatureDerSize(rs));
    std_sm2::WriteSignatureDer(rs, ours.data());
    EXPECT_EQ(vemo_testing::Sm2EvpVerify(evp.get(), id, m, ours), 1) << id;
    EXPECT_NE(vemo_testing::Sm2EvpVerify(evp.get(), id + "x", m, ours), 1) << id;
  }
}

TEST_F(Sm2AgainstOpenSsl, KeyFilesBothWays) {
  auto evp = vemo_testing::Sm2EvpKeygen();
  ASSERT_NE(evp, nullptr);
  const keys::Key key = OurKeyOf(evp.get());
  for (bool is_private : {false, true}) {
    // OpenSSL's PEM here.
    const Bytes pem = vemo_testing::Sm2EvpWritePem(evp.get(), is_private);
    keys::Key back;
    ASSERT_EQ(keys::ReadKey(pem.data(), pem.size(), &back), std_sm2::kOk);
    EXPECT_EQ(back.is_private, is_private);
    EXPECT_EQ(ToHex(back.pub, 65), ToHex(key.pub, 65));
    // Ours there, each kind and encoding.
    const std::vector<keys::FileKind> kinds =
        is_private ? std::vector<keys::FileKind>{keys::FileKind::kPkcs8, keys::FileKind::kSec1}
                   : std::vector<keys::FileKind>{keys::FileKind::kSpki};
    for (keys::FileKind kind : kinds) {
      for (bool as_pem : {true, false}) {
        Bytes file(keys::KeyFileSize(kind, as_pem));
        keys::WriteKeyFile(kind, as_pem, key, file.data());
        auto read = vemo_testing::Sm2EvpRead(file, is_private);
        ASSERT_NE(read, nullptr) << static_cast<int>(kind) << as_pem;
        EXPECT_EQ(ToHex(vemo_testing::Sm2EvpPublic(read.get())), ToHex(key.pub, 65));
        if (is_private) {
          EXPECT_EQ(ToHex(vemo_testing::Sm2EvpPrivate(read.get())), ToHex(key.d, 32));
        }
      }
    }
  }
}

#else
// Where the cross-checks cannot be compiled, they are reported as skipped
// with the reason.
TEST_F(Sm2AgainstOpenSsl, CrossChecks) { GTEST_SKIP() << vemo_testing::Sm2EvpMissing(); }
#endif

}  // namespace
