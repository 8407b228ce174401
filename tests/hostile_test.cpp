// One table of hostile calls across the exports: null pointers where a
// function tests for them, signed counts of 0, -1, INT32_MIN and INT32_MAX,
// capacities of 0 and UINT32_MAX, keys of every wrong length, damaged PEM
// text and files that are missing or cannot be read. Each case gives its
// documented result and may write only what it states; every output buffer
// starts filled with a marker, and the scratch directory is compared before
// and after each call.
// RSA_free releases key handles, as a caller does.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "support/bytes.h"
#include "support/c_forms.h"
#include "support/openssl_reference.h"
#include "support/platform.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using vemo_testing::Bytes;
using vemo_testing::Forms;

namespace {

constexpr unsigned char kMarker = 0xA5;
constexpr int32_t kLenMarker = 0x5A5A5A5A;
constexpr size_t kRoom = 1024;

// The outputs a call may write: a buffer, and signed and unsigned lengths.
struct Out {
  Bytes buf = Bytes(kRoom, kMarker);
  int32_t len = kLenMarker;
  uint32_t ulen = static_cast<uint32_t>(kLenMarker);
};

bool BufferUntouchedFrom(const Out& o, size_t from) {
  for (size_t i = from; i < o.buf.size(); ++i)
    if (o.buf[i] != kMarker) return false;
  return true;
}

// What a case may leave in its outputs.
using OutputRule = std::function<bool(const Out&)>;

OutputRule Untouched() {
  return [](const Out& o) {
    return BufferUntouchedFrom(o, 0) && o.len == kLenMarker && o.ulen == static_cast<uint32_t>(kLenMarker);
  };
}
// Only the signed out-length is written, with this value.
OutputRule LenOnly(int32_t v) {
  return [v](const Out& o) { return BufferUntouchedFrom(o, 0) && o.len == v; };
}
// The first k bytes cleared to zero and the signed out-length set.
OutputRule ZeroedPrefixAndLen(size_t k, int32_t v) {
  return [k, v](const Out& o) {
    for (size_t i = 0; i < k; ++i)
      if (o.buf[i] != 0) return false;
    return BufferUntouchedFrom(o, k) && o.len == v;
  };
}
// Exactly n bytes written at the start of the buffer, lengths untouched.
OutputRule WritesOnly(size_t n) {
  return [n](const Out& o) {
    return BufferUntouchedFrom(o, n) && o.len == kLenMarker && o.ulen == static_cast<uint32_t>(kLenMarker);
  };
}

// Bytes written at the start of the buffer and the signed out-length set.
OutputRule WritesWithLen(size_t n, int32_t v) {
  return [n, v](const Out& o) { return BufferUntouchedFrom(o, n) && o.len == v; };
}

using Snapshot = std::map<std::string, std::string>;
// What a case may do to the scratch directory; by default nothing.
using FilesRule = std::function<bool(const Snapshot& before, const Snapshot& after)>;

bool SameFiles(const Snapshot& before, const Snapshot& after) { return before == after; }

struct Case {
  std::string name;
  int64_t expected;
  std::function<int64_t(Out&)> call;
  OutputRule outputs = Untouched();
  FilesRule files = SameFiles;
};

// Results that are not result codes are mapped to a number for the table.
constexpr int64_t kNull = 0;  // a pointer result that must be null
constexpr int64_t kNonNull = 1;
constexpr int64_t kAsExpected = 0;  // a byte string that matched
constexpr int64_t kDifferent = 1;

template <class T>
int64_t PointerResult(T* p) {
  if (p == nullptr) return kNull;
  return kNonNull;
}

int64_t SameString(const std::string& got, const std::string& want) { return got == want ? kAsExpected : kDifferent; }

void RunCases(const std::vector<Case>& cases, const vemo_testing::ScratchDir& dir) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = dir.Snapshot();
    Out o;
    EXPECT_EQ(c.call(o), c.expected) << c.name;
    EXPECT_TRUE(c.outputs(o)) << c.name << ": wrote outputs it should not have (len " << o.len << ", ulen " << o.ulen
                              << ", first bytes " << vemo_testing::ToHex(o.buf.data(), 16) << ")";
    EXPECT_TRUE(c.files(before, dir.Snapshot())) << c.name << ": changed the scratch directory";
  }
}

// Base64 has no failure result: what it returns for hostile text is fixed.
// The cases of the functions with a C form run through each form in turn;
// their names say which.
std::string Named(const Forms& fm, const std::string& name) { return name + " (" + fm.name + ")"; }

void AddBase64Cases(std::vector<Case>& cases, const Forms& fm) {
  cases.push_back({Named(fm, "Base64_encode of nothing through a null pointer"), kAsExpected,
                   [&fm](Out&) { return SameString(fm.base64_encode(nullptr, 0), ""); }});
  cases.push_back({Named(fm, "Base64_decode of a megabyte of padding"), kAsExpected,
                   [&fm](Out&) { return SameString(fm.base64_decode(std::string(1 << 20, '=')), ""); }});
  cases.push_back({Named(fm, "Base64_decode of zero bytes"), kAsExpected,
                   [&fm](Out&) { return SameString(fm.base64_decode(std::string(64, '\0')), ""); }});
}

void AddSm3Cases(std::vector<Case>& cases) {
  static const unsigned char kData[3] = {'a', 'b', 'c'};
  auto sm3 = [](const unsigned char* data, uint32_t count, bool null_digest, uint32_t room) {
    return [=](Out& o) -> int64_t {
      o.ulen = room;
      const int32_t r = SM3(data, count, null_digest ? nullptr : o.buf.data(), &o.ulen);
      // The room given comes back unchanged on every refusal and as 32 on
      // success; the marker is put back so the output rule sees the buffer.
      if (r != 0 && o.ulen != room) return INT64_MIN;
      if (r == 0 && o.ulen != 32) return INT64_MIN;
      o.ulen = static_cast<uint32_t>(kLenMarker);
      return r;
    };
  };
  cases.push_back({"SM3 null data", -1, sm3(nullptr, 3, false, 32)});
  cases.push_back({"SM3 null data and count 0", -1, sm3(nullptr, 0, false, 32)});
  cases.push_back({"SM3 count 0", -1, sm3(kData, 0, false, 32)});
  cases.push_back({"SM3 null digest", -1, sm3(kData, 3, true, 32)});
  cases.push_back({"SM3 room 0", -1, sm3(kData, 3, false, 0)});
  cases.push_back({"SM3 room 31", -1, sm3(kData, 3, false, 31)});
  cases.push_back({"SM3 room UINT32_MAX writes 32 bytes", 0, sm3(kData, 3, false, UINT32_MAX), WritesOnly(32)});
}

