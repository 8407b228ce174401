// RSA key files, PEM loaders, signatures and encryption, checked against
// OpenSSL's own EVP implementations; MD5, random bytes and Gen_Digest.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/c_forms.h"
#include "support/openssl_reference.h"
#include "support/platform.h"
#include "support/scratch_dir.h"

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::ToHex;
using vemo_testing::U8;

namespace {

namespace fs = std::filesystem;

// Deleters that let unique_ptr own OpenSSL objects, so they are freed even when an ASSERT leaves a
// test early. unique_ptr does not call its deleter for null, so a failed load needs no special
// case.
struct RsaDel {
  void operator()(RSA* p) const { RSA_free(p); }
};
struct PkeyDel {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioDel {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct PkeyCtxDel {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Rsa = std::unique_ptr<RSA, RsaDel>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDel>;
using Bio = std::unique_ptr<BIO, BioDel>;

using vemo_testing::BioText;
using vemo_testing::ReadFile;

// Public-key texts written by OpenSSL itself.
std::string Pkcs1PublicPem(RSA* key) {
  // Writes the bare PKCS#1 structure under the label "RSA PUBLIC KEY". The text is taken from the
  // memory BIO before the BIO is freed on return.
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_RSAPublicKey(bio.get(), key);
  return BioText(bio.get());
}
// The same public key wrapped with its algorithm identifier, under the label "PUBLIC KEY".
std::string SpkiPublicPem(RSA* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_RSA_PUBKEY(bio.get(), key);
  return BioText(bio.get());
}

// Loads a key through OpenSSL alone, so that results can be checked without the library's loader.
// The BIO only refers to the bytes of pem and must not outlive it. With no pass-phrase callback
// OpenSSL would prompt for encrypted text, so callers pass clear keys.
Pkey OpenSslPrivate(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// The library's loaders return an untyped pointer that the caller owns; these wrappers free it
// with RSA_free. Going through c_str means the loader sees nothing after a zero byte in the text.
Rsa PubKey(const std::string& pem) { return Rsa(static_cast<RSA*>(Rsa_get_pub_key(pem.c_str()))); }
Rsa PriKey(const std::string& pem) { return Rsa(static_cast<RSA*>(Rsa_get_pri_key(pem.c_str()))); }

// Both keys must be non-null. The get0 calls lend the numbers without passing ownership.
bool SameModulus(const RSA* a, const RSA* b) { return BN_cmp(RSA_get0_n(a), RSA_get0_n(b)) == 0; }

using TempDir = vemo_testing::ScratchDir;

// Two test keys in both private forms the loader takes, and the public
// texts OpenSSL derives from them.
struct Keys {
  // Key A is stored as PKCS#1 and key B as PKCS#8. The SubjectPublicKeyInfo text is made for A
  // only.
  std::string pri_a, pub_a, spki_a;
  std::string pri_b, pub_b;
};

// Built at the first call and kept for the process; C++ guarantees that concurrent first calls
// initialise it once. The public texts are derived from the keys the library loads, so if a
// private key fails to load they stay empty.
const Keys& TestKeys() {
  static const Keys keys = [] {
    Keys k;
    k.pri_a = ReadFile(fs::path(VEMO_TEST_DATA_DIR) / "rsa" / "key_a_pkcs1.pem");
    k.pri_b = ReadFile(fs::path(VEMO_TEST_DATA_DIR) / "rsa" / "key_b_pkcs8.pem");
    Rsa a = PriKey(k.pri_a), b = PriKey(k.pri_b);
    if (a && b) {
      k.pub_a = Pkcs1PublicPem(a.get());
      k.spki_a = SpkiPublicPem(a.get());
      k.pub_b = Pkcs1PublicPem(b.get());
    }
    return k;
  }();
  return keys;
}

// ---- Key generation -------------------------------------------------------

void ExpectPemFile(const std::string& text, const char* label) {
  // The size check has to come first and be fatal: for a text shorter than the end line,
  // text.size() - end.size() would wrap around and substr would throw. A failed ASSERT here leaves
  // this helper only, and the calling test goes on.
  const std::string begin = std::string("-----BEGIN ") + label + "-----\n";
  const std::string end = std::string("-----END ") + label + "-----\n";
  ASSERT_GE(text.size(), begin.size() + end.size());
  EXPECT_EQ(text.substr(0, begin.size()), begin);
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST(RsaKeyGen, NonPositiveSizesGive2048BitKeysWithExponent65537) {
  TempDir dir;
  // Zero and negative sizes ask for the default and are not errors.
  for (int32_t bits : {0, -1}) {
    SCOPED_TRACE(bits);
    const std::string pri_path = dir / "pri.pem", pub_path = dir / "pub.pem";
    ASSERT_EQ(Gen_rsa_keypair(bits, pri_path.c_str(), pub_path.c_str()), 0);
    const std::string pri_text = ReadFile(pri_path), pub_text = ReadFile(pub_path);
    ExpectPemFile(pri_text, "RSA PRIVATE KEY");
    ExpectPemFile(pub_text, "RSA PUBLIC KEY");

    Rsa pri = PriKey(pri_text), pub = PubKey(pub_text);
    ASSERT_TRUE(pri && pub);
    // 256 bytes are 2048 bits.
    EXPECT_EQ(RSA_size(pub.get()), 256);
    EXPECT_EQ(BN_get_word(RSA_get0_e(pub.get())), 65537u);
    EXPECT_TRUE(SameModulus(pri.get(), pub.get()));
    // RSA_check_key returns 0 for an inconsistent key and -1 for an error, so only an exact 1
    // counts as valid.
    EXPECT_EQ(RSA_check_key(pri.get()), 1);

    // The files hold exactly OpenSSL's PEM text for the key.
    Bio bio(BIO_new(BIO_s_mem()));
    // Encoding the loaded key again must give the file's text byte for byte, so a difference in
    // line lengths or field order would show even though the key still loads.
    PEM_write_bio_RSAPrivateKey(bio.get(), pri.get(), nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(BioText(bio.get()), pri_text);
    EXPECT_EQ(Pkcs1PublicPem(pub.get()), pub_text);
    // Without the removal the second size could pass by reading the files left by the first.
    fs::remove(pri_path);
    fs::remove(pub_path);
  }
}

TEST(RsaKeyGen, PrivateKeyFileIsReadableByItsOwnerOnly) {
  if (!vemo_testing::kPosixFileModes) GTEST_SKIP() << vemo_testing::kNoPosixFileModes;
  // A new file, and one that existed readable by everyone.
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "the private-key file existed with mode 0644" : "a new private-key file");
    TempDir dir;
    const std::string pri_path = dir / "pri.pem", pub_path = dir / "pub.pem";
    if (existed) {
      std::FILE* f = std::fopen(pri_path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const std::string old = "an older text, longer than a 1024-bit key's PEM form" + std::string(2000, '.');
      std::fputs(old.c_str(), f);
      std::fclose(f);
      fs::permissions(pri_path, static_cast<fs::perms>(0644));
    }
    ASSERT_EQ(Gen_rsa_keypair(1024, pri_path.c_str(), pub_path.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(pri_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "private key readable by others";
    const std::string text = ReadFile(pri_path);
    EXPECT_EQ(text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 30), "-----END RSA PRIVATE KEY-----\n");
  }
}

TEST(RsaKeyGen, RefusalsWriteNoFile) {
  TempDir dir;
  const std::string pri = dir / "pri.pem", pub = dir / "pub.pem";
  // The paths are good apart from the null ones, so a file appearing here would mean that writing
  // began before all arguments were checked or the key was made.
  EXPECT_EQ(Gen_rsa_keypair(1024, nullptr, pub.c_str()), -1);
  EXPECT_EQ(Gen_rsa_keypair(1024, pri.c_str(), nullptr), -1);
  EXPECT_EQ(Gen_rsa_keypair(1024, nullptr, nullptr), -1);
  EXPECT_EQ(Gen_rsa_keypair(100, pri.c_str(), pub.c_str()), -1);  // too small for OpenSSL
  EXPECT_FALSE(fs::exists(pri));
  EXPECT_FALSE(fs::exists(pub));
}

TEST(RsaKeyGen, FilesAreWrittenPrivateKeyFirst) {
  TempDir dir;
  const std::string missing_pri = dir / "missing/pri.pem", pub = dir / "pub.pem";
  // The directory "missing" does not exist, so the private key cannot be written, and the call
  // must stop before it touches the public path.
  EXPECT_EQ(Gen_rsa_keypair(1024, missing_pri.c_str(), pub.c_str()), -1);
  EXPECT_FALSE(fs::exists(pub));

  const std::string pri = dir / "pri.pem", missing_pub = dir / "missing/pub.pem";
  // With the failure on the public path the private file is already complete. The call still
  // reports -1, but the file stays and holds a usable 1024-bit key, 128 bytes of modulus.
  EXPECT_EQ(Gen_rsa_keypair(1024, pri.c_str(), missing_pub.c_str()), -1);
  Rsa key = PriKey(ReadFile(pri));
  ASSERT_TRUE(key);
  EXPECT_EQ(RSA_size(key.get()), 128);
}

// A 3072-bit private-key text is longer than 2048 characters; it is written
// whole and works with every operation.
TEST(RsaKeyGen, Pair3072RoundTrips) {
  TempDir dir;
  const std::string pri_path = dir / "pri.pem", pub_path = dir / "pub.pem";
  ASSERT_EQ(Gen_rsa_keypair(3072, pri_path.c_str(), pub_path.c_str()), 0);
  const std::string pri = ReadFile(pri_path), pub = ReadFile(pub_path);
  EXPECT_GT(pri.size(), 2048u);
  ExpectPemFile(pri, "RSA PRIVATE KEY");
  Rsa key = PriKey(pri);
  ASSERT_TRUE(key);
  EXPECT_EQ(RSA_size(key.get()), 384);

  const std::string msg = "three thousand and seventy-two";
  // Signatures and ciphertexts are as long as the modulus: 3072 bits are 384 bytes.
  unsigned char sig[384];
  uint32_t sig_len = 0;
  ASSERT_EQ(Rsa_sign(pri, U8(msg), msg.size(), sig, &sig_len), 0);
  EXPECT_EQ(sig_len, 384u);
  EXPECT_EQ(Rsa_verify(pub, sig, sig_len, U8(msg), msg.size()), 0);

  unsigned char ct[384], pt[384];
  int32_t ct_len = 0, pt_len = 0;
  ASSERT_EQ(Rsa_encrypt(pub, U8(msg), static_cast<int32_t>(msg.size()), ct, &ct_len), 0);
  EXPECT_EQ(ct_len, 384);
  // No ciphertext length is passed, so ct has to hold a full block of the key's size.
  ASSERT_EQ(Rsa_decrypt(pri, ct, pt, &pt_len), 0);
  // The plaintext is not treated as a terminated string; pt_len alone says where it ends.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pt), pt_len), msg);
}

// ---- Loaders --------------------------------------------------------------

TEST(RsaLoaders, BothPublicFormsAndBothPrivateFormsLoad) {
  const Keys& k = TestKeys();
  // Empty text here means TestKeys could not load key A, and the checks below would then say
  // nothing.
  ASSERT_FALSE(k.pub_a.empty());
  // rfind limited to position 0 tests for a prefix.
  EXPECT_EQ(k.pub_a.rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);
  EXPECT_EQ(k.spki_a.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  Rsa pri = PriKey(k.pri_a), pkcs1 = PubKey(k.pub_a), spki = PubKey(k.spki_a);
  ASSERT_TRUE(pri && pkcs1 && spki);
  EXPECT_TRUE(SameModulus(pkcs1.get(), pri.get()));
  EXPECT_TRUE(SameModulus(spki.get(), pri.get()));
  // A key loaded from public text must carry no private exponent.
  EXPECT_EQ(RSA_get0_d(pkcs1.get()), nullptr);

  Rsa pkcs8 = PriKey(k.pri_b);
  ASSERT_TRUE(pkcs8);
  EXPECT_EQ(RSA_check_key(pkcs8.get()), 1);
}

// Gives the key as encrypted PKCS#8, labelled "ENCRYPTED PRIVATE KEY". The length sizeof pass - 1
// leaves out the terminating zero: 11 bytes for the 11 characters.
std::string EncryptedPrivatePem(const std::string& pem) {
  Pkey key = OpenSslPrivate(pem);
  Bio bio(BIO_new(BIO_s_mem()));
  unsigned char pass[] = "pass phrase";  // not const for OpenSSL 1.1.1's signature
  PEM_write_bio_PrivateKey(bio.get(), key.get(), EVP_aes_128_cbc(), pass, sizeof pass - 1, nullptr, nullptr);
  return BioText(bio.get());
}

// A P-256 key in clear PKCS#8. Its label, "PRIVATE KEY", is the one RSA keys in PKCS#8 also use,
// so a loader can tell only from the contents that this is no RSA key. release hands the ownership
// over to Pkey.
std::string EcPrivatePem() {
  Pkey key(vemo_testing::GenerateEc(NID_X9_62_prime256v1).release());
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio.get());
}

TEST(RsaLoaders, TextHoldingNoKeyOfTheKindGivesNull) {
  const Keys& k = TestKeys();
  const std::string encrypted = EncryptedPrivatePem(k.pri_a), ec = EcPrivatePem();
  // Makes sure the text really is encrypted before its refusal is taken as evidence.
  ASSERT_NE(encrypted.find("ENCRYPTED"), std::string::npos);
  EXPECT_EQ(Rsa_get_pub_key(nullptr), nullptr);
  EXPECT_EQ(Rsa_get_pri_key(nullptr), nullptr);
  // Private-key texts are on this list although a private key contains the public numbers: the
  // public loader does not derive one from the other.
  const std::string not_public[] = {"", "no PEM here", k.pri_a, k.pri_b, ec};
  for (const auto& text : not_public) EXPECT_FALSE(PubKey(text)) << text;
  // Encrypted text fails without a pass phrase (and without a prompt).
  const std::string not_private[] = {"", "no PEM here", k.pub_a, k.spki_a, encrypted, ec};
  for (const auto& text : not_private) EXPECT_FALSE(PriKey(text)) << text;
}

TEST(RsaLoaders, TextIsReadUpToItsFirstZeroByte) {
  const Keys& k = TestKeys();
  // The count of 19 is needed because the literal starts with a zero byte; built from a plain C
  // string it would be empty. The bytes are the zero and the 18 characters of a malformed begin
  // line.
  const std::string junk("\0-----BEGIN garbage", 19);
  Rsa pub = PubKey(k.pub_a + junk), pri = PriKey(k.pri_a + junk);
  ASSERT_TRUE(pub && pri);
  EXPECT_TRUE(SameModulus(pub.get(), pri.get()));
  // A zero byte in front makes the text empty for the loader, however good the key behind it.
  EXPECT_FALSE(PubKey(std::string(1, '\0') + k.pub_a));
  EXPECT_FALSE(PriKey(std::string(1, '\0') + k.pri_a));

  // The byte-string operations hand the text on the same way.
  const std::string msg = "zero";
  unsigned char sig[256];
  uint32_t len = 0;
  ASSERT_EQ(Rsa_sign(k.pri_a + junk, U8(msg), 4, sig, &len), 0);
  EXPECT_EQ(Rsa_verify(k.spki_a + junk, sig, len, U8(msg), 4), 0);
}

// ---- The PEM armour, read as OpenSSL reads it ------------------------------

bool SameKey(const RSA* a, const RSA* b) {
  // Two nulls are equal, since both sides refused the text; one null is a difference. The numbers
  // n, e, d, p and q are then compared, and one that is absent on both sides matches, so public
  // keys can be compared too. A public key never equals its private key, because d is missing on
  // one side.
  if (a == nullptr || b == nullptr) return a == b;
  auto same = [](const BIGNUM* x, const BIGNUM* y) { return x == nullptr ? y == nullptr : y && !BN_cmp(x, y); };
  return same(RSA_get0_n(a), RSA_get0_n(b)) && same(RSA_get0_e(a), RSA_get0_e(b)) &&
         same(RSA_get0_d(a), RSA_get0_d(b)) && same(RSA_get0_p(a), RSA_get0_p(b)) && same(RSA_get0_q(a), RSA_get0_q(b));
}

// A PEM block taken apart so that a test can alter one piece and reassemble it with Wrap.
struct Armour {
  std::string begin, body, end;  // body: the Base64 without line ends
};
// Takes the first line as the begin line and joins the following ones up to the end line. It
// expects a single block with LF line ends; getline would leave a CR in the pieces.
Armour Split(const std::string& pem) {
  std::istringstream in(pem);
  std::string line;
  Armour a;
  std::getline(in, a.begin);
  while (std::getline(in, line)) {
    if (line.rfind("-----END ", 0) == 0) {
      a.end = line;
      break;
    }
    a.body += line;
  }
  return a;
}
// Puts the body back in lines of width characters, with pad on both sides of each and eol after
// it. A body of 100 characters at width 48 gives lines of 48, 48 and 4, as substr shortens the
// last piece. The begin and end lines are not padded.
std::string Wrap(const Armour& a, size_t width, const std::string& eol = "\n", const std::string& pad = "") {
  std::string out = a.begin + eol;
  for (size_t i = 0; i < a.body.size(); i += width) out += pad + a.body.substr(i, width) + pad + eol;
  return out + a.end + eol;
}
// Changes the first occurrence only. Replacing a line end in a PEM text therefore acts on the
// begin line's end, and "-----\n" matches there and not at the end line. If from does not occur,
// the text comes back unchanged.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The same block with five bytes after its DER structure.
std::string WithBytesAfterDer(const Armour& a) {
  // DER states its own length, so the five bytes lie outside the structure. The whole is encoded
  // again, which leaves the Base64 itself well formed and tests only how the loader treats the
  // surplus.
  std::string der = Base64_decode(a.body);
  der += std::string("\x01\x02\x03\x04\x05", 5);
  return Wrap({a.begin, Base64_encode(reinterpret_cast<const unsigned char*>(der.data()), der.size()), a.end}, 64);
}

// Where and how the block is found, the label, the line ends and lengths,
// white space, several blocks, broken and encrypted blocks: the loaders give
// what OpenSSL's PEM readers give for the same text (the same key, or
// nothing), on every OpenSSL version.
TEST(RsaArmour, BlocksAreFoundAndReadAsOpenSslReadsThem) {
  const Keys& k = TestKeys();
  const Armour pri = Split(k.pri_a), p8 = Split(k.pri_b), spki = Split(k.spki_a);
  const std::string encrypted = EncryptedPrivatePem(k.pri_a);
  std::string traditional_encrypted;
  {
    Rsa key = PriKey(k.pri_a);
    Bio bio(BIO_new(BIO_s_mem()));
    unsigned char pass[] = "pass phrase";  // not const for OpenSSL 1.1.1's signature
    // The traditional form keeps the label "RSA PRIVATE KEY" and announces the encryption in
    // header lines, so only the headers set it apart from a clear key.
    PEM_write_bio_RSAPrivateKey(bio.get(), key.get(), EVP_aes_128_cbc(), pass, sizeof pass - 1, nullptr, nullptr);
    traditional_encrypted = BioText(bio.get());
  }
  ASSERT_NE(traditional_encrypted.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
  std::string altered = pri.body;
  // Swaps one body character for another valid one. The Base64 still decodes, so what differs is a
  // key byte and not the armour.
  altered[200] = altered[200] == 'A' ? 'B' : 'A';

  const std::pair<const char*, std::string> cases[] = {
      {"PKCS#1 private", k.pri_a},
      {"PKCS#8 private", k.pri_b},
      {"PKCS#1 public", k.pub_a},
      {"SubjectPublicKeyInfo", k.spki_a},
      {"CRLF", Wrap(pri, 64, "\r\n")},
      {"CR only", Wrap(pri, 64, "\r")},
      {"text before and after", "a comment: the key\n\n" + k.pri_a + "trailing text\n"},
      {"begin line with spaces after", Replace(k.spki_a, "KEY-----\n", "KEY-----  \t\n")},
      {"indented begin line", " " + k.spki_a},
      {"one long body line", Wrap(pri, 10000)},
      {"76-character lines", Wrap(p8, 76)},
      {"10-character lines", Wrap(spki, 10)},
      {"padded lines", Wrap(pri, 48, "\n", " \t ")},
      {"blank line before the body", Replace(k.pri_a, "-----\n", "-----\n\n")},
      {"blank line before 76-character lines", Replace(Wrap(pri, 76), "-----\n", "-----\n\n")},
      {"blank line inside the body", Replace(k.spki_a, "\n", "\n\n")},
      {"header line", Replace(k.pri_a, "-----\n", "-----\nComment: a test key\n\n")},
      {"header without blank line", Replace(k.spki_a, "-----\n", "-----\nComment: x\n")},
      {"encrypted, traditional", traditional_encrypted},
      {"encrypted PKCS#8", encrypted},
      {"missing end line", k.pri_a.substr(0, k.pri_a.find("-----END"))},
      {"end line of another label", Replace(k.pri_a, "END RSA PRIVATE", "END PRIVATE")},
      {"end line without its dashes", Replace(k.spki_a, "PUBLIC KEY-----\n", "PUBLIC KEY\n")},
      {"data after the end line", k.spki_a + "MIIBIjAN\n"},
      {"zero byte in the body", Replace(k.pri_a, "\n", std::string("\n\0", 2))},
      {"truncated body", Wrap({pri.begin, pri.body.substr(0, 600), pri.end}, 64)},
      {"altered body character", Wrap({pri.begin, altered, pri.end}, 64)},
      {"character outside the alphabet", Replace(k.spki_a, "\n", "\n!")},
      {"dash inside the body",
       Wrap({spki.begin, spki.body.substr(0, 100) + "-" + spki.body.substr(100), spki.end}, 64)},
      {"data after the padding", Replace(k.spki_a, "=\n", "=AAAA\n")},
      {"bytes after the DER, PKCS#1 private", WithBytesAfterDer(pri)},
      {"bytes after the DER, PKCS#8", WithBytesAfterDer(p8)},
      {"bytes after the DER, SubjectPublicKeyInfo", WithBytesAfterDer(spki)},
      {"bytes after the DER, PKCS#1 public", WithBytesAfterDer(Split(k.pub_a))},
      {"lower-case label", Replace(Replace(k.pri_a, "BEGIN RSA", "BEGIN rsa"), "END RSA", "END rsa")},
      {"PKCS#8 under the traditional label",
       Replace(Replace(k.pri_b, "BEGIN PRIVATE", "BEGIN RSA PRIVATE"), "END PRIVATE", "END RSA PRIVATE")},
      {"PKCS#1 under the PKCS#8 label",
       Replace(Replace(k.pri_a, "BEGIN RSA PRIVATE", "BEGIN PRIVATE"), "END RSA PRIVATE", "END PRIVATE")},
      {"unknown label", Replace(Replace(k.pri_a, "BEGIN RSA", "BEGIN XYZ"), "END RSA", "END XYZ")},
      // Several blocks: the first one of the kind asked for counts, the
      // others are skipped; public keys as SubjectPublicKeyInfo first.
      {"two private keys", k.pri_b + k.pri_a},
      {"public then private", k.pub_b + k.pri_a},
      {"PKCS#1 public of one key, then SubjectPublicKeyInfo of another", k.pub_b + k.spki_a},
      {"EC key first", EcPrivatePem() + k.pri_a},
      {"encrypted key first", encrypted + k.pri_a},
      {"well-formed unknown block first", "-----BEGIN X-----\nAAAA\n-----END X-----\n" + k.pri_a},
      {"malformed block after the key", k.pri_a + "-----BEGIN X-----\nAAAA\n-----END Y-----\n"},
  };
  // Every text goes through both loaders, so a private-key text also checks that the public loader
  // agrees with OpenSSL about it, and the other way round. The temporaries whose pointers SameKey
  // receives live until the full expression ends.
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(SameKey(PubKey(text).get(), vemo_testing::RsaPublicKeyPem(text.c_str()).get())) << "public key loader";
    // OpenSSL 3 looks past blocks it cannot use only while the thread's
    // error queue is empty; its answer with an error queued is the stable
    // one, and OpenSSL 1.1.1's (see DecidedCases).
    EXPECT_TRUE(SameKey(PriKey(text).get(), vemo_testing::RsaPrivateKeyPemAfterAnError(text.c_str()).get()))
        << "private key loader";
  }
  // The cases cover texts that load and texts that do not.
  EXPECT_TRUE(PubKey(Wrap(spki, 10)) && PriKey(Wrap(pri, 10000)) && PriKey(Wrap(p8, 76)));
  EXPECT_TRUE(PriKey(WithBytesAfterDer(pri)) &&
              PubKey(WithBytesAfterDer(spki)));  // as OpenSSL, trailing bytes are ignored
  // SameKey accepts two refusals as agreement, so these fixed expectations stop the table from
  // passing merely because both sides refuse everything.
  EXPECT_FALSE(PriKey(traditional_encrypted) || PriKey(encrypted) || PubKey(Replace(k.spki_a, "\n", "\n!")));
}

// Where OpenSSL versions, or OpenSSL 3's private-key reader and its PEM block
// reader, disagree, the library reads private keys as the block reader does
// on every version, and drops a byte-order mark as OpenSSL 3 does.
TEST(RsaArmour, DecidedCases) {
  const Keys& k = TestKeys();
  // Asks the OpenSSL that is running, not the headers compiled against; 0x30000000 is version
  // 3.0.0.
  const bool openssl3 = OpenSSL_version_num() >= 0x30000000L;
  // OpenSSL 3's private-key reader ignores a header of up to 10 bytes; its
  // block reader, its public-key readers and OpenSSL 1.1.1 refuse it.
  const std::string short_header = Replace(k.pri_a, "-----\n", "-----\nX: y\n\n");
  // Three readers see the same text: the library and the PEM block reader must refuse it on every
  // version, and OpenSSL's private-key reader takes it exactly when it is version 3.
  EXPECT_FALSE(PriKey(short_header));
  EXPECT_FALSE(vemo_testing::PemBlockReaderFindsPrivateKey(short_header.c_str()));
  EXPECT_EQ(static_cast<bool>(vemo_testing::RsaPrivateKeyPem(short_header.c_str())), openssl3);
  const std::string short_public_header = Replace(k.spki_a, "-----\n", "-----\nX: y\n\n");
  EXPECT_FALSE(PubKey(short_public_header));
  EXPECT_FALSE(vemo_testing::RsaPublicKeyPem(short_public_header.c_str()));

  // A block OpenSSL cannot use before the key: OpenSSL 3 looks past it while
  // the thread's error queue is empty, and refuses (as 1.1.1 does) once an
  // error is queued, which is the usual state of a thread that has used
  // OpenSSL before. The library always refuses.
  const Armour pri = Split(k.pri_a);
  // Each text ends with a good private key, so a loader that searched on would find one. The
  // refusals therefore show that the unusable first block stops the search.
  const std::string unusable_first[] = {
      Wrap({pri.begin, "AAAA", pri.end}, 64) + k.pri_b,        // a private-key block that does not decode
      "-----BEGIN X-----\n-----END X-----\n" + k.pri_a,        // an empty block
      "-----BEGIN X-----\nAAAA\n-----END Y-----\n" + k.pri_a,  // a bad end line
  };
  // The middle check runs the reference with an error queued, where all versions refuse; the last
  // runs it without one, where version 3 goes on to the good key.
  for (const auto& text : unusable_first) {
    EXPECT_FALSE(PriKey(text)) << text;
    EXPECT_FALSE(vemo_testing::RsaPrivateKeyPemAfterAnError(text.c_str())) << text;
    EXPECT_EQ(static_cast<bool>(vemo_testing::RsaPrivateKeyPem(text.c_str())), openssl3) << text;
  }

  // PKCS#8 under another algorithm identifier: the X.500 RSA one is taken
  // as OpenSSL takes it; RSASSA-PSS keys, which OpenSSL hands out as RSA
  // objects, are refused (every operation here is PKCS#1 v1.5).
  Rsa a = PriKey(k.pri_a);
  ASSERT_TRUE(a);
  // A null output pointer makes i2d_RSAPrivateKey allocate the buffer, which this test owns and
  // frees after the loop.
  unsigned char* der = nullptr;
  const int der_length = i2d_RSAPrivateKey(a.get(), &der);
  ASSERT_GT(der_length, 0);
  for (const int nid : {NID_rsa, NID_rsassaPss}) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(PKCS8_PRIV_KEY_INFO_new(),
                                                                                 &PKCS8_PRIV_KEY_INFO_free);
    // PKCS8_pkey_set0 takes over the buffer it is given and p8 frees it, so each round needs its
    // own copy of the DER.
    auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(der, static_cast<size_t>(der_length)));
    // The X.500 RSA identifier is written with a NULL parameter and the PSS one with no parameter
    // at all.
    ASSERT_EQ(PKCS8_pkey_set0(p8.get(), OBJ_nid2obj(nid), 0, nid == NID_rsa ? V_ASN1_NULL : V_ASN1_UNDEF, nullptr, copy,
                              der_length),
              1);
    Bio bio(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_PKCS8_PRIV_KEY_INFO(bio.get(), p8.get()), 1);
    const std::string text = BioText(bio.get());
    const vemo::RsaPtr theirs = vemo_testing::RsaPrivateKeyPem(text.c_str());
    // OpenSSL must accept both texts. Only then is the refusal of the PSS key below the library's
    // own decision and not the result of a malformed block.
    ASSERT_TRUE(theirs) << OBJ_nid2sn(nid);
    if (nid == NID_rsa) {
      EXPECT_TRUE(SameKey(PriKey(text).get(), theirs.get()));
    } else {
      EXPECT_FALSE(PriKey(text));
    }
  }
  // The buffer holds private-key numbers, so it is wiped before it is freed.
  OPENSSL_clear_free(der, static_cast<size_t>(der_length));

  // A UTF-8 byte-order mark before the first line is dropped (OpenSSL 3).
  const std::string bom = "\xEF\xBB\xBF";
  // The library must drop the mark whichever OpenSSL runs, while the last check expects OpenSSL's
  // own reader to do so only from version 3.
  EXPECT_TRUE(SameKey(PubKey(bom + k.spki_a).get(), PubKey(k.spki_a).get()));
  EXPECT_TRUE(SameKey(PriKey(bom + k.pri_a).get(), PriKey(k.pri_a).get()));
  EXPECT_EQ(static_cast<bool>(vemo_testing::RsaPublicKeyPem((bom + k.spki_a).c_str())), openssl3);
}

// ---- Signatures -----------------------------------------------------------

Bytes OpenSslSign(const std::string& pri_pem, const Bytes& data) {
  // An unusable key or failed signature shows as an empty result. The check is an EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  Pkey key = OpenSslPrivate(pri_pem);
  const Bytes sig = vemo_testing::RsaSha256Sign(key.get(), data);
  EXPECT_FALSE(sig.empty());
  return sig;
}

int OpenSslVerify(const std::string& pri_pem, const Bytes& sig, const Bytes& data) {
  // Takes the private-key text because it contains the public numbers too; that keeps the
  // library's public loader out of the check.
  Pkey key = OpenSslPrivate(pri_pem);
  EXPECT_TRUE(key);
  return vemo_testing::RsaSha256Verify(key.get(), sig.data(), sig.size(), data.data(), data.size()) ? 1 : 0;
}

TEST(RsaSignature, InteroperatesWithOpenSsl) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const Keys& k = TestKeys();
    for (size_t n : {0u, 32u, 1000u}) {
      SCOPED_TRACE(n);
      Bytes data(n, 0x5c);
      if (n == 0) data.reserve(1);  // a valid pointer for no bytes
      Bytes sig(256, 0);
      uint32_t len = 0;
      ASSERT_EQ(fm->rsa_sign(k.pri_a, data.data(), static_cast<uint32_t>(n), sig.data(), &len), 0);
      EXPECT_EQ(len, 256u);
      EXPECT_EQ(OpenSslVerify(k.pri_a, sig, data), 1);
      // PKCS#1 v1.5 signatures are deterministic: OpenSSL makes the same bytes.
      const Bytes theirs = OpenSslSign(k.pri_a, data);
      EXPECT_EQ(ToHex(theirs), ToHex(sig));
      EXPECT_EQ(fm->rsa_verify(k.pub_a, theirs.data(), 256, data.data(), static_cast<uint32_t>(n)), 0);
      EXPECT_EQ(fm->rsa_verify(k.spki_a, theirs.data(), 256, data.data(), static_cast<uint32_t>(n)), 0);
    }
    // The PKCS#8 key signs as well.
    const Bytes data(32, 1);
    unsigned char sig[256];
    uint32_t len = 0;
    ASSERT_EQ(fm->rsa_sign(k.pri_b, data.data(), 32, sig, &len), 0);
    EXPECT_EQ(fm->rsa_verify(k.pub_b, sig, len, data.data(), 32), 0);
  }
}

TEST(RsaSignature, AnythingButTheSignedDataAndKeyFails) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const Keys& k = TestKeys();
    const Bytes data(32, 0xa7);
    Bytes sig(257, 0);
    uint32_t len = 0;
    ASSERT_EQ(fm->rsa_sign(k.pri_a, data.data(), 32, sig.data(), &len), 0);

