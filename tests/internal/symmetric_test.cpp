// AES-256 and DES members: published vectors, OpenSSL's EVP with PKCS#7 as
// the reference for whole messages, and the failure rules of the family. The
// AES members have two implementations (the library's own on the AES
// instructions, and OpenSSL's EVP); the member tests run on each, and a
// differential test compares the two call by call, failures included.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/cpu_override.h"
#include "support/openssl_reference.h"
#include "support/platform.h"
#include "symmetric/aes_ni.h"
#include "symmetric/internal.h"

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::ToHex;

namespace {

using Fn = int32_t (*)(const unsigned char* key, const unsigned char* iv, const unsigned char* in, int32_t n,
                       unsigned char* out, int32_t* out_len);

// The eight members behind one signature (the AES CBC members take their
// data first and an IV; the DES CBC members have a fixed zero IV).
struct Member {
  const char* name;
  Fn run;
  bool encrypt;
  const char* cipher;  // OpenSSL's name for the reference
  size_t key_size, block;
  bool takes_iv;
  Fn twin;
};

#define KEY_FIRST(f)                                                                                                  \
  [](const unsigned char* k, const unsigned char*, const unsigned char* i, int32_t n, unsigned char* o, int32_t* l) { \
    return f(k, i, n, o, l);                                                                                          \
  }
#define AES_CBC(f)                                                                                        \
  [](const unsigned char* k, const unsigned char* v, const unsigned char* i, int32_t n, unsigned char* o, \
     int32_t* l) { return f(i, n, k, v, o, l); }

const Member kMembers[] = {
    {"Aes_encrypt", KEY_FIRST(Aes_encrypt), true, "AES-256-ECB", 32, 16, false, KEY_FIRST(Aes_decrypt)},
    {"Aes_decrypt", KEY_FIRST(Aes_decrypt), false, "AES-256-ECB", 32, 16, false, KEY_FIRST(Aes_encrypt)},
    {"Aes_encryptCBC", AES_CBC(Aes_encryptCBC), true, "AES-256-CBC", 32, 16, true, AES_CBC(Aes_decryptCBC)},
    {"Aes_decryptCBC", AES_CBC(Aes_decryptCBC), false, "AES-256-CBC", 32, 16, true, AES_CBC(Aes_encryptCBC)},
    {"Des_encrypt", KEY_FIRST(Des_encrypt), true, "DES-ECB", 8, 8, false, KEY_FIRST(Des_decrypt)},
    {"Des_decrypt", KEY_FIRST(Des_decrypt), false, "DES-ECB", 8, 8, false, KEY_FIRST(Des_encrypt)},
    {"Des_encryptCBC", KEY_FIRST(Des_encryptCBC), true, "DES-CBC", 8, 8, false, KEY_FIRST(Des_decryptCBC)},
    {"Des_decryptCBC", KEY_FIRST(Des_decryptCBC), false, "DES-CBC", 8, 8, false, KEY_FIRST(Des_encryptCBC)},
};

// The reference: OpenSSL's EVP with PKCS#7 padding (single DES from the
// shared references' legacy provider context).
class Reference {
 public:
  // The cipher over the whole input; empty on failure.
  Bytes Run(const char* name, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) const {
    Bytes out;
    if (!vemo_testing::EvpCipher(vemo_testing::ReferenceCipher(name), encrypt, key.data(),
                                 iv.empty() ? nullptr : iv.data(), in, out)) {
      return {};
    }
    return out;
  }
  // What the update step alone writes for this input when decrypting.
  int UpdateCount(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in) const {
    return vemo_testing::EvpDecryptUpdateCount(vemo_testing::ReferenceCipher(name), key.data(),
                                               iv.empty() ? nullptr : iv.data(), in);
  }
};

const Reference& Ref() {
  static const Reference ref;
  return ref;
}

// The IV that the member uses: the caller's for AES CBC, zeros for DES CBC.
Bytes IvFor(const Member& m, const Bytes& caller_iv) {
  if (m.takes_iv) return caller_iv;
  if (std::string(m.cipher).find("CBC") != std::string::npos) return Bytes(m.block, 0);
  return {};
}

// Output with room for the input plus one block; n is the output length.
struct Result {
  int32_t code;
  Bytes out;
};
Result Call(const Member& m, const Bytes& key, const Bytes& iv, const Bytes& in) {
  Bytes out(in.size() + m.block, 0);
  int32_t len = -7;
  const int32_t code =
      m.run(key.data(), iv.empty() ? nullptr : iv.data(), in.data(), static_cast<int32_t>(in.size()), out.data(), &len);
  if (code == 0) out.resize(static_cast<size_t>(len));
  return {code, out};
}

// ---- Both AES implementations ----------------------------------------------

using vemo_testing::AesCode;

bool OwnCode(AesCode code) { return code != AesCode::kOpenSsl; }

// Runs a test with the AES members on one implementation; back to the default
// afterwards.
class OnAesCode : public testing::TestWithParam<AesCode> {
 protected:
  void SetUp() override {
    if (OwnCode(GetParam()) && !vemo::symmetric::aesni::Supported()) {
      GTEST_SKIP() << "the library's own AES is compiled out (VEMO_AES_NI=OFF) or this CPU lacks the AES "
                      "instructions";
    }
    vemo_testing::UseAesCode(GetParam());
    ASSERT_EQ(vemo::symmetric::OwnAesActive(), OwnCode(GetParam()));
  }
  void TearDown() override { vemo::cpu::ResetForTesting(); }
};

// kAuto is the own code at its widest (the 256-bit forms where the CPU has
// them); kOwnNarrow keeps to the 128-bit instructions.
std::string AesCodeName(const testing::TestParamInfo<AesCode>& info) {
  switch (info.param) {
    case AesCode::kAuto:
      return "Own";
    case AesCode::kOwnNarrow:
      return "OwnNarrow";
    default:
      return "OpenSsl";
  }
}
const auto kAllAesCodes = testing::Values(AesCode::kAuto, AesCode::kOwnNarrow, AesCode::kOpenSsl);

class AesVectors : public OnAesCode {};
class SymmetricMembers : public OnAesCode {};
INSTANTIATE_TEST_SUITE_P(AesCode, AesVectors, kAllAesCodes, AesCodeName);
INSTANTIATE_TEST_SUITE_P(AesCode, SymmetricMembers, kAllAesCodes, AesCodeName);

// ---- Published vectors ----------------------------------------------------

// FIPS-197 appendix C.3 and SP 800-38A F.1.5 / F.2.5 (AES-256): the first
// blocks of the padded output are the published ciphertext; the last block
// is the encrypted padding.
TEST_P(AesVectors, Fips197AndSp80038a) {
  const Bytes fips_key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes fips_pt = FromHex("00112233445566778899aabbccddeeff");
  Result r = Call(kMembers[0], fips_key, {}, fips_pt);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.out.size(), 32u);
  EXPECT_EQ(ToHex(r.out.data(), 16), "8ea2b7ca516745bfeafc49904b496089");