void AddSm4Cases(std::vector<Case>& cases) {
  // SM4 takes any key and block: every call succeeds and writes one block.
  static const Bytes kOnes(16, 0xFF), kZeros(16, 0);
  cases.push_back({"SM4_encrypt all-ones key", 0,
                   [](Out& o) -> int64_t { return SM4_encrypt(kOnes.data(), kZeros.data(), o.buf.data()); },
                   WritesOnly(16)});
  cases.push_back({"SM4_decrypt all-zero key", 0,
                   [](Out& o) -> int64_t { return SM4_decrypt(kZeros.data(), kOnes.data(), o.buf.data()); },
                   WritesOnly(16)});
}

// Keys, ciphertexts and files the cases share, made once.
struct Fixtures {
  vemo_testing::ScratchDir dir;
  vemo_testing::Sm2Curve curve;
  std::string sm2_pub, sm2_pri, sm2_pri_other;  // binary keys
  Bytes sm2_ciphertext;                         // of kMessage under sm2_pub
  Bytes sm2_signature;                          // of kMessage by sm2_pri
  Bytes n_minus_1 = curve.NMinus(1);
  std::string rsa_pri = vemo_testing::TestData("harden/rsa_a_private.pem");
  std::string rsa_pub = vemo_testing::TestData("harden/rsa_a_public_pkcs1.pem");
  std::string rsa_pub_spki = vemo_testing::TestData("harden/rsa_a_public_spki.pem");
  std::string rsa_pub_other = vemo_testing::TestData("harden/rsa_b_public_pkcs1.pem");
  std::string rsa_pri_encrypted = vemo_testing::TestData("harden/rsa_a_private_encrypted.pem");
  std::string ec_pri = vemo_testing::TestData("harden/ec_private.pem");
  std::string ec_pub = vemo_testing::TestData("harden/ec_public_spki.pem");
  Bytes rsa_signature = Bytes(256);
  void* rsa_pri_handle = nullptr;
  void* rsa_pub_handle = nullptr;
  std::string data_file, empty_file, missing_file, missing_dir_file, unreadable_file;

  static constexpr unsigned char kMessage[7] = {'h', 'o', 's', 't', 'i', 'l', 'e'};

  Fixtures() {
    std::string pub_text, pri_text, other_pub, other_pri;
    if (SM2_gen_keypair(pub_text, pri_text) != 0 || SM2_gen_keypair(other_pub, other_pri) != 0)
      throw std::runtime_error("SM2 key pairs");
    sm2_pub = Base64_decode(pub_text);
    sm2_pri = Base64_decode(pri_text);
    sm2_pri_other = Base64_decode(other_pri);
    sm2_ciphertext.assign(sizeof kMessage + 97, 0);
    uint32_t room = static_cast<uint32_t>(sm2_ciphertext.size());
    if (SM2_encrypt(sm2_pub, kMessage, sizeof kMessage, sm2_ciphertext.data(), &room) != 0)
      throw std::runtime_error("SM2_encrypt");
    sm2_signature.assign(64, 0);
    if (SM2_sign(kMessage, sizeof kMessage, vemo_testing::U8(sm2_pub), vemo_testing::U8(sm2_pri),
                 sm2_signature.data()) != 0)
      throw std::runtime_error("SM2_sign");
    uint32_t sig_len = 0;
    if (Rsa_sign(rsa_pri, kMessage, sizeof kMessage, rsa_signature.data(), &sig_len) != 0 || sig_len != 256)
      throw std::runtime_error("Rsa_sign");
    rsa_pri_handle = Rsa_get_pri_key(rsa_pri.c_str());
    rsa_pub_handle = Rsa_get_pub_key(rsa_pub.c_str());
    if (!rsa_pri_handle || !rsa_pub_handle) throw std::runtime_error("RSA handles");
    data_file = dir / "data.bin";
    vemo_testing::WriteFile(data_file, "0123456789abcdef");
    empty_file = dir / "empty.bin";
    vemo_testing::WriteFile(empty_file, "");
    missing_file = dir / "removed.bin";
    vemo_testing::WriteFile(missing_file, "gone");
    std::filesystem::remove(missing_file);
    unreadable_file = dir / "unreadable.bin";
    vemo_testing::WriteFile(unreadable_file, "secret");
    chmod(unreadable_file.c_str(), 0);
    missing_dir_file = dir / "no-such-dir/file.bin";
  }
  Fixtures(const Fixtures&) = delete;
  Fixtures& operator=(const Fixtures&) = delete;
  ~Fixtures() {
    RSA_free(static_cast<RSA*>(rsa_pri_handle));
    RSA_free(static_cast<RSA*>(rsa_pub_handle));
  }
};

// Calls that take a room through an out-length: the room is set, the call
// made, and the room must be unchanged afterwards on a refusal (the marker is
// put back for the output rule).
template <class F>
int64_t WithRoom(Out& o, uint32_t room, F call) {
  o.ulen = room;
  const int64_t r = call();
  if (r != 0 && o.ulen != room) return INT64_MIN + 1;
  o.ulen = static_cast<uint32_t>(kLenMarker);
  return r;
}