    Bytes bad_data = data;
    bad_data[31] ^= 1;
    Bytes bad_sig = sig;
    bad_sig[100] ^= 0x80;
    struct Case {
      const char* what;
      const std::string* key;
      const Bytes* sig;
      uint32_t sig_len;
      const Bytes* data;
    } cases[] = {
        {"changed data byte", &k.pub_a, &sig, 256, &bad_data},
        {"changed signature byte", &k.pub_a, &bad_sig, 256, &data},
        {"another key", &k.pub_b, &sig, 256, &data},
        {"255-byte signature", &k.pub_a, &sig, 255, &data},
        {"257-byte signature", &k.pub_a, &sig, 257, &data},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(fm->rsa_verify(*c.key, c.sig->data(), c.sig_len, c.data->data(), 32), -1) << c.what;
    }
    EXPECT_EQ(fm->rsa_verify(k.pub_a, sig.data(), 256, data.data(), 32), 0);

    // Empty or unusable key text and null pointers; Rsa_sign writes nothing.
    EXPECT_EQ(fm->rsa_verify("", sig.data(), 256, data.data(), 32), -1);
    EXPECT_EQ(fm->rsa_verify("no key", sig.data(), 256, data.data(), 32), -1);
    EXPECT_EQ(fm->rsa_verify(k.pri_a, sig.data(), 256, data.data(), 32), -1);
    EXPECT_EQ(fm->rsa_verify(k.pub_a, nullptr, 256, data.data(), 32), -1);
    EXPECT_EQ(fm->rsa_verify(k.pub_a, sig.data(), 256, nullptr, 32), -1);
    Bytes out(256, 0xee);
    uint32_t out_len = 7;
    for (const std::string& key : {std::string(), std::string("no key"), k.pub_a}) {
      EXPECT_EQ(fm->rsa_sign(key, data.data(), 32, out.data(), &out_len), -1);
    }
    EXPECT_EQ(fm->rsa_sign(k.pri_a, nullptr, 32, out.data(), &out_len), -1);
    EXPECT_EQ(fm->rsa_sign(k.pri_a, data.data(), 32, nullptr, &out_len), -1);
    EXPECT_EQ(out, Bytes(256, 0xee));
    EXPECT_EQ(out_len, 7u);
  }
}

// ---- Encryption -----------------------------------------------------------

Bytes OpenSslDecrypt(const std::string& pri_pem, const unsigned char* ct, size_t n) {
  Pkey key = OpenSslPrivate(pri_pem);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDel> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  Bytes out(256);
  // len carries the buffer size in and the plaintext length out.
  size_t len = out.size();
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, ct, n) != 1) return {};
  out.resize(len);
  return out;
}

