// SM2 through the exported interface: key pairs, encryption and signatures,
// checked against the curve arithmetic of OpenSSL and against ciphertexts and
// signatures that the test builds or that OpenSSL's own SM2 makes.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#  include <openssl/core_names.h>
#  include <openssl/param_build.h>
#endif

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/c_forms.h"
#include "support/openssl_reference.h"
#include "support/sm2_curve_model.h"

using vemo_testing::Bytes;
using vemo_testing::FromHex;
using vemo_testing::ToHex;
using vemo_testing::U8;

namespace {

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct GroupFree {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

constexpr size_t kOverhead = 97;

// The SM2 recommended curve (GB/T 32918.5), built from its published
// parameters on OpenSSL's generic prime-curve arithmetic, which every OpenSSL
// build has, whether it knows the curve by name or not.
Group NewSm2Group() {
  static const vemo_testing::Sm2CurveModel model;
  return Group(EC_GROUP_dup(model.group()));
}

// The SM2 curve on OpenSSL's arithmetic, with a few conversions.
struct Curve {
  Group group = NewSm2Group();
  BnCtx ctx{BN_CTX_new()};
  const BIGNUM* n() const { return EC_GROUP_get0_order(group.get()); }
  Bn p() const {
    Bn v(BN_new());
    EXPECT_TRUE(EC_GROUP_get_curve(group.get(), v.get(), nullptr, nullptr, ctx.get()));
    return v;
  }

  static Bn Num(const unsigned char* p, size_t len = 32) { return Bn(BN_bin2bn(p, static_cast<int>(len), nullptr)); }
  static Bytes Bytes32(const BIGNUM* v) {
    Bytes b(32);
    EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
    return b;
  }
  // The point 0x04 || X || Y, or null when it is not on the curve.
  Point FromKey(const Bytes& key) const {
    Point p(EC_POINT_new(group.get()));
    Bn x = Num(&key[1]), y = Num(&key[33]);
    if (!EC_POINT_set_affine_coordinates(group.get(), p.get(), x.get(), y.get(), ctx.get())) return nullptr;
    return p;
  }
  Bytes Encode(const EC_POINT* p) const {
    Bn x(BN_new()), y(BN_new());
    EXPECT_TRUE(EC_POINT_get_affine_coordinates(group.get(), p, x.get(), y.get(), ctx.get()));
    Bytes out{0x04};
    for (const BIGNUM* v : {x.get(), y.get()}) {
      const Bytes b = Bytes32(v);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  // d*G (or d*P) as a 65-byte public key.
  Bytes Mul(const BIGNUM* d, const EC_POINT* p = nullptr) const {
    Point r(EC_POINT_new(group.get()));
    EXPECT_TRUE(p ? EC_POINT_mul(group.get(), r.get(), nullptr, p, d, ctx.get())
                  : EC_POINT_mul(group.get(), r.get(), d, nullptr, nullptr, ctx.get()));
    return Encode(r.get());
  }
};

struct KeyPair {
  Bytes pub, pri;
  std::string pub_str() const { return std::string(pub.begin(), pub.end()); }
  std::string pri_str() const { return std::string(pri.begin(), pri.end()); }
};

// The form (export or C form) through which the encryption tests below make
// their calls; a test that runs under both sets it for each pass.
const vemo_testing::Forms* g_form = &vemo_testing::kExportForms;
const vemo_testing::Forms& Form() { return *g_form; }
struct UseForm {
  explicit UseForm(const vemo_testing::Forms* fm) { g_form = fm; }
  ~UseForm() { g_form = &vemo_testing::kExportForms; }
  UseForm(const UseForm&) = delete;
  UseForm& operator=(const UseForm&) = delete;
};

KeyPair NewKeyPair() {
  std::string pub_text, pri_text;
  EXPECT_EQ(Form().sm2_gen_keypair(pub_text, pri_text), 0);
  const std::string pub = Base64_decode(pub_text), pri = Base64_decode(pri_text);
  return {Bytes(pub.begin(), pub.end()), Bytes(pri.begin(), pri.end())};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// SM3 for the expected values: OpenSSL's where it has SM3; else the
// library's export, which its own tests check against the published examples.
Bytes Sm3(const Bytes& data) {
  Bytes out(32);
  if (const EVP_MD* md = vemo_testing::OpenSslSm3()) {
    unsigned int len = 0;
    EXPECT_TRUE(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr));
  } else {
    uint32_t len = 32;
    EXPECT_EQ(SM3(data.data(), static_cast<uint32_t>(data.size()), out.data(), &len), 0);
  }
  return out;
}

// SM3(Z || ct1) || SM3(Z || ct2) || ... cut to len bytes.
Bytes KdfRef(const Bytes& z, size_t len) {
  Bytes out;
  for (uint32_t ct = 1; out.size() < len; ++ct) {
    const Bytes h = Sm3(Cat({z,
                             {static_cast<unsigned char>(ct >> 24), static_cast<unsigned char>(ct >> 16),
                              static_cast<unsigned char>(ct >> 8), static_cast<unsigned char>(ct)}}));
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(len);
  return out;
}

Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t len) { return Bytes(b.begin() + from, b.begin() + from + len); }

enum class CipherForm {
  kLibrary,   // C1 || C2 || C3, key stream over 0x04 || x2 || y2
  kStandard,  // GB/T 32918.4-2016: C1 || C3 || C2, key stream over x2 || y2
};

// An SM2 ciphertext for a chosen k, built from OpenSSL's point arithmetic and
// SM3 alone.
Bytes BuildCiphertext(const Curve& curve, const Bytes& pub, const BIGNUM* k, const Bytes& m, CipherForm form) {
  const Bytes c1 = curve.Mul(k);
  Point pb = curve.FromKey(pub);
  const Bytes shared = curve.Mul(k, pb.get());  // 0x04 || x2 || y2
  const Bytes x2 = Slice(shared, 1, 32), y2 = Slice(shared, 33, 32);
  const Bytes t = KdfRef(form == CipherForm::kLibrary ? shared : Cat({x2, y2}), m.size());
  const Bytes c2 = Xor(m, t), c3 = Sm3(Cat({x2, m, y2}));
  return form == CipherForm::kLibrary ? Cat({c1, c2, c3}) : Cat({c1, c3, c2});
}

// Decrypts a library-form ciphertext by the same primitives; empty when C3
// does not match.
Bytes OpenCiphertext(const Curve& curve, const Bytes& pri, const Bytes& c) {
  const size_t n = c.size() - kOverhead;
  Point c1 = curve.FromKey(Slice(c, 0, 65));
  if (!c1) return {};
  Bn d = Curve::Num(pri.data());
  const Bytes shared = curve.Mul(d.get(), c1.get());
  const Bytes x2 = Slice(shared, 1, 32), y2 = Slice(shared, 33, 32);
  const Bytes m = Xor(Slice(c, 65, n), KdfRef(shared, n));
  if (Sm3(Cat({x2, m, y2})) != Slice(c, 65 + n, 32)) return {};
  return m;
}

struct Random {
  std::mt19937_64 rng{20260101};
  Bytes operator()(size_t n) { return vemo_testing::RandomBytes(rng, n); }
};

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The key pair as an OpenSSL SM2 key (private part only when given).
Pkey ToEvpKey(const Bytes& pub, const Bytes& pri = {}) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  Bn d = pri.empty() ? nullptr : Curve::Num(pri.data());
  EXPECT_TRUE(OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0));
  EXPECT_TRUE(OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()));
  if (d) {
    EXPECT_TRUE(OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d.get()));
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params), 1);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(key);
}