  const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes pt = FromHex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const std::string ecb =
      "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
      "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7";
  const std::string cbc =
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
  struct Case {
    const Member& enc;
    const Member& dec;
    const std::string& expected;
  } cases[] = {{kMembers[0], kMembers[1], ecb}, {kMembers[2], kMembers[3], cbc}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enc.name);
    Result e = Call(c.enc, key, iv, pt);
    ASSERT_EQ(e.code, 0);
    ASSERT_EQ(e.out.size(), 80u);
    EXPECT_EQ(ToHex(e.out.data(), 64), c.expected);
    Result d = Call(c.dec, key, iv, e.out);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(ToHex(d.out), ToHex(pt));
  }
}

// Single-DES vectors: the classic worked example, the "Now is t" example of
// FIPS 81 and an NBS validation vector.
TEST(DesVectors, PublishedSingleBlocks) {
  const std::pair<const char*, const char*> plain[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF"},
      {"0123456789ABCDEF", "4E6F772069732074"},
      {"0E329232EA6D0D73", "8787878787878787"},
  };
  const char* cipher[] = {"85e813540f0ab405", "3fa40e8a984d4815", "0000000000000000"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(plain[i].first);
    const Bytes key = FromHex(plain[i].first), pt = FromHex(plain[i].second);
    Result e = Call(kMembers[4], key, {}, pt);
    ASSERT_EQ(e.code, 0);
    ASSERT_EQ(e.out.size(), 16u);
    EXPECT_EQ(ToHex(e.out.data(), 8), cipher[i]);
    // With a zero IV the first CBC block is the ECB block.
    Result c = Call(kMembers[6], key, {}, pt);
    ASSERT_EQ(c.code, 0);
    EXPECT_EQ(ToHex(c.out.data(), 8), cipher[i]);
    Result d = Call(kMembers[5], key, {}, e.out);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(ToHex(d.out), ToHex(pt));
  }
}

