// The C interface's streaming contexts against the one-shot exports: SM3 and
// MD5 digests, and the cipher contexts for SM4, AES-256 (on each AES code)
// and DES in ECB and CBC, with the input cut at every point, fed a byte at a
// time, and each piece's output written into exactly the room the context
// asked for.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/cpu_override.h"
#include "symmetric/aes_ni.h"
#include "symmetric/internal.h"

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::ToHex;

namespace {

constexpr unsigned char kGuard = 0xE7;

Bytes Random(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  return vemo_testing::RandomBytes(rng, n);
}

// ---- Digests ------------------------------------------------------------------

struct Digest {
  const char* name;
  size_t size;
  void* (*make)();
  int32_t (*update)(void*, const unsigned char*, size_t);
  int32_t (*final)(void*, unsigned char*, size_t, size_t*);
  void (*release)(void*);
  Bytes (*one_shot)(const Bytes&);  // the export, for messages it takes
};

Bytes Sm3Export(const Bytes& m) {
  Bytes d(32);
  uint32_t len = 32;
  EXPECT_EQ(SM3(m.data(), static_cast<uint32_t>(m.size()), d.data(), &len), 0);
  return d;
}
Bytes Md5Export(const Bytes& m) {
  Bytes d(16);
  int32_t len = 0;
  static const unsigned char kNothing = 0;
  EXPECT_EQ(Md5_sign(m.empty() ? &kNothing : m.data(), static_cast<uint32_t>(m.size()), d.data(), &len), 0);
  return d;
}

const Digest kDigests[] = {
    {"SM3", 32, [] { return static_cast<void*>(vemo_sm3_new()); },
     [](void* c, const unsigned char* p, size_t n) { return vemo_sm3_update(static_cast<vemo_sm3*>(c), p, n); },
     [](void* c, unsigned char* d, size_t room, size_t* len) {
       return vemo_sm3_final(static_cast<vemo_sm3*>(c), d, room, len);
     },
     [](void* c) { vemo_sm3_free(static_cast<vemo_sm3*>(c)); }, Sm3Export},
    {"MD5", 16, [] { return static_cast<void*>(vemo_md5_new()); },
     [](void* c, const unsigned char* p, size_t n) { return vemo_md5_update(static_cast<vemo_md5*>(c), p, n); },
     [](void* c, unsigned char* d, size_t room, size_t* len) {
       return vemo_md5_final(static_cast<vemo_md5*>(c), d, room, len);
     },
     [](void* c) { vemo_md5_free(static_cast<vemo_md5*>(c)); }, Md5Export},
};

// The digest of pieces cut at the given points; final is asked first with a
// room one byte short (refused, changing nothing) and then with exactly the
// room, behind a guard zone.
Bytes DigestOf(const Digest& d, void* ctx, const Bytes& m, const std::vector<size_t>& cuts) {
  size_t from = 0;
  for (size_t cut : cuts) {
    EXPECT_EQ(d.update(ctx, m.data() + from, cut - from), 0);
    from = cut;
  }
  EXPECT_EQ(d.update(ctx, m.data() + from, m.size() - from), 0);
  Bytes out(d.size + 16, kGuard);
  size_t len = 0;
  EXPECT_EQ(d.final(ctx, out.data(), d.size - 1, &len), VEMO_ROOM_TOO_SMALL);
  EXPECT_EQ(len, d.size);
  EXPECT_EQ(out, Bytes(out.size(), kGuard));
  EXPECT_EQ(d.final(ctx, out.data(), d.size, &len), 0);
  EXPECT_EQ(len, d.size);
  EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(d.size), out.end()), Bytes(16, kGuard));
  out.resize(d.size);
  return out;
}