Bytes DerTlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A non-negative INTEGER from big-endian bytes.
Bytes DerUint(const Bytes& be) {
  Bytes v(std::find_if(be.begin(), be.end(), [](unsigned char b) { return b != 0; }), be.end());
  if (v.empty() || (v[0] & 0x80)) v.insert(v.begin(), 0);
  return DerTlv(0x02, v);
}
#endif

int32_t Encrypt(const KeyPair& keys, const Bytes& m, Bytes& out) {
  out.assign(m.size() + kOverhead, 0);
  uint32_t len = static_cast<uint32_t>(out.size());
  const int32_t rc = Form().sm2_encrypt(keys.pub_str(), m.data(), static_cast<int32_t>(m.size()), out.data(), &len);
  if (rc == 0) {
    EXPECT_EQ(len, out.size());
  }
  return rc;
}

// SM2_decrypt into a buffer of exactly the message's size; on failure checks
// that neither the buffer nor the length was touched.
int32_t Decrypt(const std::string& pri, const Bytes& c, Bytes& out) {
  const size_t room = c.size() >= kOverhead ? c.size() - kOverhead : 0;
  out.assign(room + 1, 0xA5);
  uint32_t len = static_cast<uint32_t>(room);
  const int32_t rc = Form().sm2_decrypt(pri, c.data(), static_cast<int32_t>(c.size()), out.data(), &len);
  if (rc == 0) {
    EXPECT_EQ(len, room);
    EXPECT_EQ(out.back(), 0xA5) << "wrote past the message";
    out.resize(room);
  } else {
    EXPECT_EQ(len, room) << "length changed on failure";
    EXPECT_EQ(out, Bytes(room + 1, 0xA5)) << "output changed on failure";
  }
  return rc;
}

int32_t Sign(const KeyPair& keys, const Bytes& m, Bytes& sig);
int32_t Verify(const Bytes& pub, const Bytes& m, const Bytes& sig);

// ---- Key pairs -------------------------------------------------------------

TEST(Sm2KeyPair, TextFormsAndCurveRelation) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const Curve curve;
    std::string pub_text = "previous public text", pri_text = "previous private text";
    ASSERT_EQ(Form().sm2_gen_keypair(pub_text, pri_text), 0);
    ASSERT_EQ(pub_text.size(), 88u);
    EXPECT_EQ(pub_text.front(), 'B');
    EXPECT_EQ(pub_text.back(), '=');
    EXPECT_NE(pub_text[86], '=');
    ASSERT_EQ(pri_text.size(), 44u);
    EXPECT_EQ(pri_text.back(), '=');
    EXPECT_NE(pri_text[42], '=');

    const std::string pub = Base64_decode(pub_text), pri = Base64_decode(pri_text);
    ASSERT_EQ(pub.size(), 65u);
    ASSERT_EQ(pri.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(pub[0]), 0x04);
    const Bytes pub_bytes(pub.begin(), pub.end());
    Point p = curve.FromKey(pub_bytes);
    ASSERT_TRUE(p) << "public key is not on the curve";

    Bn d = Curve::Num(U8(pri));
    EXPECT_FALSE(BN_is_zero(d.get()));
    Bn n_minus_1(BN_dup(curve.n()));
    ASSERT_TRUE(BN_sub_word(n_minus_1.get(), 1));
    EXPECT_LT(BN_cmp(d.get(), n_minus_1.get()), 0) << "d must lie in [1, n-2] so that 1 + d is invertible";
    EXPECT_EQ(ToHex(curve.Mul(d.get())), ToHex(pub_bytes)) << "d*G differs from the public key";
  }
}