// ---- Every member against OpenSSL ------------------------------------------

TEST_P(SymmetricMembers, MatchEvpWithPkcs7AndRoundTripThroughTwin) {
  std::mt19937_64 rng(41);
  for (const Member& m : kMembers) {
    for (size_t n : {size_t{0}, size_t{1}, m.block - 1, m.block, m.block + 1, size_t{100}, size_t{1000}}) {
      SCOPED_TRACE(std::string(m.name) + " length " + std::to_string(n));
      const Bytes key = vemo_testing::RandomBytes(rng, m.key_size);
      const Bytes caller_iv = m.takes_iv ? vemo_testing::RandomBytes(rng, 16) : Bytes{};
      const Bytes iv = IvFor(m, caller_iv);
      Bytes plain = vemo_testing::RandomBytes(rng, n);
      plain.reserve(1);
      if (m.encrypt) {
        Result r = Call(m, key, caller_iv, plain);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.out.size(), (n / m.block + 1) * m.block);
        EXPECT_EQ(ToHex(r.out), ToHex(Ref().Run(m.cipher, true, key, iv, plain)));
        Bytes back(r.out.size() + m.block);
        int32_t back_len = -7;
        ASSERT_EQ(m.twin(key.data(), caller_iv.empty() ? nullptr : caller_iv.data(), r.out.data(),
                         static_cast<int32_t>(r.out.size()), back.data(), &back_len),
                  0);
        back.resize(static_cast<size_t>(back_len));
        EXPECT_EQ(ToHex(back), ToHex(plain));
      } else {
        const Bytes ct = Ref().Run(m.cipher, true, key, iv, plain);
        ASSERT_FALSE(ct.empty());
        Result r = Call(m, key, caller_iv, ct);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(ToHex(r.out), ToHex(plain));
      }
    }
  }
}

TEST_P(SymmetricMembers, AesCbcNullIvIsZeroIvAndSharesFirstBlockWithEcb) {
  const Bytes key(32, 0x42), zero_iv(16, 0), msg(40, 0x17);
  Result ecb = Call(kMembers[0], key, {}, msg);
  Result null_iv = Call(kMembers[2], key, {}, msg);
  Result explicit_zero = Call(kMembers[2], key, zero_iv, msg);
  ASSERT_EQ(ecb.code, 0);
  ASSERT_EQ(null_iv.code, 0);
  EXPECT_EQ(ToHex(null_iv.out), ToHex(explicit_zero.out));
  EXPECT_EQ(ToHex(null_iv.out.data(), 16), ToHex(ecb.out.data(), 16));
  EXPECT_NE(ToHex(null_iv.out.data() + 16, 16), ToHex(ecb.out.data() + 16, 16));
  Result back = Call(kMembers[3], key, {}, null_iv.out);
  ASSERT_EQ(back.code, 0);
  EXPECT_EQ(back.out, msg);
}

// ---- Failures ---------------------------------------------------------------