TEST(CStreamDigest, EmptyMessagesAndPublishedVectors) {
  // GB/T 32905-2016 appendix A ("abc"), RFC 1321 section A.5; the empty
  // message's digests from the same sources' algorithms (OpenSSL agrees).
  const struct {
    const char* digest;
    std::string message;
    const char* hex;
  } cases[] = {
      {"SM3", "", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
      {"SM3", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& c : cases) {
    for (const Digest& d : kDigests) {
      if (std::string(d.name) != c.digest) continue;
      SCOPED_TRACE(std::string(d.name) + " of \"" + c.message + "\"");
      void* ctx = d.make();
      ASSERT_NE(ctx, nullptr);
      const Bytes m(c.message.begin(), c.message.end());
      EXPECT_EQ(ToHex(DigestOf(d, ctx, m, {})), c.hex);
      // The context starts a new message after final: the same again.
      EXPECT_EQ(ToHex(DigestOf(d, ctx, m, {})), c.hex);
      d.release(ctx);
    }
  }
}

TEST(CStreamDigest, EverySplitMatchesTheExport) {
  for (const Digest& d : kDigests) {
    SCOPED_TRACE(d.name);
    void* ctx = d.make();
    ASSERT_NE(ctx, nullptr);
    // Around one and two blocks of 64 bytes.
    const Bytes m = Random(150, 7);
    const Bytes want = d.one_shot(m);
    for (size_t i = 0; i <= m.size(); ++i) {
      ASSERT_EQ(DigestOf(d, ctx, m, {i}), want) << "cut at " << i;
    }
    std::vector<size_t> every;
    for (size_t i = 1; i < m.size(); ++i) every.push_back(i);
    EXPECT_EQ(DigestOf(d, ctx, m, every), want) << "a byte at a time";
    for (size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
      const Bytes p = Random(n, n);
      EXPECT_EQ(DigestOf(d, ctx, p, {n / 3, n / 2}), d.one_shot(p)) << n << " bytes";
    }
    d.release(ctx);
  }
}

TEST(CStreamDigest, Refusals) {
  for (const Digest& d : kDigests) {
    SCOPED_TRACE(d.name);
    void* ctx = d.make();
    ASSERT_NE(ctx, nullptr);
    size_t len = 77;
    EXPECT_EQ(d.update(nullptr, nullptr, 0), VEMO_BAD_ARGUMENT);
    EXPECT_EQ(d.update(ctx, nullptr, 1), VEMO_BAD_ARGUMENT);
    EXPECT_EQ(d.update(ctx, nullptr, 0), 0);
    EXPECT_EQ(d.final(nullptr, nullptr, 0, &len), VEMO_BAD_ARGUMENT);
    EXPECT_EQ(d.final(ctx, nullptr, 64, nullptr), VEMO_BAD_ARGUMENT);
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(d.final(ctx, nullptr, 64, &len), VEMO_ROOM_TOO_SMALL);
    EXPECT_EQ(len, d.size);
    // The refusals changed nothing: still the empty message (whose digest
    // the SM3 export does not compute: it refuses a count of 0).
    void* fresh = d.make();
    EXPECT_EQ(DigestOf(d, ctx, {}, {}), DigestOf(d, fresh, {}, {}));
    d.release(fresh);
    d.release(ctx);
    d.release(nullptr);
  }
}

// ---- Ciphers -----------------------------------------------------------------

struct Algorithm {
  const char* name;
  int id;
  size_t key, block;
};
const Algorithm kAlgorithms[] = {{"SM4", VEMO_SM4, 16, 16}, {"AES-256", VEMO_AES256, 32, 16}, {"DES", VEMO_DES, 8, 8}};

// PKCS#7 padding, and SM4's ECB and CBC made from its one-block export.
Bytes Padded(const Bytes& m, size_t block) {
  Bytes p = m;
  p.insert(p.end(), block - m.size() % block, static_cast<unsigned char>(block - m.size() % block));
  return p;
}
Bytes Sm4Reference(bool cbc, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  Bytes data = encrypt ? Padded(in, 16) : in, out(data.size());
  Bytes chain = iv;
  for (size_t i = 0; i < data.size(); i += 16) {
    unsigned char block[16];
    if (encrypt) {
      for (int j = 0; j < 16; ++j) block[j] = data[i + j] ^ (cbc ? chain[j] : 0);
      SM4_encrypt(key.data(), block, &out[i]);
      if (cbc) chain.assign(&out[i], &out[i] + 16);
    } else {
      SM4_decrypt(key.data(), &data[i], block);
      for (int j = 0; j < 16; ++j) out[i + j] = block[j] ^ (cbc ? chain[j] : 0);
      if (cbc) chain.assign(&data[i], &data[i] + 16);
    }
  }
  if (!encrypt) out.resize(out.size() - out.back());  // valid padding only
  return out;
}

// The one-shot export for the whole input (AES CBC with the given IV, DES
// CBC from zeros); its result code and bytes.
int32_t OneShot(const Algorithm& a, bool cbc, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in,
                Bytes& out) {
  if (a.id == VEMO_SM4) {
    out = Sm4Reference(cbc, encrypt, key, iv, in);
    return 0;
  }
  out.assign(in.size() + 16, 0);
  int32_t len = 0;
  const int32_t n = static_cast<int32_t>(in.size());
  const unsigned char* p = in.empty() ? key.data() : in.data();  // a valid pointer for no bytes
  int32_t r;
  if (a.id == VEMO_AES256) {
    r = cbc ? (encrypt ? Aes_encryptCBC(p, n, key.data(), iv.data(), out.data(), &len)
                       : Aes_decryptCBC(p, n, key.data(), iv.data(), out.data(), &len))
            : (encrypt ? Aes_encrypt(key.data(), p, n, out.data(), &len)
                       : Aes_decrypt(key.data(), p, n, out.data(), &len));
  } else {
    r = cbc ? (encrypt ? Des_encryptCBC(key.data(), p, n, out.data(), &len)
                       : Des_decryptCBC(key.data(), p, n, out.data(), &len))
            : (encrypt ? Des_encrypt(key.data(), p, n, out.data(), &len)
                       : Des_decrypt(key.data(), p, n, out.data(), &len));
  }
  out.resize(r == 0 ? static_cast<size_t>(len) : 0);
  return r;
}

// One piece through the context the way a C caller does it: a size query,
// then the call with exactly that room behind a guard zone.
int32_t Piece(vemo_cipher* ctx, const unsigned char* in, size_t count, bool final, Bytes& out) {
  size_t needed = 12345;
  int32_t r =
      final ? vemo_cipher_final(ctx, nullptr, 0, &needed) : vemo_cipher_update(ctx, in, count, nullptr, 0, &needed);
  if (r == 0 && needed == 0) return 0;
  if (r != VEMO_ROOM_TOO_SMALL) {
    EXPECT_EQ(needed, 12345u) << "a refusal wrote the out-length";
    return r;
  }
  if (needed > 0) {
    // One byte short is refused and writes nothing.
    Bytes shortage(needed + 8, kGuard);
    size_t len = 0;
    r = final ? vemo_cipher_final(ctx, shortage.data(), needed - 1, &len)
              : vemo_cipher_update(ctx, in, count, shortage.data(), needed - 1, &len);
    EXPECT_EQ(r, VEMO_ROOM_TOO_SMALL);
    EXPECT_EQ(len, needed);
    EXPECT_EQ(shortage, Bytes(needed + 8, kGuard));
  }
  Bytes buf(needed + 16, kGuard);
  size_t written = 0;
  r = final ? vemo_cipher_final(ctx, buf.data(), needed, &written)
            : vemo_cipher_update(ctx, in, count, buf.data(), needed, &written);
  EXPECT_EQ(Bytes(buf.begin() + static_cast<std::ptrdiff_t>(needed), buf.end()), Bytes(16, kGuard))
      << "wrote past the room";
  if (r != 0) return r;
  EXPECT_EQ(written, needed) << "the room asked for is not the size written";
  out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(written));
  return 0;
}

// The whole input through a new context, cut at the given points.
int32_t Stream(const Algorithm& a, bool cbc, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in,
               const std::vector<size_t>& cuts, Bytes& out) {
  vemo_cipher* ctx =
      vemo_cipher_new(a.id, cbc ? VEMO_CBC : VEMO_ECB, encrypt ? VEMO_ENCRYPT : VEMO_DECRYPT, key.data(), iv.data());
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr) return INT32_MIN;
  out.clear();
  size_t from = 0;
  int32_t r = 0;
  for (size_t cut : cuts) {
    if ((r = Piece(ctx, in.data() + from, cut - from, false, out)) != 0) break;
    from = cut;
  }
  if (r == 0) r = Piece(ctx, in.data() + from, in.size() - from, false, out);
  if (r == 0) r = Piece(ctx, nullptr, 0, true, out);
  vemo_cipher_free(ctx);
  return r;
}