TEST(Sm2KeyPair, EveryCallMakesANewPair) {
  std::string pub1, pri1, pub2, pri2;
  ASSERT_EQ(SM2_gen_keypair(pub1, pri1), 0);
  ASSERT_EQ(SM2_gen_keypair(pub2, pri2), 0);
  EXPECT_NE(pub1, pub2);
  EXPECT_NE(pri1, pri2);
}

// ---- Encryption ------------------------------------------------------------

// Key streams inside one block, at a block's end, one byte into the next
// block, and a large message. Each ciphertext is also opened by the test's own
// primitives, so the layout and the key derivation are checked against bytes
// the library did not make.
TEST(Sm2Encrypt, RoundTripsAndLayout) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const Curve curve;
    const KeyPair keys = NewKeyPair();
    Random random;
    // Around the key stream's blocks, and around the pieces of 4 KiB in
    // which the message streams through.
    for (size_t n : {1, 31, 32, 33, 64, 65, 4095, 4096, 4097, 3 * 4096 + 5, 1 << 20}) {
      const Bytes m = random(n);
      Bytes c, back;
      ASSERT_EQ(Encrypt(keys, m, c), 0) << n;
      ASSERT_EQ(c.size(), n + 97);
      EXPECT_EQ(c[0], 0x04);
      EXPECT_TRUE(curve.FromKey(Slice(c, 0, 65))) << "C1 not on the curve";
      EXPECT_TRUE(OpenCiphertext(curve, keys.pri, c) == m) << "not C1 || C2 || C3 with the 65-byte KDF input, n=" << n;
      ASSERT_EQ(Decrypt(keys.pri_str(), c, back), 0) << n;
      EXPECT_TRUE(back == m) << n;
    }
    const Bytes m = random(20);
    Bytes c1, c2;
    ASSERT_EQ(Encrypt(keys, m, c1), 0);
    ASSERT_EQ(Encrypt(keys, m, c2), 0);
    EXPECT_NE(c1, c2) << "k must be fresh for every call";
  }
}

// Decryption of ciphertexts made from a fixed k by OpenSSL's primitives: the
// library's own form opens, the form of GB/T 32918.4-2016 does not.
const Bytes kIndependentMessage = {'e', 'n', 'c', 'r', 'y', 'p', 't', 'i', 'o', 'n', ' ', 's',
                                   't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'e', 'x', 'a', 'm',
                                   'p', 'l', 'e', ' ', 'o', 'f', ' ', '3', '5', ' ', 'B'};
Bn IndependentK() {
  return Curve::Num(FromHex("4C62EEFD6ECFC2B95B92FD6C3D9575148AFA17425546D49018E5388D49DD7B4F").data());
}

TEST(Sm2Encrypt, DecryptsIndependentCiphertexts) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const Curve curve;
    const KeyPair keys = NewKeyPair();
    const Bytes& m = kIndependentMessage;
    Bn k = IndependentK();
    Bytes out;
    const Bytes own = BuildCiphertext(curve, keys.pub, k.get(), m, CipherForm::kLibrary);
    ASSERT_EQ(Decrypt(keys.pri_str(), own, out), 0);
    EXPECT_TRUE(out == m);
    const Bytes standard = BuildCiphertext(curve, keys.pub, k.get(), m, CipherForm::kStandard);
    EXPECT_EQ(Decrypt(keys.pri_str(), standard, out), -17);
  }
}

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
// The standard-form bytes of the test above are a real GB/T 32918.4
// ciphertext: OpenSSL's own SM2 opens them (in its DER wrapping: x1, y1, C3,
// C2), so the test's reference construction is the standard's.
TEST(Sm2Encrypt, StandardFormOpensWithOpenSsl) {
  if (!vemo_testing::OpenSslHasSm2Curve()) GTEST_SKIP() << vemo_testing::kNoOpenSslSm2;
  if (vemo_testing::OpenSslSm3() == nullptr) GTEST_SKIP() << vemo_testing::kNoOpenSslSm3;
  const Curve curve;
  const KeyPair keys = NewKeyPair();
  const Bytes& m = kIndependentMessage;
  Bn k = IndependentK();
  const Bytes standard = BuildCiphertext(curve, keys.pub, k.get(), m, CipherForm::kStandard);
  const Bytes der =
      DerTlv(0x30, Cat({DerUint(Slice(standard, 1, 32)), DerUint(Slice(standard, 33, 32)),
                        DerTlv(0x04, Slice(standard, 65, 32)), DerTlv(0x04, Slice(standard, 97, m.size()))}));
  Pkey pkey = ToEvpKey(keys.pub, keys.pri);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  Bytes plain(der.size());
  size_t plain_len = plain.size();
  ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), plain.data(), &plain_len, der.data(), der.size()), 1);
  plain.resize(plain_len);
  EXPECT_TRUE(plain == m);
}
#endif