// Decrypting input of a bad length, empty input or a ciphertext whose last
// block was altered fails in the final step; the out-length then holds what
// the update step wrote.
TEST_P(SymmetricMembers, DecryptFailuresKeepTheUpdateCount) {
  std::mt19937_64 rng(7);
  for (const Member& m : kMembers) {
    if (m.encrypt) continue;
    const Bytes key = vemo_testing::RandomBytes(rng, m.key_size);
    const Bytes caller_iv = m.takes_iv ? vemo_testing::RandomBytes(rng, 16) : Bytes{};
    const Bytes iv = IvFor(m, caller_iv);
    Bytes altered = Ref().Run(m.cipher, true, key, iv, vemo_testing::RandomBytes(rng, 3 * m.block));
    altered.back() ^= 0x5a;
    ASSERT_TRUE(Ref().Run(m.cipher, false, key, iv, altered).empty()) << "pick another alteration";
    const Bytes bad_inputs[] = {Bytes(), Bytes(m.block + 1, 1), Bytes(2 * m.block - 1, 2), altered};
    const unsigned char no_bytes[1] = {};
    for (const Bytes& in : bad_inputs) {
      SCOPED_TRACE(std::string(m.name) + " length " + std::to_string(in.size()));
      Bytes out(in.size() + m.block);
      int32_t len = -7;
      EXPECT_EQ(m.run(key.data(), caller_iv.empty() ? nullptr : caller_iv.data(), in.empty() ? no_bytes : in.data(),
                      static_cast<int32_t>(in.size()), out.data(), &len),
                -1);
      EXPECT_EQ(len, Ref().UpdateCount(m.cipher, key, iv, in));
    }
  }
}

TEST_P(SymmetricMembers, NullPointersAndNegativeCountsWriteNothing) {
  const unsigned char key[32] = {1}, in[16] = {2};
  for (const Member& m : kMembers) {
    const bool des = m.key_size == 8;
    // Every member tests the key (the AES decrypting members by choice); the
    // DES members also test input and output.
    struct Case {
      const unsigned char* key;
      const unsigned char* in;
      bool out;
    } cases[] = {{nullptr, in, true}, {key, nullptr, true}, {key, in, false}};
    for (const auto& c : cases) {
      if (!des && c.key != nullptr) continue;
      SCOPED_TRACE(m.name);
      Bytes out(32, 0xee);
      int32_t len = -7;
      EXPECT_EQ(m.run(c.key, nullptr, c.in, 16, c.out ? out.data() : nullptr, &len), -1);
      EXPECT_EQ(out, Bytes(32, 0xee));
      EXPECT_EQ(len, -7);
    }
    // A negative count is refused before any cipher runs, as is an
    // encryption whose padded output would pass INT32_MAX (the buffers here
    // are far too small: nothing may be read or written).
    SCOPED_TRACE(m.name);
    for (int32_t count : {-1, INT32_MIN, m.encrypt ? INT32_MAX : -2, m.encrypt ? INT32_MAX - 7 : -3}) {
      SCOPED_TRACE(count);
      Bytes out(32, 0xee);
      int32_t len = -7;
      EXPECT_EQ(m.run(key, nullptr, in, count, out.data(), &len), -1);
      EXPECT_EQ(out, Bytes(32, 0xee));
      EXPECT_EQ(len, -7);
    }
  }
}

// ---- The library's own AES against OpenSSL's, call by call -------------------

constexpr unsigned char kMarker = 0xA5;

// OpenSSL 3's update step keeps the last block of a decryption back
// undecrypted; 1.1.1's decrypts it into the output and only leaves it out of
// the count. The own code writes as OpenSSL 3 does, so where 1.1.1 runs the
// bytes behind the out-length are compared only for the own code.
bool EvpWritesOnlyWhatItCounts() {
  static const bool v3 = OpenSSL_version_num() >= 0x30000000L;
  return v3;
}