// The DES CBC exports start from zeros; the others take the IV given.
Bytes IvFor(const Algorithm& a, uint64_t seed) { return a.id == VEMO_DES ? Bytes(8, 0) : Random(a.block, seed); }

// Runs the cipher tests on each AES code (the DES and SM4 cases run on each
// as well, unchanged).
using vemo_testing::AesCode;
class CStreamCipher : public testing::TestWithParam<AesCode> {
 protected:
  void SetUp() override {
    if (GetParam() != AesCode::kOpenSsl && !vemo::symmetric::aesni::Supported()) {
      GTEST_SKIP() << "the library's own AES is compiled out (VEMO_AES_NI=OFF) or this CPU lacks the AES "
                      "instructions";
    }
    vemo_testing::UseAesCode(GetParam());
  }
  void TearDown() override { vemo::cpu::ResetForTesting(); }
  static bool Available(const Algorithm& a) { return a.id != VEMO_DES || vemo::symmetric::DesEcb() != nullptr; }
};
std::string AesCodeName(const testing::TestParamInfo<AesCode>& info) {
  return info.param == AesCode::kAuto ? "Own" : info.param == AesCode::kOwnNarrow ? "OwnNarrow" : "OpenSsl";
}
INSTANTIATE_TEST_SUITE_P(AesCode, CStreamCipher,
                         testing::Values(AesCode::kAuto, AesCode::kOwnNarrow, AesCode::kOpenSsl), AesCodeName);