// The public half of the private-key text does the encrypting. PKCS#1 v1.5 encryption padding is
// random, so results can be compared only after decryption.
Bytes OpenSslEncrypt(const std::string& pri_pem, const Bytes& pt) {
  Pkey key = OpenSslPrivate(pri_pem);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDel> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  Bytes out(256);
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &len, pt.data(), pt.size()), 1);
  out.resize(len);
  return out;
}

TEST(RsaEncryption, RoundTripsAndInteroperatesUpToKMinus11Bytes) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const Keys& k = TestKeys();
    std::mt19937_64 rng(4);
    for (int32_t n : {0, 1, 245}) {
      SCOPED_TRACE(n);
      const Bytes pt = vemo_testing::RandomBytes(rng, static_cast<size_t>(n));
      static const unsigned char kNothing = 0;  // a valid pointer for the empty message
      Bytes ct(256), back(256);
      int32_t ct_len = 0, back_len = 0;
      ASSERT_EQ(fm->rsa_encrypt(k.pub_a, pt.empty() ? &kNothing : pt.data(), n, ct.data(), &ct_len), 0);
      EXPECT_EQ(ct_len, 256);
      EXPECT_EQ(ToHex(OpenSslDecrypt(k.pri_a, ct.data(), 256)), ToHex(pt));
      ASSERT_EQ(fm->rsa_decrypt(k.pri_a, ct.data(), back.data(), &back_len), 0);
      ASSERT_EQ(back_len, n);
      EXPECT_EQ(ToHex(back.data(), n), ToHex(pt));

      const Bytes theirs = OpenSslEncrypt(k.pri_a, pt);
      ASSERT_EQ(fm->rsa_decrypt(k.pri_a, theirs.data(), back.data(), &back_len), 0);
      EXPECT_EQ(ToHex(back.data(), static_cast<size_t>(back_len)), ToHex(pt));
    }
    // The SubjectPublicKeyInfo form encrypts as well.
    const Bytes pt(16, 3);
    Bytes ct(256), back(256);
    int32_t ct_len = 0, back_len = 0;
    ASSERT_EQ(fm->rsa_encrypt(k.spki_a, pt.data(), 16, ct.data(), &ct_len), 0);
    ASSERT_EQ(fm->rsa_decrypt(k.pri_a, ct.data(), back.data(), &back_len), 0);
    EXPECT_EQ(back_len, 16);
  }
}