// One member call on one implementation, into a buffer of the input's length
// plus two blocks that starts as the marker (or, in place, as the input
// followed by the marker). The whole buffer is kept.
struct Written {
  int32_t code = 0;
  int32_t len = -7;
  Bytes buffer;
};
Written CallOn(AesCode code, const Member& m, const Bytes& key, const Bytes& iv, const Bytes& in, bool in_place) {
  Written w;
  w.buffer.assign(in.size() + 2 * m.block, kMarker);
  std::copy(in.begin(), in.end(), w.buffer.begin());
  if (!in_place) std::fill(w.buffer.begin(), w.buffer.end(), kMarker);
  static const unsigned char kNothing[1] = {};
  const unsigned char* src = in_place ? w.buffer.data() : in.empty() ? kNothing : in.data();
  vemo_testing::UseAesCode(code);
  w.code = m.run(key.data(), iv.empty() ? nullptr : iv.data(), src, static_cast<int32_t>(in.size()), w.buffer.data(),
                 &w.len);
  vemo::cpu::ResetForTesting();
  return w;
}

// The same call on the own code (at its widest and narrowest) and on
// OpenSSL's: the same result, out-length and written bytes; nothing written
// behind the out-length.
void ExpectSameOnBoth(const Member& m, const Bytes& key, const Bytes& iv, const Bytes& in, bool in_place) {
  const Written evp = CallOn(AesCode::kOpenSsl, m, key, iv, in, in_place);
  Bytes before(in.size() + 2 * m.block, kMarker);
  if (in_place) std::copy(in.begin(), in.end(), before.begin());
  for (AesCode code : {AesCode::kAuto, AesCode::kOwnNarrow}) {
    SCOPED_TRACE(code == AesCode::kAuto ? "own code, widest" : "own code, 128-bit");
    const Written own = CallOn(code, m, key, iv, in, in_place);
    ASSERT_EQ(own.code, evp.code);
    ASSERT_EQ(own.len, evp.len);
    ASSERT_GE(own.len, 0);
    const size_t n = static_cast<size_t>(own.len);
    ASSERT_EQ(ToHex(own.buffer.data(), n), ToHex(evp.buffer.data(), n));
    ASSERT_EQ(ToHex(own.buffer.data() + n, own.buffer.size() - n), ToHex(before.data() + n, before.size() - n));
    if (EvpWritesOnlyWhatItCounts()) {
      ASSERT_EQ(ToHex(own.buffer), ToHex(evp.buffer));
    }
    if (own.code == 0) {
      const Bytes expected = Ref().Run(m.cipher, m.encrypt, key, IvFor(m, iv), in);
      ASSERT_EQ(ToHex(own.buffer.data(), n), ToHex(expected));
    }
  }
}

class AesDifferential : public testing::Test {
 protected:
  void SetUp() override {
    if (!vemo::symmetric::aesni::Supported()) {
      GTEST_SKIP() << "the library's own AES is compiled out (VEMO_AES_NI=OFF) or this CPU lacks the AES "
                      "instructions";
    }
  }
};