TEST_P(CStreamCipher, EverySplitGivesTheOneShotBytes) {
  for (const Algorithm& a : kAlgorithms) {
    if (!Available(a)) {
      std::printf("skipped %s: single DES unavailable in this OpenSSL (no legacy provider)\n", a.name);
      continue;
    }
    const Bytes key = Random(a.key, 1), iv = IvFor(a, 2);
    for (bool cbc : {false, true}) {
      // Around one, two and several blocks, and enough blocks for the wide
      // and parallel loops.
      for (size_t n :
           {size_t{0}, size_t{1}, a.block - 1, a.block, a.block + 1, 3 * a.block, 3 * a.block + 5, size_t{300}}) {
        SCOPED_TRACE(std::string(a.name) + (cbc ? " CBC " : " ECB ") + std::to_string(n) + " bytes");
        const Bytes m = Random(n, n + 3);
        Bytes ct, pt;
        ASSERT_EQ(OneShot(a, cbc, true, key, iv, m, ct), 0);
        ASSERT_EQ(ct.size(), (n / a.block + 1) * a.block);
        Bytes back;
        ASSERT_EQ(OneShot(a, cbc, false, key, iv, ct, back), 0);
        ASSERT_EQ(back, m);
        for (size_t i = 0; i <= n; ++i) {
          ASSERT_EQ(Stream(a, cbc, true, key, iv, m, {i}, pt), 0) << "encryption cut at " << i;
          ASSERT_EQ(ToHex(pt), ToHex(ct)) << "encryption cut at " << i;
        }
        for (size_t i = 0; i <= ct.size(); ++i) {
          ASSERT_EQ(Stream(a, cbc, false, key, iv, ct, {i}, pt), 0) << "decryption cut at " << i;
          ASSERT_EQ(pt, m) << "decryption cut at " << i;
        }
        std::vector<size_t> every;
        for (size_t i = 1; i < ct.size(); ++i) every.push_back(i);
        ASSERT_EQ(Stream(a, cbc, false, key, iv, ct, every, pt), 0) << "a byte at a time";
        EXPECT_EQ(pt, m);
        every.clear();
        for (size_t i = 1; i < n; ++i) every.push_back(i);
        ASSERT_EQ(Stream(a, cbc, true, key, iv, m, every, pt), 0) << "a byte at a time";
        EXPECT_EQ(pt, ct);
      }
    }
  }
}

// Large inputs in uneven pieces, through the loops that take many blocks.
TEST_P(CStreamCipher, LargeInputsInUnevenPieces) {
  for (const Algorithm& a : kAlgorithms) {
    if (!Available(a)) continue;
    const Bytes key = Random(a.key, 4), iv = IvFor(a, 5);
    const Bytes m = Random((1 << 16) + 7, 6);
    const std::vector<size_t> cuts = {1, 17, 1000, 4096, 4097, 40000, 65000};
    for (bool cbc : {false, true}) {
      SCOPED_TRACE(std::string(a.name) + (cbc ? " CBC" : " ECB"));
      Bytes ct, pt, back;
      ASSERT_EQ(OneShot(a, cbc, true, key, iv, m, ct), 0);
      ASSERT_EQ(Stream(a, cbc, true, key, iv, m, cuts, pt), 0);
      EXPECT_TRUE(pt == ct);
      ASSERT_EQ(Stream(a, cbc, false, key, iv, ct, cuts, back), 0);
      EXPECT_TRUE(back == m);
    }
  }
}