TEST(RsaEncryption, FailureCodesAndOutLengths) {
  const Keys& k = TestKeys();
  // One byte more than the 245 that fit under a 2048-bit key.
  const Bytes pt(246, 0x41);
  Bytes ct(256), out(256);
  int32_t len = 5;
  EXPECT_EQ(Rsa_encrypt(k.pub_a, pt.data(), 246, ct.data(), &len), -1);
  // Once a usable key has been loaded, a failure also puts -1 in the out-length. The 5 set before
  // each call shows that it was written.
  EXPECT_EQ(len, -1);
  len = 5;
  EXPECT_EQ(Rsa_encrypt(k.pub_a, pt.data(), -1, ct.data(), &len), -1);
  EXPECT_EQ(len, -1);

  // Key text: empty gives -1 (encrypt) and -3 (decrypt), unloadable gives -2;
  // the out-length is left alone.
  struct Case {
    std::string key;
    // The expected codes. Zero marks the operation this key text does suit, and the loop then
    // skips its check.
    int32_t encrypt, decrypt;
  } cases[] = {
      {"", -1, -3},
      {"no key", -2, -2},
      {k.pri_a, -2, 0},  // a private-key text holds no public key for the loader
      {k.pub_a, 0, -2},
  };
  for (const auto& c : cases) {
    if (c.encrypt != 0) {
      len = 5;
      EXPECT_EQ(Rsa_encrypt(c.key, pt.data(), 16, ct.data(), &len), c.encrypt) << c.key;
      // Unlike a failure after the key is loaded, a refused key text leaves the length at 5, so
      // callers can tell the two apart.
      EXPECT_EQ(len, 5);
    }
    if (c.decrypt != 0) {
      len = 5;
      EXPECT_EQ(Rsa_decrypt(c.key, ct.data(), out.data(), &len), c.decrypt) << c.key;
      EXPECT_EQ(len, 5);
    }
  }

  // Another key's ciphertext, and a damaged one, fail in the primitive.
  ASSERT_EQ(Rsa_encrypt(k.pub_b, pt.data(), 16, ct.data(), &len), 0);
  len = 5;
  EXPECT_EQ(Rsa_decrypt(k.pri_a, ct.data(), out.data(), &len), -1);
  EXPECT_EQ(len, -1);
  // Key B opens the same ciphertext, so the failure with key A above was due to the key.
  ASSERT_EQ(Rsa_decrypt(k.pri_b, ct.data(), out.data(), &len), 0);
  EXPECT_EQ(len, 16);
  // Zero raised to any exponent stays zero, so the decrypted block is all zeros and lacks the type
  // 2 marker.
  Bytes zero(256, 0);
  EXPECT_EQ(Rsa_decrypt(k.pri_b, zero.data(), out.data(), &len), -1);
  EXPECT_EQ(len, -1);
}