// A binary key is read by position, zero bytes included: d = 1 is 31 zero
// bytes and 0x01, its public key is G.
TEST(Sm2Encrypt, KeysWithZeroBytes) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const Curve curve;
    Bytes one(32, 0);
    one[31] = 1;
    const KeyPair keys{curve.Encode(EC_GROUP_get0_generator(curve.group.get())), one};
    ASSERT_EQ(keys.pri_str().size(), 32u);
    const Bytes m = {0, 1, 2, 0, 4};
    Bytes c, out, sig;
    ASSERT_EQ(Encrypt(keys, m, c), 0);
    ASSERT_EQ(Decrypt(keys.pri_str(), c, out), 0);
    EXPECT_TRUE(out == m);
    ASSERT_EQ(Sign(keys, m, sig), 0);
    EXPECT_EQ(Verify(keys.pub, m, sig), 0);
  }
}

TEST(Sm2Encrypt, CapacityAndLengthRules) {
  const KeyPair keys = NewKeyPair();
  const Bytes m(40, 0x5C);
  // Encryption: exactly n + 97 is enough, n + 96 is not; n = 0 is refused.
  for (uint32_t room : {137u, 136u}) {
    Bytes out(200, 0xEE);
    uint32_t len = room;
    const int32_t rc = SM2_encrypt(keys.pub_str(), m.data(), 40, out.data(), &len);
    if (room == 137u) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(len, 137u);
      EXPECT_EQ(out[137], 0xEE);
    } else {
      EXPECT_EQ(rc, -3);
      EXPECT_EQ(len, room);
      EXPECT_EQ(out, Bytes(200, 0xEE));
    }
  }
  {
    Bytes out(200, 0xEE);
    uint32_t len = 200;
    EXPECT_EQ(SM2_encrypt(keys.pub_str(), m.data(), 0, out.data(), &len), -4);
    EXPECT_EQ(len, 200u);
    EXPECT_EQ(out, Bytes(200, 0xEE));
  }

  Bytes c, back;
  ASSERT_EQ(Encrypt(keys, m, c), 0);
  // Decryption: exactly L - 97 is enough, one byte less gives 1.
  {
    Bytes out(40, 0);
    uint32_t len = 39;
    EXPECT_EQ(SM2_decrypt(keys.pri_str(), c.data(), static_cast<int32_t>(c.size()), out.data(), &len), 1);
    EXPECT_EQ(len, 39u);
    EXPECT_EQ(out, Bytes(40, 0));
  }
  // Shorter than the 97 bytes of overhead gives 1; exactly 97 (C1 valid,
  // nothing to decrypt) gives -15.
  for (size_t l : {0, 1, 65, 96}) EXPECT_EQ(Decrypt(keys.pri_str(), Slice(c, 0, l), back), 1) << l;
  EXPECT_EQ(Decrypt(keys.pri_str(), Slice(c, 0, 97), back), -15);
}

// A message of several pieces: damage in any piece, or in C3, is found
// before anything is written (the Decrypt helper checks the output is
// untouched).
TEST(Sm2Encrypt, DamageInAnyPieceOfALongMessageWritesNothing) {
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const KeyPair keys = NewKeyPair();
    const Bytes m = Random()(3 * 4096 + 100);
    Bytes c, out;
    ASSERT_EQ(Encrypt(keys, m, c), 0);
    for (size_t at : {size_t{65}, size_t{65 + 4096}, size_t{65 + 3 * 4096 + 99}, c.size() - 1}) {
      Bytes bad = c;
      bad[at] ^= 0x10;
      EXPECT_EQ(Decrypt(keys.pri_str(), bad, out), -17) << "byte " << at;
    }
    ASSERT_EQ(Decrypt(keys.pri_str(), c, out), 0);
    EXPECT_TRUE(out == m);
  }
}

// The output may share bytes with the input: the message at the start of the
// ciphertext's buffer, and a ciphertext decrypted onto itself or just past
// its start; both directions read such input from a copy.
TEST(Sm2Encrypt, InputThatSharesTheOutputBuffer) {
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const KeyPair keys = NewKeyPair();
    for (size_t n : {size_t{20}, size_t{2 * 4096 + 7}}) {
      SCOPED_TRACE(n);
      const Bytes m = Random()(n);
      Bytes buf = m;
      buf.resize(n + kOverhead);
      uint32_t len = static_cast<uint32_t>(buf.size());
      ASSERT_EQ(fm->sm2_encrypt(keys.pub_str(), buf.data(), static_cast<int32_t>(n), buf.data(), &len), 0);
      const Bytes c = buf;
      for (size_t shift : {size_t{0}, size_t{1}, size_t{64}}) {
        Bytes in_place(c.size() + shift);
        std::copy(c.begin(), c.end(), in_place.begin() + static_cast<std::ptrdiff_t>(shift));
        uint32_t out_len = static_cast<uint32_t>(n);
        ASSERT_EQ(fm->sm2_decrypt(keys.pri_str(), in_place.data() + shift, static_cast<int32_t>(c.size()),
                                  in_place.data(), &out_len),
                  0)
            << "shift " << shift;
        EXPECT_TRUE(Bytes(in_place.begin(), in_place.begin() + static_cast<std::ptrdiff_t>(n)) == m);
      }
    }
  }
}