// Random keys, IVs (null among them) and lengths from 0 to 4096; for the
// decrypting members valid ciphertexts, ciphertexts with a byte altered in the
// last block or anywhere, cut short, and random bytes; in place or not.
TEST_F(AesDifferential, OwnCodeMatchesOpenSslOnRandomAndDamagedInput) {
  std::mt19937_64 rng(2718);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  for (size_t n : {size_t{4095}, size_t{4096}}) lengths.push_back(n);
  for (int i = 0; i < 150; ++i) lengths.push_back(static_cast<size_t>(rng() % 4097));
  for (size_t n : lengths) {
    for (const Member& m : kMembers) {
      if (m.key_size != 32) continue;
      SCOPED_TRACE(std::string(m.name) + " length " + std::to_string(n));
      const Bytes key = vemo_testing::RandomBytes(rng, 32);
      const Bytes iv = m.takes_iv && rng() % 8 != 0 ? vemo_testing::RandomBytes(rng, 16) : Bytes{};
      const bool in_place = rng() % 2 == 0;
      if (m.encrypt) {
        ASSERT_NO_FATAL_FAILURE(ExpectSameOnBoth(m, key, iv, vemo_testing::RandomBytes(rng, n), in_place));
        continue;
      }
      const Bytes ct = Ref().Run(m.cipher, true, key, IvFor(m, iv), vemo_testing::RandomBytes(rng, n));
      Bytes last_altered = ct, any_altered = ct, cut = ct;
      last_altered[ct.size() - 1 - rng() % 16] ^= static_cast<unsigned char>(1 + rng() % 255);
      any_altered[rng() % ct.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
      cut.resize(rng() % ct.size());
      const Bytes inputs[] = {ct,
                              last_altered,
                              any_altered,
                              cut,
                              vemo_testing::RandomBytes(rng, n),
                              vemo_testing::RandomBytes(rng, (n + 15) / 16 * 16)};
      for (const Bytes& in : inputs) {
        SCOPED_TRACE("input length " + std::to_string(in.size()));
        ASSERT_NO_FATAL_FAILURE(ExpectSameOnBoth(m, key, iv, in, in_place));
      }
    }
  }
}

// OpenSSL's cipher without padding, to make last blocks of any content.
Bytes RawEncrypt(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in) {
  Bytes out;
  if (!vemo_testing::EvpCipher(vemo_testing::ReferenceCipher(name), true, key.data(), iv.data(), in, out, false) ||
      out.size() != in.size()) {
    return {};
  }
  return out;
}

// Every way a last block can end: each of the 256 values of the final byte
// over a block full of it; for each padding length a wrong byte at the first
// padding position, and a differing byte just before the padding. The
// padding holds when its length is 1 to 16 and every padding byte is that
// length; both implementations must agree with that and with each other.
TEST_F(AesDifferential, PaddingCheckAcceptsExactlyPkcs7) {
  std::mt19937_64 rng(99);
  std::vector<Bytes> blocks;
  for (int v = 0; v < 256; ++v) blocks.emplace_back(16, static_cast<unsigned char>(v));
  for (int p = 1; p <= 16; ++p) {
    Bytes b = vemo_testing::RandomBytes(rng, 16);
    std::fill(b.end() - p, b.end(), static_cast<unsigned char>(p));
    Bytes wrong = b;
    wrong[16 - p] ^= static_cast<unsigned char>(1 + rng() % 255);
    if (p != 1) blocks.push_back(wrong);  // for p = 1 that byte is the length itself
    if (p != 16) {
      b[15 - p] = static_cast<unsigned char>(p + 1);
      blocks.push_back(b);
    }
  }
  const Bytes key = vemo_testing::RandomBytes(rng, 32), iv = vemo_testing::RandomBytes(rng, 16);
  for (const Member* m : {&kMembers[1], &kMembers[3]}) {
    for (const Bytes& block : blocks) {
      SCOPED_TRACE(std::string(m->name) + " last block " + ToHex(block));
      const unsigned p = block[15];
      bool valid = p >= 1 && p <= 16;
      for (unsigned i = 16 - (valid ? p : 0); i < 16; ++i) valid = valid && block[i] == p;
      Bytes plain = vemo_testing::RandomBytes(rng, 16);
      plain.insert(plain.end(), block.begin(), block.end());
      const Bytes ct = RawEncrypt(m->cipher, key, iv, plain);
      ASSERT_EQ(ct.size(), 32u);
      const Written own = CallOn(AesCode::kAuto, *m, key, iv, ct, false);
      EXPECT_EQ(own.code, valid ? 0 : -1);
      EXPECT_EQ(own.len, valid ? static_cast<int32_t>(32 - p) : 16);
      EXPECT_EQ(ToHex(own.buffer.data(), static_cast<size_t>(own.len)), ToHex(plain.data(), own.len));
      ASSERT_NO_FATAL_FAILURE(ExpectSameOnBoth(*m, key, iv, ct, false));
    }
  }
}

// ---- The DES library context --------------------------------------------------

// Single DES comes from the library's own context: the application's default
// context gains no legacy provider.
TEST(DesProvider, DefaultLibraryContextIsLeftAlone) {
#if OPENSSL_VERSION_NUMBER < 0x30000000L
  GTEST_SKIP() << "OpenSSL 1.1.1 has single DES built in: no providers, no library contexts";
#else
  const bool legacy_before = OSSL_PROVIDER_available(nullptr, "legacy");
  Result r = Call(kMembers[4], Bytes(8, 1), {}, Bytes(8, 2));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), legacy_before);
  if (!legacy_before) {
    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    EXPECT_EQ(des, nullptr);
    EVP_CIPHER_free(des);
  }