// Text that loads no key of the kind an operation needs is refused with the
// documented code before any key reaches OpenSSL, and nothing is written.
TEST(RsaOperations, TextThatLoadsNoKeyIsRefusedWithItsCode) {
  const Keys& k = TestKeys();
  const std::string encrypted = EncryptedPrivatePem(k.pri_a), ec = EcPrivatePem();
  const Bytes data(32, 0x17);
  unsigned char sig[256];
  uint32_t sig_len = 0;
  // A genuine signature and ciphertext are made first, so that the key text is the only thing
  // wrong in the calls below.
  ASSERT_EQ(Rsa_sign(k.pri_a, data.data(), 32, sig, &sig_len), 0);
  int32_t ct_len = 0;
  Bytes ct(256);
  ASSERT_EQ(Rsa_encrypt(k.pub_a, data.data(), 32, ct.data(), &ct_len), 0);

  const std::string no_private[] = {"garbage", k.pub_a, k.spki_a, encrypted, ec};
  // The same unusable text gives -1 from Rsa_sign but -2 from Rsa_decrypt; callers cannot rely on
  // one code for all operations.
  for (const auto& text : no_private) {
    Bytes out(256, 0xcc);
    uint32_t out_len = 7;
    EXPECT_EQ(Rsa_sign(text, data.data(), 32, out.data(), &out_len), -1) << text;
    int32_t len = 7;
    EXPECT_EQ(Rsa_decrypt(text, ct.data(), out.data(), &len), -2) << text;
    EXPECT_EQ(out, Bytes(256, 0xcc));
    EXPECT_EQ(out_len, 7u);
    EXPECT_EQ(len, 7);
  }
  const std::string no_public[] = {"garbage", k.pri_a, k.pri_b, encrypted, ec};
  for (const auto& text : no_public) {
    EXPECT_EQ(Rsa_verify(text, sig, sig_len, data.data(), 32), -1) << text;
    Bytes out(256, 0xcc);
    int32_t len = 7;
    // Encryption reports the unusable key as -2, verification as -1. The private-key texts are on
    // this list because they hold no public key for the loader.
    EXPECT_EQ(Rsa_encrypt(text, data.data(), 32, out.data(), &len), -2) << text;
    EXPECT_EQ(out, Bytes(256, 0xcc));
    EXPECT_EQ(len, 7);
  }
}