void AddSm2EncryptionCases(std::vector<Case>& cases, const Fixtures& f, const Forms& fm) {
  const unsigned char* msg = Fixtures::kMessage;
  constexpr int32_t kMsgLen = sizeof Fixtures::kMessage;

  // Encryption: room, count and key checks.
  auto encrypt = [msg, &fm](std::string key, int32_t count, uint32_t room) {
    return [msg, key, count, room, &fm](Out& o) -> int64_t {
      return WithRoom(o, room, [&] { return fm.sm2_encrypt(key, msg, count, o.buf.data(), &o.ulen); });
    };
  };
  cases.push_back({Named(fm, "SM2_encrypt room 0"), -3, encrypt(f.sm2_pub, kMsgLen, 0)});
  cases.push_back({Named(fm, "SM2_encrypt room one short"), -3, encrypt(f.sm2_pub, kMsgLen, kMsgLen + 96)});
  cases.push_back({Named(fm, "SM2_encrypt count 0"), -4, encrypt(f.sm2_pub, 0, UINT32_MAX)});
  // Sizes the key derivation refuses are refused before the message (7
  // bytes here) is read and before anything is allocated.
  cases.push_back({Named(fm, "SM2_encrypt count 2^30 + 1"), -22, encrypt(f.sm2_pub, (1 << 30) + 1, UINT32_MAX)});
  cases.push_back({Named(fm, "SM2_encrypt count INT32_MAX"), -22, encrypt(f.sm2_pub, INT32_MAX, UINT32_MAX)});
  // Negative counts exist only for the export; the C form's size_t counts
  // have cases of their own.
  if (!fm.c) {
    cases.push_back({Named(fm, "SM2_encrypt count -1"), -4, encrypt(f.sm2_pub, -1, UINT32_MAX)});
    cases.push_back({Named(fm, "SM2_encrypt count INT32_MIN"), -4, encrypt(f.sm2_pub, INT32_MIN, UINT32_MAX)});
  }
  cases.push_back(
      {Named(fm, "SM2_encrypt count INT32_MAX, room INT32_MAX"), -3, encrypt(f.sm2_pub, INT32_MAX, INT32_MAX)});
  for (size_t n = 0; n < 65; ++n) {
    cases.push_back({Named(fm, "SM2_encrypt public key of " + std::to_string(n) + " bytes"), -14,
                     encrypt(f.sm2_pub.substr(0, n), kMsgLen, UINT32_MAX)});
  }
  std::string off_curve = f.sm2_pub;
  off_curve[64] = static_cast<char>(off_curve[64] ^ 1);
  cases.push_back({Named(fm, "SM2_encrypt public key off the curve"), -14, encrypt(off_curve, kMsgLen, UINT32_MAX)});
  cases.push_back(
      {Named(fm, "SM2_encrypt all-zero public key"), -14, encrypt(std::string(65, '\0'), kMsgLen, UINT32_MAX)});

  // Decryption: lengths, room, key and ciphertext checks.
  auto decrypt = [&fm](std::string key, Bytes ct, int32_t count, uint32_t room) {
    return [key, ct, count, room, &fm](Out& o) -> int64_t {
      return WithRoom(o, room, [&] { return fm.sm2_decrypt(key, ct.data(), count, o.buf.data(), &o.ulen); });
    };
  };
  const Bytes& ct = f.sm2_ciphertext;
  const int32_t ct_len = static_cast<int32_t>(ct.size());
  for (int32_t n : {0, 1, 64, 96, -1, INT32_MIN}) {
    if (fm.c && n < 0) continue;
    cases.push_back(
        {Named(fm, "SM2_decrypt ciphertext count " + std::to_string(n)), 1, decrypt(f.sm2_pri, ct, n, UINT32_MAX)});
  }
  cases.push_back({Named(fm, "SM2_decrypt room 0"), 1, decrypt(f.sm2_pri, ct, ct_len, 0)});
  cases.push_back({Named(fm, "SM2_decrypt room one short"), 1, decrypt(f.sm2_pri, ct, ct_len, kMsgLen - 1)});
  for (size_t n = 0; n < 32; ++n) {
    cases.push_back({Named(fm, "SM2_decrypt private key of " + std::to_string(n) + " bytes"), -5,
                     decrypt(f.sm2_pri.substr(0, n), ct, ct_len, UINT32_MAX)});
  }
  Bytes no_message(ct.begin(), ct.begin() + 65);
  no_message.resize(97, 0);
  cases.push_back({Named(fm, "SM2_decrypt 97 bytes: no message"), -15, decrypt(f.sm2_pri, no_message, 97, UINT32_MAX)});
  cases.push_back({Named(fm, "SM2_decrypt count 2^30 + 98"), -16, decrypt(f.sm2_pri, ct, (1 << 30) + 98, UINT32_MAX)});
  cases.push_back({Named(fm, "SM2_decrypt count INT32_MAX"), -16, decrypt(f.sm2_pri, ct, INT32_MAX, UINT32_MAX)});
  Bytes off = ct;
  off[64] ^= 1;
  cases.push_back({Named(fm, "SM2_decrypt C1 off the curve"), -7, decrypt(f.sm2_pri, off, ct_len, UINT32_MAX)});
  cases.push_back(
      {Named(fm, "SM2_decrypt all-zero C1"), -7, decrypt(f.sm2_pri, Bytes(ct.size(), 0), ct_len, UINT32_MAX)});
  cases.push_back({Named(fm, "SM2_decrypt private key 0: d*C1 at infinity"), -13,
                   decrypt(std::string(32, '\0'), ct, ct_len, UINT32_MAX)});
  const std::string n_key(f.curve.n.begin(), f.curve.n.end());
  cases.push_back(
      {Named(fm, "SM2_decrypt private key n: d*C1 at infinity"), -13, decrypt(n_key, ct, ct_len, UINT32_MAX)});
  cases.push_back(
      {Named(fm, "SM2_decrypt another private key"), -17, decrypt(f.sm2_pri_other, ct, ct_len, UINT32_MAX)});
  Bytes bad_c3 = ct;
  bad_c3.back() ^= 0x80;
  cases.push_back({Named(fm, "SM2_decrypt altered C3"), -17, decrypt(f.sm2_pri, bad_c3, ct_len, UINT32_MAX)});
}

void AddSm2SignatureCases(std::vector<Case>& cases, const Fixtures& f) {
  const unsigned char* msg = Fixtures::kMessage;
  constexpr int32_t kMsgLen = sizeof Fixtures::kMessage;

  // Signing: every tested pointer and count, and the one key that cannot sign.
  const unsigned char* pub = vemo_testing::U8(f.sm2_pub);
  const unsigned char* pri = vemo_testing::U8(f.sm2_pri);
  auto sign = [](const unsigned char* m, int32_t count, const unsigned char* pk, const unsigned char* sk,
                 bool null_out) {
    return [=](Out& o) -> int64_t { return SM2_sign(m, count, pk, sk, null_out ? nullptr : o.buf.data()); };
  };
  // n - 1 in the curve fixture's storage, which outlives the cases.
  const unsigned char* n_minus_1 = f.n_minus_1.data();
  cases.push_back({"SM2_sign null message", 100, sign(nullptr, kMsgLen, pub, pri, false)});
  cases.push_back({"SM2_sign null public key", 100, sign(msg, kMsgLen, nullptr, pri, false)});
  cases.push_back({"SM2_sign null private key", 100, sign(msg, kMsgLen, pub, nullptr, false)});
  cases.push_back({"SM2_sign null signature", 100, sign(msg, kMsgLen, pub, pri, true)});
  for (int32_t n : {0, -1, INT32_MIN}) {
    cases.push_back({"SM2_sign count " + std::to_string(n), 100, sign(msg, n, pub, pri, false)});
  }
  cases.push_back({"SM2_sign private key n-1: 1+d has no inverse", -22, sign(msg, kMsgLen, pub, n_minus_1, false)});

  // Verification: pointers, counts, the ranges of r and s, bad keys.
  auto verify = [](Bytes key, Bytes sig, const unsigned char* m, int32_t count, bool null_key, bool null_sig) {
    return [=](Out&) -> int64_t {
      return SM2_verify(m, count, null_key ? nullptr : key.data(), null_sig ? nullptr : sig.data());
    };
  };
  const Bytes pub_b(f.sm2_pub.begin(), f.sm2_pub.end());
  const Bytes& sig = f.sm2_signature;
  cases.push_back({"SM2_verify null message", 100, verify(pub_b, sig, nullptr, kMsgLen, false, false)});
  cases.push_back({"SM2_verify null public key", 100, verify(pub_b, sig, msg, kMsgLen, true, false)});
  cases.push_back({"SM2_verify null signature", 100, verify(pub_b, sig, msg, kMsgLen, false, true)});
  for (int32_t n : {0, -1, INT32_MIN}) {
    cases.push_back({"SM2_verify count " + std::to_string(n), 100, verify(pub_b, sig, msg, n, false, false)});
  }
  auto with_rs = [](const Bytes& r, const Bytes& s_) {
    Bytes out(r);
    out.insert(out.end(), s_.begin(), s_.end());
    return out;
  };
  const Bytes r(sig.begin(), sig.begin() + 32), s_(sig.begin() + 32, sig.end());
  const Bytes zero(32, 0), ones(32, 0xFF);
  cases.push_back({"SM2_verify r = 0", -20, verify(pub_b, with_rs(zero, s_), msg, kMsgLen, false, false)});
  cases.push_back({"SM2_verify r = n", -20, verify(pub_b, with_rs(f.curve.n, s_), msg, kMsgLen, false, false)});
  cases.push_back({"SM2_verify r = 2^256-1", -20, verify(pub_b, with_rs(ones, s_), msg, kMsgLen, false, false)});
  cases.push_back({"SM2_verify s = 0", -21, verify(pub_b, with_rs(r, zero), msg, kMsgLen, false, false)});
  cases.push_back({"SM2_verify s = n", -21, verify(pub_b, with_rs(r, f.curve.n), msg, kMsgLen, false, false)});
  Bytes one(32, 0);
  one[31] = 1;
  cases.push_back(
      {"SM2_verify r + s = n", -23, verify(pub_b, with_rs(one, f.curve.NMinus(1)), msg, kMsgLen, false, false)});
  Bytes pub_off = pub_b;
  pub_off[1] ^= 1;
  cases.push_back({"SM2_verify public key off the curve", -25, verify(pub_off, sig, msg, kMsgLen, false, false)});
  // With G as the public key, s = 1 and r = n - 2: s*G + (r + s)*G = n*G, the
  // point at infinity.
  cases.push_back({"SM2_verify sum at infinity", -28,
                   verify(f.curve.g, with_rs(f.curve.NMinus(2), one), msg, kMsgLen, false, false)});
  static constexpr unsigned char kOther[kMsgLen] = {'h', 'o', 's', 't', 'i', 'l', 'E'};
  cases.push_back({"SM2_verify another message", -30, verify(pub_b, sig, kOther, kMsgLen, false, false)});
}