TEST(Sm2Encrypt, RejectsDamageWrongKeysAndBadPoints) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const Curve curve;
    const KeyPair keys = NewKeyPair(), other = NewKeyPair();
    const Bytes m(20, 0x33);
    Bytes c, out;
    ASSERT_EQ(Encrypt(keys, m, c), 0);

    EXPECT_EQ(Decrypt(other.pri_str(), c, out), -17);
    for (size_t i = 65; i < c.size(); ++i) {  // every byte of C2 and C3
      Bytes bad = c;
      bad[i] ^= 0x01;
      EXPECT_EQ(Decrypt(keys.pri_str(), bad, out), -17) << "byte " << i;
    }

    // C1 moved off the curve.
    Bytes off = c;
    off[64] ^= 0x01;
    ASSERT_FALSE(curve.FromKey(Slice(off, 0, 65)));
    EXPECT_EQ(Decrypt(keys.pri_str(), off, out), -7);

    // A public key off the curve, and key strings too short to hold a key.
    Bytes bad_pub = keys.pub;
    bad_pub[64] ^= 0x01;
    ASSERT_FALSE(curve.FromKey(bad_pub));
    Bytes enc(m.size() + kOverhead, 0xEE);
    uint32_t len = static_cast<uint32_t>(enc.size());
    EXPECT_EQ(Form().sm2_encrypt(std::string(bad_pub.begin(), bad_pub.end()), m.data(), 20, enc.data(), &len), -14);
    EXPECT_EQ(Form().sm2_encrypt(keys.pub_str().substr(0, 64), m.data(), 20, enc.data(), &len), -14);
    EXPECT_EQ(len, enc.size());
    EXPECT_EQ(enc, Bytes(enc.size(), 0xEE));
    EXPECT_EQ(Decrypt(keys.pri_str().substr(0, 31), c, out), -5);
    // A key string longer than the key: only its first 32 bytes are the key.
    EXPECT_EQ(Decrypt(keys.pri_str() + "trailing", c, out), 0);
    EXPECT_TRUE(out == m);
  }
}

// A point on the curve whose x is small enough that x + p still fits in 32
// bytes, found from the curve equation y^2 = x^3 + ax + b.
Bytes SmallXPoint(const Curve& curve) {
  Bn p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), rhs(BN_new()), t(BN_new());
  EXPECT_TRUE(EC_GROUP_get_curve(curve.group.get(), p.get(), a.get(), b.get(), curve.ctx.get()));
  BnCtx ctx(BN_CTX_new());
  for (BN_ULONG v = 1; v < 1000; ++v) {
    BN_set_word(x.get(), v);
    BN_mod_sqr(rhs.get(), x.get(), p.get(), ctx.get());
    BN_mod_add(rhs.get(), rhs.get(), a.get(), p.get(), ctx.get());
    BN_mod_mul(rhs.get(), rhs.get(), x.get(), p.get(), ctx.get());
    BN_mod_add(rhs.get(), rhs.get(), b.get(), p.get(), ctx.get());
    Bn y(BN_mod_sqrt(nullptr, rhs.get(), p.get(), ctx.get()));
    if (!y) continue;
    BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
    if (BN_cmp(t.get(), rhs.get()) != 0) continue;
    const Bytes point = Cat({{0x04}, Curve::Bytes32(x.get()), Curve::Bytes32(y.get())});
    if (curve.FromKey(point)) return point;
  }
  ADD_FAILURE() << "no point with a small x";
  return {};
}

// The same point with p added to its x: OpenSSL's point setter reduces such a
// coordinate and accepts it; the library refuses it, so that every point has
// one encoding only (one ciphertext, one form).
Bytes WithXPlusP(const Curve& curve, const Bytes& point) {
  Bn x = Curve::Num(&point[1]);
  EXPECT_TRUE(BN_add(x.get(), x.get(), curve.p().get()));
  EXPECT_LE(BN_num_bytes(x.get()), 32);
  return Cat({{0x04}, Curve::Bytes32(x.get()), Slice(point, 33, 32)});
}

TEST(Sm2Encrypt, CoordinateOfPOrMoreIsRefused) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const Curve curve;
    const Bytes q = SmallXPoint(curve);
    ASSERT_FALSE(q.empty());
    const Bytes q_plus_p = WithXPlusP(curve, q);
    ASSERT_TRUE(curve.FromKey(q_plus_p)) << "OpenSSL takes x + p as the same point";
    const Bytes m(20, 0x61);

    // As the recipient's public key.
    Bytes c;
    EXPECT_EQ(Encrypt(KeyPair{q, {}}, m, c), 0);
    Bytes untouched(m.size() + kOverhead, 0xEE);
    uint32_t len = static_cast<uint32_t>(untouched.size());
    EXPECT_EQ(Form().sm2_encrypt(std::string(q_plus_p.begin(), q_plus_p.end()), m.data(), 20, untouched.data(), &len),
              -14);
    EXPECT_EQ(len, untouched.size());
    EXPECT_EQ(untouched, Bytes(untouched.size(), 0xEE));

    // As C1: a ciphertext for the point q, opened with d*q. Its second form
    // with x1 + p is refused (Decrypt checks that nothing was written).
    const KeyPair keys = NewKeyPair();
    Point c1 = curve.FromKey(q);
    Bn d = Curve::Num(keys.pri.data());
    const Bytes shared = curve.Mul(d.get(), c1.get());
    const Bytes x2 = Slice(shared, 1, 32), y2 = Slice(shared, 33, 32);
    const Bytes c2 = Xor(m, KdfRef(shared, m.size())), c3 = Sm3(Cat({x2, m, y2}));
    Bytes out;
    ASSERT_EQ(Decrypt(keys.pri_str(), Cat({q, c2, c3}), out), 0);
    EXPECT_TRUE(out == m);
    EXPECT_EQ(Decrypt(keys.pri_str(), Cat({q_plus_p, c2, c3}), out), -7);
  }
}