// A wrong key, a damaged ciphertext or any block without valid PKCS#1 v1.5
// type 2 padding gives -1 with out-length -1, whichever OpenSSL runs (3.2 and
// later would otherwise answer with a made-up plaintext), and the output
// buffer is left as it was.
TEST(RsaEncryption, PaddingFailuresAreReportedOnEveryOpenSsl) {
  const Keys& k = TestKeys();
  std::mt19937_64 rng(12);
  std::vector<std::pair<std::string, Bytes>> cases;
  // Message lengths vary from 1 to 200 bytes. The ciphertexts are valid for key B, so the loop
  // below, which decrypts with key A, meets blocks that are wrong only for that key.
  for (int i = 0; i < 16; ++i) {
    const Bytes pt = vemo_testing::RandomBytes(rng, 1 + rng() % 200);
    Bytes ct(256);
    int32_t len = 0;
    ASSERT_EQ(Rsa_encrypt(k.pub_b, pt.data(), static_cast<int32_t>(pt.size()), ct.data(), &len), 0);
    cases.emplace_back("other key's ciphertext " + std::to_string(i), ct);
  }
  const Bytes pt(48, 0x5a);
  Bytes good(256);
  int32_t good_len = 0;
  ASSERT_EQ(Rsa_encrypt(k.pub_a, pt.data(), 48, good.data(), &good_len), 0);
  // The positions run from near the start of the ciphertext to its last byte. A change anywhere
  // alters the whole decrypted block, not just one byte of it.
  for (size_t pos : {1u, 100u, 200u, 255u}) {
    Bytes bad = good;
    bad[pos] ^= 0x01;
    cases.emplace_back("altered byte " + std::to_string(pos), bad);
  }
  Bytes random = vemo_testing::RandomBytes(rng, 256);
  random[0] = 0;  // below the modulus: the RSA step succeeds, the padding does not
  cases.emplace_back("random block", random);
  cases.emplace_back("all zero", Bytes(256, 0));
  cases.emplace_back("all 0xff (not below the modulus)", Bytes(256, 0xff));

  for (const auto& [what, ct] : cases) {
    // The 0xcc fill shows any write to the output, even of a partial or made-up plaintext, and the
    // 7 shows that the length was set to -1.
    Bytes out(256, 0xcc);
    int32_t len = 7;
    EXPECT_EQ(Rsa_decrypt(k.pri_a, ct.data(), out.data(), &len), -1) << what;
    EXPECT_EQ(len, -1) << what;
    EXPECT_EQ(out, Bytes(256, 0xcc)) << what;
  }
  // The untouched ciphertext still decrypts, and only the plaintext is written.
  Bytes out(256, 0xcc);
  // Of the 256 bytes, 48 are the message and the 208 behind them must keep the fill.
  int32_t len = 0;
  ASSERT_EQ(Rsa_decrypt(k.pri_a, good.data(), out.data(), &len), 0);
  ASSERT_EQ(len, 48);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), pt);
  EXPECT_EQ(Bytes(out.begin() + 48, out.end()), Bytes(208, 0xcc));
}