// PEM texts that no loader may accept.
std::vector<std::pair<std::string, std::string>> BrokenPem(const Fixtures& f) {
  std::string oversized = "-----BEGIN RSA PUBLIC KEY-----\n";
  for (int i = 0; i < (1 << 20) / 64; ++i) oversized += std::string(64, 'A') + "\n";
  oversized += "-----END RSA PUBLIC KEY-----\n";
  std::string cut_by_zero = f.rsa_pub;
  cut_by_zero[cut_by_zero.size() / 2] = '\0';
  return {
      {"empty text", ""},
      {"no PEM", "not a key at all"},
      {"a header line only", "-----BEGIN RSA PUBLIC KEY-----\n"},
      {"truncated public key", f.rsa_pub.substr(0, f.rsa_pub.size() / 2)},
      {"truncated private key", f.rsa_pri.substr(0, f.rsa_pri.size() / 2)},
      {"public key cut by a zero byte", cut_by_zero},
      {"a megabyte of base64 in armour", oversized},
      {"an EC public key", f.ec_pub},
      {"an EC private key", f.ec_pri},
      {"an encrypted private key", f.rsa_pri_encrypted},
  };
}

void AddRsaKeyCases(std::vector<Case>& cases, const Fixtures& f) {
  cases.push_back({"Rsa_get_pub_key null", kNull, [](Out&) { return PointerResult(Rsa_get_pub_key(nullptr)); }});
  cases.push_back({"Rsa_get_pri_key null", kNull, [](Out&) { return PointerResult(Rsa_get_pri_key(nullptr)); }});
  auto loaded = [](void* key) {
    const int64_t r = PointerResult(key);
    RSA_free(static_cast<RSA*>(key));
    return r;
  };
  for (const auto& [what, text] : BrokenPem(f)) {
    cases.push_back({"Rsa_get_pub_key " + what, kNull,
                     [loaded, text = text](Out&) { return loaded(Rsa_get_pub_key(text.c_str())); }});
    cases.push_back({"Rsa_get_pri_key " + what, kNull,
                     [loaded, text = text](Out&) { return loaded(Rsa_get_pri_key(text.c_str())); }});
  }
  cases.push_back({"Rsa_get_pub_key private key text", kNull,
                   [loaded, &f](Out&) { return loaded(Rsa_get_pub_key(f.rsa_pri.c_str())); }});
  cases.push_back({"Rsa_get_pri_key public key text", kNull,
                   [loaded, &f](Out&) { return loaded(Rsa_get_pri_key(f.rsa_pub_spki.c_str())); }});

  // Key generation refuses before any file is made.
  const std::string pri_path = f.dir / "gen.pri", pub_path = f.dir / "gen.pub";
  cases.push_back({"Gen_rsa_keypair null private path", -1,
                   [pub_path](Out&) -> int64_t { return Gen_rsa_keypair(2048, nullptr, pub_path.c_str()); }});
  cases.push_back({"Gen_rsa_keypair null public path", -1,
                   [pri_path](Out&) -> int64_t { return Gen_rsa_keypair(2048, pri_path.c_str(), nullptr); }});
  // Above 16384 bits: refused at once (such keys take minutes and no RSA call takes them).
  for (int32_t bits : {1, 511, 16385, INT32_MAX}) {
    cases.push_back({"Gen_rsa_keypair " + std::to_string(bits) + " bits", -1,
                     [=](Out&) -> int64_t { return Gen_rsa_keypair(bits, pri_path.c_str(), pub_path.c_str()); }});
  }
  cases.push_back({"Gen_rsa_keypair private path in a missing folder", -1, [&f, pub_path](Out&) -> int64_t {
                     return Gen_rsa_keypair(1024, f.missing_dir_file.c_str(), pub_path.c_str());
                   }});
  // The private key is written first and stays when the public one fails.
  cases.push_back(
      {"Gen_rsa_keypair public path in a missing folder", -1,
       [&f, pri_path](Out&) -> int64_t { return Gen_rsa_keypair(1024, pri_path.c_str(), f.missing_dir_file.c_str()); },
       Untouched(),
       [pri_path](const Snapshot& before, const Snapshot& after) {
         Snapshot expected = before;
         auto it = after.find(pri_path);
         if (it == after.end() || it->second.find("PRIVATE KEY") == std::string::npos) return false;
         expected[pri_path] = it->second;
         return after == expected;
       }});
}