// Byte 0 of a public key and of C1 (0x04 when written) is not examined:
// any value there reads the same point.
TEST(Sm2Encrypt, ByteZeroOfPointsIsNotExamined) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const KeyPair keys = NewKeyPair();
    const Bytes m = {'f', 'i', 'r', 's', 't'};
    Bytes sig;
    ASSERT_EQ(Sign(keys, m, sig), 0);
    for (unsigned char first : {0x00, 0x02, 0x03, 0x05, 0xFF}) {
      KeyPair other_first = keys;
      other_first.pub[0] = first;
      Bytes c, out;
      ASSERT_EQ(Encrypt(other_first, m, c), 0) << int(first);
      EXPECT_EQ(c[0], 0x04) << "C1 is written in uncompressed form";
      c[0] = first;
      ASSERT_EQ(Decrypt(keys.pri_str(), c, out), 0) << int(first);
      EXPECT_TRUE(out == m);
      EXPECT_EQ(Verify(other_first.pub, m, sig), 0) << int(first);
    }
  }
}

// A private key is read modulo n: d + n decrypts what d does (here d = 1,
// whose public key is G).
TEST(Sm2Encrypt, PrivateKeyIsReadModuloN) {
  // The export and its C form, alike.
  for (const vemo_testing::Forms* fm : vemo_testing::kBothForms) {
    SCOPED_TRACE(fm->name);
    const UseForm use(fm);
    const Curve curve;
    const Bytes g = curve.Encode(EC_GROUP_get0_generator(curve.group.get()));
    Bn d(BN_dup(curve.n()));
    ASSERT_TRUE(BN_add_word(d.get(), 1));
    const KeyPair keys{g, Curve::Bytes32(d.get())};
    const Bytes m = {1, 2, 3, 4, 5, 6, 7};
    Bytes c, out;
    ASSERT_EQ(Encrypt(keys, m, c), 0);
    ASSERT_EQ(Decrypt(keys.pri_str(), c, out), 0);
    EXPECT_TRUE(out == m);
  }
}

// ---- Signatures ------------------------------------------------------------

// e = SM3(Z || M) with Z over 0x00 0x08 || a || b || xG || yG || xA || yA,
// the curve parameters read from OpenSSL's group.
Bytes DigestE(const Curve& curve, const Bytes& pub, const Bytes& m) {
  Bn p(BN_new()), a(BN_new()), b(BN_new());
  EXPECT_TRUE(EC_GROUP_get_curve(curve.group.get(), p.get(), a.get(), b.get(), curve.ctx.get()));
  const Bytes g = curve.Encode(EC_GROUP_get0_generator(curve.group.get()));
  const Bytes z =
      Sm3(Cat({{0x00, 0x08}, Curve::Bytes32(a.get()), Curve::Bytes32(b.get()), Slice(g, 1, 64), Slice(pub, 1, 64)}));
  return Sm3(Cat({z, m}));
}

int32_t Sign(const KeyPair& keys, const Bytes& m, Bytes& sig) {
  sig.assign(64, 0);
  return SM2_sign(m.data(), static_cast<int32_t>(m.size()), keys.pub.data(), keys.pri.data(), sig.data());
}

int32_t Verify(const Bytes& pub, const Bytes& m, const Bytes& sig) {
  return SM2_verify(m.data(), static_cast<int32_t>(m.size()), pub.data(), sig.data());
}