// Raw private-key operation: PKCS#1 block type 1 over the input itself.
Bytes OpenSslRawSign(const std::string& pri_pem, const Bytes& in) {
  // No digest is set on the context, so EVP pads the input as it stands, without hashing it or
  // adding a digest identifier. That makes it comparable with Rsa_pri_encrypt.
  Pkey key = OpenSslPrivate(pri_pem);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDel> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  Bytes out(256);
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), out.data(), &len, in.data(), in.size()), 1);
  out.resize(len);
  return out;
}

TEST(RsaRawOperations, PublicDecryptRestoresPrivateEncryptWithZerosBehind) {
  const Keys& k = TestKeys();
  Rsa pri = PriKey(k.pri_a), pub = PubKey(k.pub_a);
  ASSERT_TRUE(pri && pub);
  const Bytes in = FromHex("00112233445566778899aabbccddeeff01020304");
  Bytes mid(256, 0xcc), back(256, 0xcc);
  int32_t mid_len = 0, back_len = 0;
  ASSERT_EQ(Rsa_pri_encrypt(pri.get(), in.data(), 20, mid.data(), &mid_len), 0);
  EXPECT_EQ(mid_len, 256);
  // Type 1 padding is fixed, not random, so both implementations must give the same 256 bytes.
  EXPECT_EQ(ToHex(mid), ToHex(OpenSslRawSign(k.pri_a, in)));
  ASSERT_EQ(Rsa_pub_decrypt(pub.get(), mid.data(), back.data(), &back_len), 0);
  ASSERT_EQ(back_len, 20);
  EXPECT_EQ(ToHex(back.data(), 20), ToHex(in));
  // Rsa_pub_decrypt clears the rest of the 256-byte buffer, 236 bytes after these 20, so the
  // caller must provide room for a full block. Rsa_decrypt, in contrast, leaves the bytes after
  // the plaintext alone.
  EXPECT_EQ(Bytes(back.begin() + 20, back.end()), Bytes(236, 0));
  // A private-key handle serves the public operation too.
  ASSERT_EQ(Rsa_pub_decrypt(pri.get(), mid.data(), back.data(), &back_len), 0);
  EXPECT_EQ(back_len, 20);

  // Failures of the primitive report -1 through the out-length.
  const Bytes long_in(246, 1);
  int32_t len = 5;
  // 246 bytes exceed the 245 that fit beside the padding; the negative length below must fail in
  // the same way.
  EXPECT_EQ(Rsa_pri_encrypt(pri.get(), long_in.data(), 246, mid.data(), &len), -1);
  EXPECT_EQ(len, -1);
  len = 5;
  EXPECT_EQ(Rsa_pri_encrypt(pri.get(), long_in.data(), -1, mid.data(), &len), -1);
  EXPECT_EQ(len, -1);
  len = 5;
  // A handle loaded from public text has no private exponent to work with.
  EXPECT_EQ(Rsa_pri_encrypt(pub.get(), in.data(), 20, mid.data(), &len), -1);
  EXPECT_EQ(len, -1);
  Rsa other = PubKey(k.pub_b);
  // The failed calls above were given mid as their output, so it is filled again with a valid
  // block before another key is tried on it.
  ASSERT_EQ(Rsa_pri_encrypt(pri.get(), in.data(), 20, mid.data(), &len), 0);
  len = 5;
  EXPECT_EQ(Rsa_pub_decrypt(other.get(), mid.data(), back.data(), &len), -1);
  EXPECT_EQ(len, -1);

  // Null handles touch nothing.
  Bytes untouched(256, 0xcc);
  // A null handle leaves the length at 5, where a failure with a real handle sets it to -1.
  len = 5;
  EXPECT_EQ(Rsa_pri_encrypt(nullptr, in.data(), 20, untouched.data(), &len), -1);
  EXPECT_EQ(Rsa_pub_decrypt(nullptr, mid.data(), untouched.data(), &len), -1);
  EXPECT_EQ(untouched, Bytes(256, 0xcc));
  EXPECT_EQ(len, 5);
}