void AddRsaPemCases(std::vector<Case>& cases, const Fixtures& f, const Forms& fm) {
  const unsigned char* msg = Fixtures::kMessage;
  constexpr uint32_t kMsgLen = sizeof Fixtures::kMessage;

  auto sign = [msg, &fm](std::string key, bool null_data, bool null_sig) {
    return [=, &fm](Out& o) -> int64_t {
      return fm.rsa_sign(key, null_data ? nullptr : msg, kMsgLen, null_sig ? nullptr : o.buf.data(), &o.ulen);
    };
  };
  cases.push_back({Named(fm, "Rsa_sign empty key text"), -1, sign("", false, false)});
  cases.push_back({Named(fm, "Rsa_sign null data"), -1, sign(f.rsa_pri, true, false)});
  cases.push_back({Named(fm, "Rsa_sign null signature"), -1, sign(f.rsa_pri, false, true)});
  cases.push_back({Named(fm, "Rsa_sign public key text"), -1, sign(f.rsa_pub, false, false)});
  for (const auto& [what, text] : BrokenPem(f)) {
    if (!text.empty()) cases.push_back({Named(fm, "Rsa_sign " + what), -1, sign(text, false, false)});
  }

  auto verify = [msg, &fm](std::string key, Bytes sig, uint32_t sig_len, bool null_data, bool null_sig) {
    return [=, &fm](Out&) -> int64_t {
      return fm.rsa_verify(key, null_sig ? nullptr : sig.data(), sig_len, null_data ? nullptr : msg, kMsgLen);
    };
  };
  const Bytes& sig = f.rsa_signature;
  cases.push_back({Named(fm, "Rsa_verify empty key text"), -1, verify("", sig, 256, false, false)});
  cases.push_back({Named(fm, "Rsa_verify null data"), -1, verify(f.rsa_pub, sig, 256, true, false)});
  cases.push_back({Named(fm, "Rsa_verify null signature"), -1, verify(f.rsa_pub, sig, 256, false, true)});
  cases.push_back({Named(fm, "Rsa_verify private key text"), -1, verify(f.rsa_pri, sig, 256, false, false)});
  cases.push_back({Named(fm, "Rsa_verify another key"), -1, verify(f.rsa_pub_other, sig, 256, false, false)});
  for (const auto& [what, text] : BrokenPem(f)) {
    if (!text.empty()) cases.push_back({Named(fm, "Rsa_verify " + what), -1, verify(text, sig, 256, false, false)});
  }
  Bytes long_sig = sig;
  long_sig.push_back(0);
  for (uint32_t n : {0u, 255u, 257u, UINT32_MAX}) {
    cases.push_back({Named(fm, "Rsa_verify signature length " + std::to_string(n)), -1,
                     verify(f.rsa_pub, long_sig, n, false, false)});
  }

  auto encrypt = [msg, &fm](std::string key, int32_t count) {
    return [=, &fm](Out& o) -> int64_t { return fm.rsa_encrypt(key, msg, count, o.buf.data(), &o.len); };
  };
  cases.push_back({Named(fm, "Rsa_encrypt empty key text"), -1, encrypt("", 7)});
  cases.push_back({Named(fm, "Rsa_encrypt text that is no key"), -2, encrypt("not a key", 7)});
  cases.push_back({Named(fm, "Rsa_encrypt private key text"), -2, encrypt(f.rsa_pri, 7)});
  for (int32_t n : {-1, INT32_MIN, 246, INT32_MAX}) {
    cases.push_back({Named(fm, "Rsa_encrypt count " + std::to_string(n)), -1, encrypt(f.rsa_pub, n),
                     fm.c ? Untouched() : LenOnly(-1)});
  }

  auto decrypt = [&fm](std::string key, Bytes in) {
    return [=, &fm](Out& o) -> int64_t { return fm.rsa_decrypt(key, in.data(), o.buf.data(), &o.len); };
  };
  const Bytes zero_block(256, 0);
  cases.push_back({Named(fm, "Rsa_decrypt empty key text"), -3, decrypt("", zero_block)});
  cases.push_back({Named(fm, "Rsa_decrypt text that is no key"), -2, decrypt("not a key", zero_block)});
  cases.push_back({Named(fm, "Rsa_decrypt public key text"), -2, decrypt(f.rsa_pub, zero_block)});
  cases.push_back({Named(fm, "Rsa_decrypt encrypted private key"), -2, decrypt(f.rsa_pri_encrypted, zero_block)});
  cases.push_back(
      {Named(fm, "Rsa_decrypt block of zeros"), -1, decrypt(f.rsa_pri, zero_block), fm.c ? Untouched() : LenOnly(-1)});
  cases.push_back({Named(fm, "Rsa_decrypt a signature as ciphertext"), -1, decrypt(f.rsa_pri, sig),
                   fm.c ? Untouched() : LenOnly(-1)});
}

void AddRsaHandleCases(std::vector<Case>& cases, const Fixtures& f) {
  const unsigned char* msg = Fixtures::kMessage;
  constexpr uint32_t kMsgLen = sizeof Fixtures::kMessage;
  const Bytes& sig = f.rsa_signature;

  auto pri_encrypt = [msg](void* key, int32_t count) {
    return [=](Out& o) -> int64_t { return Rsa_pri_encrypt(key, msg, count, o.buf.data(), &o.len); };
  };
  cases.push_back({"Rsa_pri_encrypt null handle", -1, pri_encrypt(nullptr, 7)});
  for (int32_t n : {-1, INT32_MIN, 246, INT32_MAX}) {
    cases.push_back({"Rsa_pri_encrypt count " + std::to_string(n), -1, pri_encrypt(f.rsa_pri_handle, n),
                     ZeroedPrefixAndLen(256, -1)});
  }
  cases.push_back(
      {"Rsa_pri_encrypt public-only handle", -1, pri_encrypt(f.rsa_pub_handle, 7), ZeroedPrefixAndLen(256, -1)});

  auto pub_decrypt = [](void* key, Bytes in) {
    return [=](Out& o) -> int64_t { return Rsa_pub_decrypt(key, in.data(), o.buf.data(), &o.len); };
  };
  cases.push_back({"Rsa_pub_decrypt null handle", -1, pub_decrypt(nullptr, sig)});
  cases.push_back({"Rsa_pub_decrypt block with no padding", -1, pub_decrypt(f.rsa_pub_handle, Bytes(256, 1)),
                   ZeroedPrefixAndLen(256, -1)});

  cases.push_back(
      {"Md5_sign null data", -1, [](Out& o) -> int64_t { return Md5_sign(nullptr, 3, o.buf.data(), &o.len); }});
  cases.push_back({"Md5_sign null data, count 0", -1,
                   [](Out& o) -> int64_t { return Md5_sign(nullptr, 0, o.buf.data(), &o.len); }});
  cases.push_back(
      {"Md5_sign null digest", -1, [msg](Out& o) -> int64_t { return Md5_sign(msg, kMsgLen, nullptr, &o.len); }});
  for (int32_t n : {-1, INT32_MIN}) {
    cases.push_back({"Gen_rand_key count " + std::to_string(n), -1,
                     [n](Out& o) -> int64_t { return Gen_rand_key(o.buf.data(), n); }});
  }
  cases.push_back({"Gen_rand_key count 0", 0, [](Out& o) -> int64_t { return Gen_rand_key(o.buf.data(), 0); }});
  cases.push_back(
      {"Gen_Digest", -1, [msg](Out& o) -> int64_t { return Gen_Digest(msg, kMsgLen, o.buf.data(), &o.len); }});
  cases.push_back(
      {"Gen_Digest null pointers", -1, [](Out&) -> int64_t { return Gen_Digest(nullptr, 0, nullptr, nullptr); }});
}