TEST(Sm2Sign, SignVerifyAndMismatches) {
  const Curve curve;
  const KeyPair keys = NewKeyPair(), other = NewKeyPair();
  const Bytes m = {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'd', 'i', 'g', 'e', 's', 't'};
  Bytes sig1, sig2;
  ASSERT_EQ(Sign(keys, m, sig1), 0);
  ASSERT_EQ(Sign(keys, m, sig2), 0);
  EXPECT_NE(sig1, sig2) << "k must be fresh for every signature";
  for (const Bytes& sig : {sig1, sig2}) {
    EXPECT_EQ(Verify(keys.pub, m, sig), 0);
    for (size_t half : {0, 32}) {
      Bn v = Curve::Num(&sig[half]);
      EXPECT_FALSE(BN_is_zero(v.get()));
      EXPECT_LT(BN_cmp(v.get(), curve.n()), 0);
    }
  }
  for (size_t i = 0; i < m.size(); ++i) {
    Bytes changed = m;
    changed[i] ^= 0x80;
    EXPECT_EQ(Verify(keys.pub, changed, sig1), -30) << "byte " << i;
  }
  EXPECT_EQ(Verify(other.pub, m, sig1), -30);
  Bytes bad_pub = keys.pub;
  bad_pub[64] ^= 0x01;
  ASSERT_FALSE(curve.FromKey(bad_pub));
  EXPECT_EQ(Verify(bad_pub, m, sig1), -25);

  // With a public key that is not its own, the private key still signs, but
  // the signature verifies under neither key.
  const KeyPair mixed{other.pub, keys.pri};
  Bytes sig3;
  ASSERT_EQ(Sign(mixed, m, sig3), 0);
  EXPECT_EQ(Verify(keys.pub, m, sig3), -30);
  EXPECT_EQ(Verify(other.pub, m, sig3), -30);

  // The public key's bytes go into Z as given and are not examined when
  // signing: bytes that are no point still sign (and verify under nothing).
  const KeyPair not_a_point{Bytes(65, 0xFF), keys.pri};
  Bytes sig4;
  EXPECT_EQ(Sign(not_a_point, m, sig4), 0);
  EXPECT_EQ(Verify(not_a_point.pub, m, sig4), -25);
}

// A public key with x + p: the point itself is accepted (the signature does
// not match it), its second encoding is refused as no point.
TEST(Sm2Sign, CoordinateOfPOrMoreIsRefused) {
  const Curve curve;
  const Bytes q = SmallXPoint(curve);
  ASSERT_FALSE(q.empty());
  const KeyPair keys = NewKeyPair();
  const Bytes m = {'x', ' ', '+', ' ', 'p'};
  Bytes sig;
  ASSERT_EQ(Sign(keys, m, sig), 0);
  EXPECT_EQ(Verify(q, m, sig), -30);
  EXPECT_EQ(Verify(WithXPlusP(curve, q), m, sig), -25);
}

TEST(Sm2Sign, SignatureRanges) {
  const Curve curve;
  const KeyPair keys = NewKeyPair();
  const Bytes m(33, 0x42);
  Bytes sig;
  ASSERT_EQ(Sign(keys, m, sig), 0);
  const Bytes r = Slice(sig, 0, 32), s = Slice(sig, 32, 32);
  const Bytes n = Curve::Bytes32(curve.n()), zero(32, 0), ones(32, 0xFF);
  Bn n_minus_r(BN_new());
  ASSERT_TRUE(BN_sub(n_minus_r.get(), curve.n(), Curve::Num(r.data()).get()));
  const struct {
    Bytes r, s;
    int32_t code;
  } cases[] = {
      {zero, s, -20},
      {n, s, -20},
      {ones, s, -20},
      {r, zero, -21},
      {r, n, -21},
      {r, ones, -21},
      {r, Curve::Bytes32(n_minus_r.get()), -23},  // r + s = n
  };
  for (const auto& c : cases)
    EXPECT_EQ(Verify(keys.pub, m, Cat({c.r, c.s})), c.code) << ToHex(c.r) << " " << ToHex(c.s);

  // Keys that cannot sign, with nothing written: d = n - 1 (1 + d has no
  // inverse modulo n), and d = 0 or d = n (d = 0 mod n, whose signature would
  // verify under no key). The public key is hashed as given, so keygen's one
  // serves for all three.
  Bn n_minus_1(BN_dup(curve.n()));
  ASSERT_TRUE(BN_sub_word(n_minus_1.get(), 1));
  for (const Bytes& d : {Curve::Bytes32(n_minus_1.get()), zero, n}) {
    Bytes untouched(64, 0xEE);
    EXPECT_EQ(SM2_sign(m.data(), 33, keys.pub.data(), d.data(), untouched.data()), -22) << ToHex(d);
    EXPECT_EQ(untouched, Bytes(64, 0xEE)) << ToHex(d);
  }
  // d = n + 1 signs as d = 1, whose public key is G.
  Bn n_plus_1(BN_dup(curve.n()));
  ASSERT_TRUE(BN_add_word(n_plus_1.get(), 1));
  const KeyPair wrapped{curve.Encode(EC_GROUP_get0_generator(curve.group.get())), Curve::Bytes32(n_plus_1.get())};
  Bytes sig2;
  ASSERT_EQ(Sign(wrapped, m, sig2), 0);
  EXPECT_EQ(Verify(wrapped.pub, m, sig2), 0);
}

TEST(Sm2Sign, MissingArguments) {
  const KeyPair keys = NewKeyPair();
  const Bytes m(8, 1);
  Bytes sig(64, 0xEE);
  const unsigned char* pub = keys.pub.data();
  const unsigned char* pri = keys.pri.data();
  EXPECT_EQ(SM2_sign(m.data(), 0, pub, pri, sig.data()), 100);
  EXPECT_EQ(SM2_sign(m.data(), -1, pub, pri, sig.data()), 100);
  EXPECT_EQ(SM2_sign(nullptr, 8, pub, pri, sig.data()), 100);
  EXPECT_EQ(SM2_sign(m.data(), 8, nullptr, pri, sig.data()), 100);
  EXPECT_EQ(SM2_sign(m.data(), 8, pub, nullptr, sig.data()), 100);
  EXPECT_EQ(SM2_sign(m.data(), 8, pub, pri, nullptr), 100);
  EXPECT_EQ(sig, Bytes(64, 0xEE));
  ASSERT_EQ(SM2_sign(m.data(), 8, pub, pri, sig.data()), 0);
  EXPECT_EQ(SM2_verify(m.data(), 0, pub, sig.data()), 100);
  EXPECT_EQ(SM2_verify(m.data(), -1, pub, sig.data()), 100);
  EXPECT_EQ(SM2_verify(nullptr, 8, pub, sig.data()), 100);
  EXPECT_EQ(SM2_verify(m.data(), 8, nullptr, sig.data()), 100);
  EXPECT_EQ(SM2_verify(m.data(), 8, pub, nullptr), 100);
}

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
Bytes ToDer(const Bytes& sig) { return DerTlv(0x30, Cat({DerUint(Slice(sig, 0, 32)), DerUint(Slice(sig, 32, 32))})); }