// Two threads at once give the same, correct signatures.
TEST(RsaSignature, ConcurrentCallsAgree) {
  const Keys& k = TestKeys();
  const Bytes data(32, 9);
  // Made by OpenSSL before the threads start. Since the signatures are deterministic, each thread
  // can compare its bytes with this one value.
  const Bytes expected = OpenSslSign(k.pri_a, data);
  // One counter per thread. The threads write to different elements, so no lock is needed, and the
  // counters are read only after all have been joined.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index t is captured by value because the loop changes it while the threads run;
    // everything else is shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        Bytes sig(256);
        uint32_t len = 0;
        if (Rsa_sign(k.pri_a, data.data(), 32, sig.data(), &len) != 0 || sig != expected ||
            Rsa_verify(k.pub_a, sig.data(), len, data.data(), 32) != 0) {
          ++bad[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// ---- MD5, random bytes, Gen_Digest ----------------------------------------

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The 62-byte and 80-byte messages need a second MD5 block: padding takes at least 9 bytes, so
  // no more than 55 fit in one block of 64.
  for (const auto& [text, hex] : cases) {
    unsigned char digest[16];
    int32_t len = 0;
    ASSERT_EQ(Md5_sign(U8(text), static_cast<uint32_t>(text.size()), digest, &len), 0);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(ToHex(digest, 16), hex) << text;
  }
}

TEST(Md5, NullPointersFailAndWriteNothing) {
  unsigned char digest[16] = {};
  int32_t len = 3;
  const unsigned char data[1] = {'a'};
  // Null data is refused even with length 0; the empty message in the suite above is passed as a
  // valid pointer.
  EXPECT_EQ(Md5_sign(nullptr, 0, digest, &len), -1);
  EXPECT_EQ(Md5_sign(data, 1, nullptr, &len), -1);
  EXPECT_EQ(len, 3);
  // The zeroed 16 bytes read as 32 zero digits in hexadecimal, so nothing was written.
  EXPECT_EQ(ToHex(digest, 16), std::string(32, '0'));
}

TEST(RandomAndDigest, GenRandKeyFillsAndGenDigestRefuses) {
  // The 33rd byte is a guard: only 32 are requested, so it must still be zero afterwards.
  Bytes a(33, 0), b(33, 0);
  ASSERT_EQ(Gen_rand_key(a.data(), 32), 0);
  ASSERT_EQ(Gen_rand_key(b.data(), 32), 0);
  // Real random bytes would be all zero, or equal in both buffers, with a chance of 1 in 2^256, so
  // these checks do not fail by accident.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 32), Bytes(32, 0));
  EXPECT_NE(a, b);
  EXPECT_EQ(a[32], 0);  // no byte beyond the count
  // A count of zero succeeds, a negative one is refused.
  EXPECT_EQ(Gen_rand_key(a.data(), 0), 0);
  EXPECT_EQ(Gen_rand_key(a.data(), -1), -1);

  unsigned char digest[16] = {};
  int32_t len = 3;
  const unsigned char data[] = "abc";
  // Gen_Digest refuses even well-formed arguments, and the length and digest keep the values set
  // above.
  EXPECT_EQ(Gen_Digest(data, 3, digest, &len), -1);
  EXPECT_EQ(Gen_Digest(nullptr, 0, nullptr, nullptr), -1);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(ToHex(digest, 16), std::string(32, '0'));
}

}  // namespace