// The eight AES and DES members behind one signature: key, input, count,
// output, out-length.
struct Member {
  const char* name;
  size_t block;
  bool decrypts;
  bool tests_data_pointers;
  std::function<int32_t(const unsigned char*, const unsigned char*, int32_t, unsigned char*, int32_t*)> call;
};

std::vector<Member> SymmetricMembers() {
  return {
      {"Aes_encrypt", 16, false, false, Aes_encrypt},
      {"Aes_decrypt", 16, true, false, Aes_decrypt},
      {"Aes_encryptCBC", 16, false, false,
       [](const unsigned char* k, const unsigned char* in, int32_t n, unsigned char* out, int32_t* len) {
         return Aes_encryptCBC(in, n, k, nullptr, out, len);
       }},
      {"Aes_decryptCBC", 16, true, false,
       [](const unsigned char* k, const unsigned char* in, int32_t n, unsigned char* out, int32_t* len) {
         return Aes_decryptCBC(in, n, k, nullptr, out, len);
       }},
      {"Des_encrypt", 8, false, true, Des_encrypt},
      {"Des_decrypt", 8, true, true, Des_decrypt},
      {"Des_encryptCBC", 8, false, true, Des_encryptCBC},
      {"Des_decryptCBC", 8, true, true, Des_decryptCBC},
  };
}

void AddSymmetricCases(std::vector<Case>& cases) {
  static const Bytes kKey(32, 0x4B), kInput(64, 0x33);
  for (const Member& m : SymmetricMembers()) {
    const std::string name = m.name;
    auto call = [m](const unsigned char* key, const unsigned char* in, int32_t count, bool null_out) {
      return [=](Out& o) -> int64_t { return m.call(key, in, count, null_out ? nullptr : o.buf.data(), &o.len); };
    };
    cases.push_back({name + " null key", -1, call(nullptr, kInput.data(), 16, false)});
    if (m.tests_data_pointers) {
      cases.push_back({name + " null input", -1, call(kKey.data(), nullptr, 16, false)});
      cases.push_back({name + " null output", -1, call(kKey.data(), kInput.data(), 16, true)});
    }
    for (int32_t n : {-1, -16, INT32_MIN}) {
      cases.push_back({name + " count " + std::to_string(n), -1, call(kKey.data(), kInput.data(), n, false)});
    }
    if (m.decrypts) {
      // The final step fails; the out-length keeps what the update step wrote.
      const int32_t b = static_cast<int32_t>(m.block);
      cases.push_back({name + " empty input", -1, call(kKey.data(), kInput.data(), 0, false), LenOnly(0)});
      cases.push_back(
          {name + " one byte short of a block", -1, call(kKey.data(), kInput.data(), b - 1, false), LenOnly(0)});
      cases.push_back({name + " one byte past a block", -1, call(kKey.data(), kInput.data(), b + 1, false),
                       WritesWithLen(m.block, b)});
    }
  }
  // A ciphertext whose padding was altered: its one block is held back by
  // the update step, so nothing is released (out-length 0). OpenSSL 1.1.1's
  // update step leaves the held-back block in the caller's buffer, behind the
  // out-length; OpenSSL 3 writes nothing. The members come in pairs.
  const std::vector<Member> members = SymmetricMembers();
  for (size_t i = 0; i + 1 < members.size(); i += 2) {
    const Member& enc = members[i];
    const Member& dec = members[i + 1];
    Bytes ct(64, 0);
    int32_t len = 0;
    if (enc.call(kKey.data(), kInput.data(), 5, ct.data(), &len) != 0) {
      ADD_FAILURE() << enc.name << " failed on good input";
      continue;
    }
    ct.resize(static_cast<size_t>(len));
    ct.back() ^= 0x01;
    cases.push_back({
      std::string(dec.name) + " altered padding", -1,
          [dec, ct](Out& o) -> int64_t {
            return dec.call(kKey.data(), ct.data(), static_cast<int32_t>(ct.size()), o.buf.data(), &o.len);
          },
#if OPENSSL_VERSION_NUMBER < 0x30000000L
          WritesWithLen(dec.block, 0)
    });
#else
          LenOnly(0)
    });
#endif
  }
}

// A stream over the given bytes, outside the scratch directory.
struct Stream {
  std::FILE* f = vemo_testing::OpenAnonymousTempFile();
  explicit Stream(const std::string& content) {
    if (f == nullptr) throw std::runtime_error("tmpfile");
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { std::fclose(f); }
  long size() const {
    const long pos = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, pos, SEEK_SET);
    return end;
  }
};