#endif
}

// Exit status for the child process below: 0 when all four DES members
// fail without writing and AES still works.
int DesFailsAesWorks() {
  const Bytes key(32, 3), in(8, 4);
  Bytes out(48);
  int32_t len = -7;
  int failures = 0;
  failures += Des_encrypt(key.data(), in.data(), 8, out.data(), &len) == -1;
  failures += Des_decrypt(key.data(), in.data(), 8, out.data(), &len) == -1;
  failures += Des_encryptCBC(key.data(), in.data(), 8, out.data(), &len) == -1;
  failures += Des_decryptCBC(key.data(), in.data(), 8, out.data(), &len) == -1;
  const bool len_untouched = len == -7;
  const bool aes_ok = Aes_encrypt(key.data(), in.data(), 8, out.data(), &len) == 0 && len == 16;
  return failures == 4 && len_untouched && aes_ok ? 0 : 1;
}

// Without the legacy provider's module the DES members fail cleanly while AES
// keeps working. Runs in a fresh process, where the library's context is not
// made yet.
TEST(DesProvider, MissingLegacyModuleGivesMinusOne) {
#if OPENSSL_VERSION_NUMBER < 0x30000000L
  GTEST_SKIP() << "OpenSSL 1.1.1 has single DES built in: there is no legacy module to miss";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string saved = std::getenv("OPENSSL_MODULES") ? std::getenv("OPENSSL_MODULES") : "";
  ::setenv("OPENSSL_MODULES", "/nonexistent/ossl-modules", 1);
  EXPECT_EXIT(std::exit(DesFailsAesWorks()), testing::ExitedWithCode(0), "");
  if (saved.empty()) {
    ::unsetenv("OPENSSL_MODULES");
  } else {
    ::setenv("OPENSSL_MODULES", saved.c_str(), 1);
  }
}

// Threads that make the first DES call at the same moment share one context.
TEST(DesProvider, ConcurrentCallsAgree) {
  const Bytes key = FromHex("133457799BBCDFF1"), pt = FromHex("0123456789ABCDEF");
  const Bytes aes_key(32, 1);
  const Bytes aes_expected = Ref().Run("AES-256-ECB", true, aes_key, {}, pt);
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Result r = Call(kMembers[4], key, {}, pt);
        Result a = Call(kMembers[0], aes_key, {}, pt);
        if (r.code != 0 || ToHex(r.out.data(), 8) != "85e813540f0ab405" || a.code != 0 || a.out != aes_expected) {
          ++bad[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

// A separate copy of the library, loaded, used and unloaded again: its DES
// context is released at unload (the leak checker of the sanitizer build
// watches this).
TEST(DesProvider, LoadUseUnloadRepeatedly) {
  namespace fs = std::filesystem;
  const fs::path copy = fs::temp_directory_path() / ("vemo_copy_" + std::to_string(::getpid()) + ".so");
  fs::copy_file(VEMO_LIBRARY_PATH, copy, fs::copy_options::overwrite_existing);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    void* lib = ::dlopen(copy.string().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    using DesFn = int32_t (*)(const unsigned char*, const unsigned char*, int32_t, unsigned char*, int32_t*);
    auto des = reinterpret_cast<DesFn>(::dlsym(lib, "Des_encrypt"));
    ASSERT_NE(des, nullptr);
    const Bytes key = FromHex("133457799BBCDFF1"), pt = FromHex("0123456789ABCDEF");
    unsigned char out[16];
    int32_t len = 0;
    EXPECT_EQ(des(key.data(), pt.data(), 8, out, &len), 0);
    EXPECT_EQ(ToHex(out, 8), "85e813540f0ab405");
    EXPECT_EQ(::dlclose(lib), 0);
    EXPECT_EQ(::dlopen(copy.string().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the copy stayed loaded";
  }
  fs::remove(copy);
}

}  // namespace