// OpenSSL's SM2 signs and verifies a given digest e with the same equations:
// signatures cross both ways once e is computed with this library's Z.
TEST(Sm2Sign, CrossChecksWithOpenSslOnDigest) {
  if (!vemo_testing::OpenSslHasSm2Curve()) GTEST_SKIP() << vemo_testing::kNoOpenSslSm2;
  const Curve curve;
  const KeyPair keys = NewKeyPair();
  Pkey pkey = ToEvpKey(keys.pub, keys.pri);
  Random random;
  for (size_t len : {1, 32, 1000}) {
    const Bytes m = random(len);
    const Bytes e = DigestE(curve, keys.pub, m);

    Bytes ours;
    ASSERT_EQ(Sign(keys, m, ours), 0);
    const Bytes der = ToDer(ours);
    PkeyCtx vctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(vctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_verify(vctx.get(), der.data(), der.size(), e.data(), e.size()), 1) << len;

    PkeyCtx sctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init(sctx.get()), 1);
    Bytes theirs_der(80);
    size_t der_len = theirs_der.size();
    ASSERT_EQ(EVP_PKEY_sign(sctx.get(), theirs_der.data(), &der_len, e.data(), e.size()), 1);
    const unsigned char* q = theirs_der.data();
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &q, static_cast<long>(der_len));
    ASSERT_NE(parsed, nullptr);
    const Bytes theirs = Cat({Curve::Bytes32(ECDSA_SIG_get0_r(parsed)), Curve::Bytes32(ECDSA_SIG_get0_s(parsed))});
    ECDSA_SIG_free(parsed);
    EXPECT_EQ(Verify(keys.pub, m, theirs), 0) << len;
  }
}

// A signature over the Z of GB/T 32918.2 (OpenSSL's default identity) is not
// one of this library's, and the reverse.
TEST(Sm2Sign, StandardUserHashDoesNotVerify) {
  if (!vemo_testing::OpenSslHasSm2Curve()) GTEST_SKIP() << vemo_testing::kNoOpenSslSm2;
  if (vemo_testing::OpenSslSm3() == nullptr) GTEST_SKIP() << vemo_testing::kNoOpenSslSm3;
  const KeyPair keys = NewKeyPair();
  Pkey pkey = ToEvpKey(keys.pub, keys.pri);
  const Bytes m = {'a', 'b', 'c'};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, vemo_testing::OpenSslSm3(), nullptr, pkey.get()), 1);
  Bytes der(80);
  size_t der_len = der.size();
  ASSERT_EQ(EVP_DigestSign(md.get(), der.data(), &der_len, m.data(), m.size()), 1);
  const unsigned char* q = der.data();
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &q, static_cast<long>(der_len));
  ASSERT_NE(parsed, nullptr);
  const Bytes theirs = Cat({Curve::Bytes32(ECDSA_SIG_get0_r(parsed)), Curve::Bytes32(ECDSA_SIG_get0_s(parsed))});
  ECDSA_SIG_free(parsed);
  EXPECT_EQ(Verify(keys.pub, m, theirs), -30);

  Bytes ours;
  ASSERT_EQ(Sign(keys, m, ours), 0);
  const Bytes ours_der = ToDer(ours);
  ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, vemo_testing::OpenSslSm3(), nullptr, pkey.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(md.get(), ours_der.data(), ours_der.size(), m.data(), m.size()), 0);
}
#endif

TEST(Sm2Sign, ConcurrentSigning) {
  const KeyPair keys = NewKeyPair();
  constexpr int kThreads = 8, kPerThread = 16;
  std::vector<Bytes> sigs(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const Bytes m(static_cast<size_t>(1 + t * kPerThread + i), static_cast<unsigned char>(t));
        Bytes& sig = sigs[static_cast<size_t>(t * kPerThread + i)];
        sig.assign(64, 0);
        if (SM2_sign(m.data(), static_cast<int32_t>(m.size()), keys.pub.data(), keys.pri.data(), sig.data()) != 0)
          sig.clear();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const Bytes m(static_cast<size_t>(1 + t * kPerThread + i), static_cast<unsigned char>(t));
      const Bytes& sig = sigs[static_cast<size_t>(t * kPerThread + i)];
      ASSERT_EQ(sig.size(), 64u) << "signing failed on thread " << t;
      EXPECT_EQ(Verify(keys.pub, m, sig), 0) << t << "/" << i;
    }
  }
}

}  // namespace