struct OpenFile {
  std::FILE* f;
  OpenFile(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {
    if (f == nullptr) throw std::runtime_error("fopen " + path);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { std::fclose(f); }
};

constexpr int64_t kStreamMoved = INT64_MIN + 2;

// Adds "after" as the only change a case may make to the scratch directory.
FilesRule Leaves(const std::string& path, const std::string& content) {
  return [path, content](const Snapshot& before, const Snapshot& after) {
    Snapshot expected = before;
    expected[path] = content;
    return after == expected;
  };
}

void AddFileCases(std::vector<Case>& cases, const Fixtures& f) {
  static const unsigned char kData[4] = {1, 2, 3, 4};
  const std::string& data_file = f.data_file;

  for (int32_t mode : {1, 0}) {
    const std::string m = mode == 1 ? " raw" : " text";
    for (int32_t n : {0, -1, INT32_MIN}) {
      cases.push_back({"Get_file" + m + " count " + std::to_string(n), 0, [mode, n](Out& o) -> int64_t {
                         Stream s("01 02 03");
                         const int64_t r = Get_file(s.f, mode, o.buf.data(), n);
                         return std::ftell(s.f) == 0 ? r : kStreamMoved;
                       }});
      cases.push_back({"Save_file" + m + " count " + std::to_string(n), 0, [mode, n](Out&) -> int64_t {
                         Stream s("");
                         const int64_t r = Save_file(s.f, mode, kData, n);
                         return s.size() == 0 ? r : kStreamMoved;
                       }});
    }
    cases.push_back({"Get_file" + m + " from an empty stream", 0, [mode](Out& o) -> int64_t {
                       Stream s("");
                       return Get_file(s.f, mode, o.buf.data(), 16);
                     }});
    cases.push_back({"Get_file" + m + " from a write-only stream", 0, [mode, data_file](Out& o) -> int64_t {
                       OpenFile w(data_file, "a");
                       return Get_file(w.f, mode, o.buf.data(), 16);
                     }});
    cases.push_back({"Save_file" + m + " to a read-only stream", 0, [mode, data_file](Out&) -> int64_t {
                       OpenFile r(data_file, "r");
                       return Save_file(r.f, mode, kData, 4);
                     }});
    cases.push_back({"Change_file_format" + m + " input, empty", 0, [mode](Out&) -> int64_t {
                       Stream in(""), out("");
                       const int64_t r = Change_file_format(in.f, mode, out.f, 1);
                       return out.size() == 0 ? r : kStreamMoved;
                     }});
    cases.push_back({"Change_file_format to a read-only" + m + " output", -1, [mode, data_file](Out&) -> int64_t {
                       Stream in(std::string(4, '\x11'));
                       OpenFile r(data_file, "r");
                       return Change_file_format(in.f, 1, r.f, mode);
                     }});
  }
  cases.push_back({"Get_file text that is no number", 0, [](Out& o) -> int64_t {
                     Stream s("zz 12");
                     return Get_file(s.f, 0, o.buf.data(), 16);
                   }});
  cases.push_back({"Change_file_format text that is no number", 0, [](Out&) -> int64_t {
                     Stream in("xyz"), out("");
                     const int64_t r = Change_file_format(in.f, 0, out.f, 0);
                     return out.size() == 0 ? r : kStreamMoved;
                   }});
  // None of the refused hex-dump writes above moved the shared column: after
  // a line is finished, sixteen bytes make exactly one full line.
  cases.push_back({"hex-dump column untouched by refused writes", kAsExpected, [data_file](Out&) -> int64_t {
                     // Finish whatever line earlier hex-dump output left open:
                     // the byte that ends a line is followed by the line feed.
                     Stream sink("");
                     const unsigned char z = 0;
                     for (int i = 0; i < 16; ++i) {
                       const long before = sink.size();
                       Save_file(sink.f, 0, &z, 1);
                       std::fflush(sink.f);
                       if (sink.size() - before == 4) break;  // "00 \n"
                     }
                     for (int32_t n : {0, -1, INT32_MIN}) Save_file(sink.f, 0, kData, n);
                     {
                       OpenFile r(data_file, "r");
                       Save_file(r.f, 0, kData, 4);
                     }
                     Stream line("");
                     unsigned char bytes[16];
                     for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
                     Save_file(line.f, 0, bytes, 16);
                     std::fflush(line.f);
                     std::string text(64, '\0');
                     std::rewind(line.f);
                     text.resize(std::fread(&text[0], 1, text.size(), line.f));
                     return SameString(text, "00 01 02 03 04 05 06 07         08 09 0a 0b 0c 0d 0e 0f \n");
                   }});

  // Path helpers.
  auto read_bin = [](std::string path, int32_t room) {
    return [path, room](Out& o) -> int64_t {
      o.len = room;
      const int64_t r = Read_binfile(path.c_str(), o.buf.data(), &o.len);
      if (r != 0 && o.len != room) return INT64_MIN + 1;
      if (r != 0) o.len = kLenMarker;
      return r;
    };
  };
  cases.push_back({"Read_binfile a file that was removed", -1, read_bin(f.missing_file, 16)});
  cases.push_back({"Read_binfile in a missing folder", -1, read_bin(f.missing_dir_file, 16)});
  // A directory opens as an empty file on POSIX systems and does not open at
  // all on Windows.
  if (vemo_testing::kDirectoriesOpenAsFiles) {
    cases.push_back({"Read_binfile a directory", 0, read_bin(f.dir.path().string(), 16), LenOnly(0)});
  } else {
    cases.push_back({"Read_binfile a directory", -1, read_bin(f.dir.path().string(), 16)});
  }
  for (int32_t room : {0, -1, INT32_MIN}) {
    cases.push_back({"Read_binfile room " + std::to_string(room), 0, read_bin(data_file, room), LenOnly(0)});
  }
  const std::string new_file = f.dir / "written.bin";
  cases.push_back({"Write_binfile in a missing folder", -1,
                   [&f](Out&) -> int64_t { return Write_binfile(f.missing_dir_file.c_str(), kData, 4); }});
  cases.push_back({"Write_binfile to a directory", -1,
                   [&f](Out&) -> int64_t { return Write_binfile(f.dir.path().string().c_str(), kData, 4); }});
  if (access("/dev/full", W_OK) == 0) {
    cases.push_back(
        {"Write_binfile to a full device", -1, [](Out&) -> int64_t { return Write_binfile("/dev/full", kData, 4); }});
  }
  for (int32_t n : {0, -1, INT32_MIN}) {
    cases.push_back({"Write_binfile count " + std::to_string(n) + " leaves an empty file", 0,
                     [new_file, n](Out&) -> int64_t { return Write_binfile(new_file.c_str(), kData, n); }, Untouched(),
                     Leaves(new_file, "")});
  }
  auto whole = [](char* (*reader)(const char*), std::string path, bool may_be_empty) {
    return [=](Out&) -> int64_t {
      char* p = reader(path.c_str());
      const bool ok = p == nullptr || (may_be_empty && p[0] == '\0');
      std::free(p);
      return ok ? kNull : kNonNull;
    };
  };
  for (auto [name, reader] :
       {std::pair<const char*, char* (*)(const char*)>{"Read_file", Read_file}, {"Read_file_bytes", Read_file_bytes}}) {
    cases.push_back({std::string(name) + " a file that was removed", kNull, whole(reader, f.missing_file, false)});
    cases.push_back({std::string(name) + " in a missing folder", kNull, whole(reader, f.missing_dir_file, false)});
    // A directory opens on some systems; nothing can be read from it.
    cases.push_back({std::string(name) + " a directory", kNull, whole(reader, f.dir.path().string(), true)});
    if (vemo_testing::CanDenyReading()) {
      cases.push_back(
          {std::string(name) + " a file without read permission", kNull, whole(reader, f.unreadable_file, false)});
    }
  }
  if (vemo_testing::CanDenyReading()) {
    cases.push_back({"Read_binfile a file without read permission", -1, read_bin(f.unreadable_file, 16)});
  }
}

// What a CX509 object holds, to compare before and after a failed load. Each
// load is also made through vemo_container_open.
struct ContainerState {
  std::string pub, pri;
  void* pub_handle;
  void* pri_handle;
  Bytes info;
  explicit ContainerState(CX509& c)
      : pub(c.GetPubKeyStr()), pri(c.GetPriKeyStr()), pub_handle(c.GetPubKey()), pri_handle(c.GetPriKey()) {
    const auto* b = reinterpret_cast<const unsigned char*>(&c.GetX509Info());
    info.assign(b, b + sizeof(ST_X509));
  }
};

// Which part of a loaded object a failed load may replace.
enum class AfterFailure { kUnchanged, kPublicKeyFailed, kSignatureFailed };

constexpr int64_t kWrongState = INT64_MIN + 3;

void AddContainerCases(std::vector<Case>& cases, const Fixtures& f) {
  using vemo_testing::Body;
  using vemo_testing::InfoBlock;
  using vemo_testing::Seal;
  using vemo_testing::SignedBy;
  const auto& a = vemo_testing::PairA();
  const auto& b = vemo_testing::PairB();
  auto write = [&f](const std::string& name, const Bytes& content) {
    const std::string path = f.dir / name;
    vemo_testing::WriteFile(path, std::string(content.begin(), content.end()));
    return path;
  };
  const std::string good = write("good.key", vemo_testing::ContainerOf(a));
  const Bytes good_plain = SignedBy(Body(a.public_pem, a.private_pem, a.seed), a.key.get());

  // Each case loads the good container of pair A first, then the hostile
  // one, and checks what the object holds afterwards.
  auto load = [good](std::string path, AfterFailure after, Bytes file_block = {}, std::string file_pub = {}) {
    return [=](Out&) -> int64_t {
      CX509 obj;
      if (obj.InitX509Info(good.c_str()) != 0) return kWrongState;
      const ContainerState before(obj);
      const int64_t r = obj.InitX509Info(path.c_str());
      // The C form refuses the same file with the same code and no handle.
      vemo_container* handle = nullptr;
      const int64_t c_result = vemo_container_open(path.c_str(), &handle);
      if (handle != nullptr) {
        vemo_container_close(handle);
        return kWrongState;
      }
      if (c_result != r) return kWrongState;
      const ContainerState now(obj);
      // The private key changes only on success.
      if (now.pri != before.pri || now.pri_handle != before.pri_handle) return kWrongState;
      switch (after) {
        case AfterFailure::kUnchanged:
          if (now.pub != before.pub || now.pub_handle != before.pub_handle || now.info != before.info)
            return kWrongState;
          break;
        case AfterFailure::kPublicKeyFailed:
          if (now.pub != file_pub || now.pub_handle != nullptr || now.info != file_block) return kWrongState;
          break;
        case AfterFailure::kSignatureFailed:
          if (now.pub != file_pub || now.pub_handle == nullptr || now.pub_handle == before.pub_handle ||
              now.info != file_block)
            return kWrongState;
          break;
      }
      return r;
    };
  };
  const auto kSame = AfterFailure::kUnchanged;
  cases.push_back({"InitX509Info a file that was removed", -1, load(f.missing_file, kSame)});
  cases.push_back({"InitX509Info in a missing folder", -1, load(f.missing_dir_file, kSame)});
  cases.push_back({"InitX509Info a directory", -1, load(f.dir.path().string(), kSame)});
  cases.push_back({"InitX509Info an empty file", -1, load(f.empty_file, kSame)});
  cases.push_back({"InitX509Info /dev/null", -1, load("/dev/null", kSame)});
  const Bytes sealed = vemo_testing::ContainerOf(a);
  cases.push_back(
      {"InitX509Info cut by one byte", -1, load(write("cut1.key", Bytes(sealed.begin(), sealed.end() - 1)), kSame)});
  cases.push_back(
      {"InitX509Info cut by one block", -1, load(write("cut8.key", Bytes(sealed.begin(), sealed.end() - 8)), kSame)});
  cases.push_back({"InitX509Info seven bytes", -1, load(write("seven.key", Bytes(7, 1)), kSame)});
  const unsigned char other_key[8] = {'1', '2', '3', '4', '5', '6', 0, 0};
  if (std::memcmp(other_key, vemo::kContainerKey, 8) != 0) {
    cases.push_back(
        {"InitX509Info under another container key", -1, load(write("other.key", Seal(good_plain, other_key)), kSame)});
  }
  cases.push_back({"InitX509Info plaintext of 390 bytes", -1,
                   load(write("390.key", Seal(Bytes(good_plain.begin(), good_plain.begin() + 390))), kSame)});
  auto with_lengths = [&](int32_t lpub, int32_t lpri) {
    Bytes p = good_plain;
    vemo_testing::PutLe32(p, 126, lpub);
    vemo_testing::PutLe32(p, 130, lpri);
    return Seal(p);
  };
  const int32_t lpub = static_cast<int32_t>(a.public_pem.size()), lpri = static_cast<int32_t>(a.private_pem.size());
  cases.push_back({"InitX509Info negative public length", -1, load(write("neg1.key", with_lengths(-1, lpri)), kSame)});
  cases.push_back(
      {"InitX509Info negative private length", -1, load(write("neg2.key", with_lengths(lpub, INT32_MIN)), kSame)});
  cases.push_back({"InitX509Info lengths that overflow 32 bits", -1,
                   load(write("ovf.key", with_lengths(INT32_MAX, INT32_MAX)), kSame)});
  cases.push_back(
      {"InitX509Info signature past the end", -1, load(write("long.key", with_lengths(lpub, lpri + 1)), kSame)});
  // A path of 260 characters whose first 259 name a good container: cutting
  // it would open a different file from the one asked for.
  const std::string dir259 = f.dir.path().string() + "/";
  const std::string name259 = dir259 + std::string(259 - dir259.size(), 'c');
  vemo_testing::WriteFile(name259, std::string(sealed.begin(), sealed.end()));
  cases.push_back({"InitX509Info path of 260 characters", -1, load(name259 + "x", kSame)});

  // Past the length checks the object takes the file's block and text.
  const std::string junk_pub(lpub, 'J');
  const Bytes junk_plain = SignedBy(Body(junk_pub, a.private_pem, a.seed), a.key.get());
  cases.push_back({"InitX509Info public text that is no key", -1,
                   load(write("junkpub.key", Seal(junk_plain)), AfterFailure::kPublicKeyFailed,
                        Bytes(junk_plain.begin(), junk_plain.begin() + 390), junk_pub)});
  const Bytes b_signed = SignedBy(Body(a.public_pem, a.private_pem, 77), b.key.get());
  cases.push_back({"InitX509Info signed by another key", -1,
                   load(write("otherkey.key", Seal(b_signed)), AfterFailure::kSignatureFailed,
                        Bytes(b_signed.begin(), b_signed.begin() + 390), a.public_pem)});
  Bytes altered = good_plain;
  altered[200] ^= 1;  // an application byte of the block
  cases.push_back({"InitX509Info altered block", -1,
                   load(write("altered.key", Seal(altered)), AfterFailure::kSignatureFailed,
                        Bytes(altered.begin(), altered.begin() + 390), a.public_pem)});
}

TEST(Hostile, EveryExportRefusesHostileInputAsDocumented) {
  Fixtures f;
  std::vector<Case> cases;
  for (const Forms* fm : vemo_testing::kBothForms) {
    AddBase64Cases(cases, *fm);
    AddSm2EncryptionCases(cases, f, *fm);
    AddRsaPemCases(cases, f, *fm);
  }
  AddSm3Cases(cases);
  AddSm4Cases(cases);
  AddSm2SignatureCases(cases, f);
  AddRsaKeyCases(cases, f);
  AddRsaHandleCases(cases, f);
  AddSymmetricCases(cases);
  AddFileCases(cases, f);
  AddContainerCases(cases, f);
  RunCases(cases, f.dir);
}

}  // namespace