// Decryption that cannot succeed fails in final with the export's -1, after
// the update steps wrote what they could; the context is finished then.
TEST_P(CStreamCipher, FailuresAsTheExports) {
  for (const Algorithm& a : kAlgorithms) {
    if (!Available(a)) continue;
    const Bytes key = Random(a.key, 8), iv = IvFor(a, 9);
    Bytes ct;
    ASSERT_EQ(OneShot(a, true, true, key, iv, Random(40, 10), ct), 0);
    Bytes bad_padding = ct;
    bad_padding.back() ^= 0x5A;
    Bytes wrong_key = key;
    wrong_key[0] ^= 1;
    const struct {
      const char* what;
      Bytes key, in;
    } cases[] = {
        {"no input", key, {}},
        {"one byte", key, {1}},
        {"a block and a byte", key, Bytes(ct.begin(), ct.begin() + static_cast<std::ptrdiff_t>(a.block + 1))},
        {"bad padding", key, bad_padding},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(a.name) + ": " + c.what);
      Bytes want, got;
      if (a.id != VEMO_SM4) {
        EXPECT_EQ(OneShot(a, true, false, c.key, iv, c.in, want), -1);
      }
      EXPECT_EQ(Stream(a, true, false, c.key, iv, c.in, {c.in.size() / 2}, got), -1);
    }
    // A finished context refuses further use.
    vemo_cipher* ctx = vemo_cipher_new(a.id, VEMO_CBC, VEMO_DECRYPT, key.data(), iv.data());
    ASSERT_NE(ctx, nullptr);
    size_t len = 99;
    unsigned char out[32];
    EXPECT_EQ(vemo_cipher_final(ctx, out, sizeof out, &len), -1);
    EXPECT_EQ(vemo_cipher_final(ctx, out, sizeof out, &len), VEMO_BAD_ARGUMENT);
    EXPECT_EQ(vemo_cipher_update(ctx, out, 1, out, sizeof out, &len), VEMO_BAD_ARGUMENT);
    EXPECT_EQ(len, 99u);
    vemo_cipher_free(ctx);
  }
}

TEST(CStreamCipherNew, RefusesWhatItCannotRun) {
  const Bytes key(32, 1), iv(16, 2);
  const struct {
    const char* what;
    int algorithm, mode, encrypt;
    const unsigned char* key;
  } cases[] = {
      {"unknown algorithm", 9, VEMO_ECB, VEMO_ENCRYPT, key.data()},
      {"algorithm 0", 0, VEMO_ECB, VEMO_ENCRYPT, key.data()},
      {"unknown mode", VEMO_AES256, 9, VEMO_ENCRYPT, key.data()},
      {"mode 0", VEMO_SM4, 0, VEMO_ENCRYPT, key.data()},
      {"direction 2", VEMO_SM4, VEMO_CBC, 2, key.data()},
      {"null key", VEMO_AES256, VEMO_CBC, VEMO_DECRYPT, nullptr},
  };
  for (const auto& c : cases) {
    vemo_cipher* ctx = vemo_cipher_new(c.algorithm, c.mode, c.encrypt, c.key, iv.data());
    EXPECT_EQ(ctx, nullptr) << c.what;
    vemo_cipher_free(ctx);
  }
  // A null IV in CBC mode is a block of zeros, as for Aes_encryptCBC.
  Bytes with_null, with_zeros;
  for (Bytes* out : {&with_null, &with_zeros}) {
    const Bytes zeros(16, 0);
    vemo_cipher* ctx =
        vemo_cipher_new(VEMO_AES256, VEMO_CBC, VEMO_ENCRYPT, key.data(), out == &with_null ? nullptr : zeros.data());
    ASSERT_NE(ctx, nullptr);
    unsigned char buf[32];
    size_t len = 0;
    ASSERT_EQ(vemo_cipher_update(ctx, key.data(), 20, buf, sizeof buf, &len), 0);
    out->assign(buf, buf + len);
    ASSERT_EQ(vemo_cipher_final(ctx, buf, sizeof buf, &len), 0);
    out->insert(out->end(), buf, buf + len);
    vemo_cipher_free(ctx);
  }
  EXPECT_EQ(with_null, with_zeros);
  size_t len = 5;
  EXPECT_EQ(vemo_cipher_update(nullptr, key.data(), 1, nullptr, 0, &len), VEMO_BAD_ARGUMENT);
  EXPECT_EQ(vemo_cipher_final(nullptr, nullptr, 0, &len), VEMO_BAD_ARGUMENT);
  EXPECT_EQ(len, 5u);
  vemo_cipher_free(nullptr);
}

}  // namespace
