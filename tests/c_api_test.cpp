// The C interface's own conventions: the room at every boundary (0, one byte
// short, exactly enough) with a guard zone behind the room, null arguments,
// sizes beyond what the exports can take, the version and the result texts.
// That each C form gives its export's bytes and codes is shown by the
// export's tables, which run through both forms (support/c_forms.h).
#include <vemo_encrypt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "support/bytes.h"
#include "support/c_forms.h"
#include "support/test_data.h"

using vemo_testing::Bytes;
using vemo_testing::U8;

namespace {

constexpr unsigned char kGuard = 0xE7;
constexpr size_t kUnset = 0x5A5A5A5Au;

const std::string& RsaPrivate() {
  static const std::string pem = vemo_testing::TestData("harden/rsa_a_private.pem");
  return pem;
}
const std::string& RsaPublic() {
  static const std::string pem = vemo_testing::TestData("harden/rsa_a_public_pkcs1.pem");
  return pem;
}
struct Sm2Keys {
  Bytes pub, pri;
};
const Sm2Keys& Sm2() {
  static const Sm2Keys keys = [] {
    std::string pub, pri;
    EXPECT_EQ(SM2_gen_keypair(pub, pri), 0);
    const std::string p = Base64_decode(pub), d = Base64_decode(pri);
    return Sm2Keys{Bytes(p.begin(), p.end()), Bytes(d.begin(), d.end())};
  }();
  return keys;
}

const Bytes kMessage = {'r', 'o', 'o', 'm', 0, 0xff, 'a', 'n', 'd', ' ', 'm', 'o', 'r', 'e'};

// One output of a C function: the call with a buffer and its room, the room
// it needs, and a check of what a successful call wrote.
struct Output {
  std::string name;
  std::function<int32_t(unsigned char*, size_t, size_t*)> call;
  size_t needed;
  std::function<void(const Bytes& written)> check;
  bool text = false;
};

std::vector<Output> Outputs() {
  std::vector<Output> out;
  // A reference to a namespace-scope object: the lambdas use it without a capture.
  const Bytes& m = kMessage;
  out.push_back({"vemo_base64_encode",
                 [](unsigned char* b, size_t room, size_t* len) {
                   return vemo_base64_encode(m.data(), m.size(), reinterpret_cast<char*>(b), room, len);
                 },
                 21, [](const Bytes& w) { EXPECT_EQ(std::string(w.begin(), w.end()), Base64_encode(m.data(), 14)); },
                 true});
  static const std::string text = "cm9vbQD/YW5kIG1vcmU=ignored";
  out.push_back({"vemo_base64_decode",
                 [](unsigned char* b, size_t room, size_t* len) {
                   return vemo_base64_decode(text.data(), text.size(), b, room, len);
                 },
                 14, [](const Bytes& w) { EXPECT_EQ(w, Bytes(m.begin(), m.begin() + 14)); }});
  out.push_back({"vemo_rsa_sign",
                 [](unsigned char* b, size_t room, size_t* len) {
                   return vemo_rsa_sign(RsaPrivate().data(), RsaPrivate().size(), m.data(), m.size(), b, room, len);
                 },
                 256,
                 [](const Bytes& w) {
                   EXPECT_EQ(Rsa_verify(RsaPublic(), w.data(), 256, m.data(), static_cast<uint32_t>(m.size())), 0);
                 }});
  out.push_back({"vemo_rsa_encrypt",
                 [](unsigned char* b, size_t room, size_t* len) {
                   return vemo_rsa_encrypt(RsaPublic().data(), RsaPublic().size(), m.data(), m.size(), b, room, len);
                 },
                 256,
                 [](const Bytes& w) {
                   Bytes back(256);
                   int32_t back_len = 0;
                   ASSERT_EQ(Rsa_decrypt(RsaPrivate(), w.data(), back.data(), &back_len), 0);
                   EXPECT_EQ(Bytes(back.begin(), back.begin() + back_len), m);
                 }});
  static const Bytes rsa_ct = [] {
    Bytes c(256);
    int32_t len = 0;
    EXPECT_EQ(Rsa_encrypt(RsaPublic(), m.data(), static_cast<int32_t>(m.size()), c.data(), &len), 0);
    return c;
  }();
  out.push_back({"vemo_rsa_decrypt",
                 [](unsigned char* b, size_t room, size_t* len) {
                   return vemo_rsa_decrypt(RsaPrivate().data(), RsaPrivate().size(), rsa_ct.data(), 256, b, room, len);
                 },
                 m.size(), [](const Bytes& w) { EXPECT_EQ(w, m); }});
  out.push_back({"vemo_sm2_encrypt",
                 [](unsigned char* b, size_t room, size_t* len) {
                   return vemo_sm2_encrypt(Sm2().pub.data(), m.data(), m.size(), b, room, len);
                 },
                 m.size() + 97,
                 [](const Bytes& w) {
                   Bytes back(m.size());
                   uint32_t len = static_cast<uint32_t>(back.size());
                   const std::string d(Sm2().pri.begin(), Sm2().pri.end());
                   ASSERT_EQ(SM2_decrypt(d, w.data(), static_cast<int32_t>(w.size()), back.data(), &len), 0);
                   EXPECT_EQ(back, m);
                 }});
  static const Bytes sm2_ct = [] {
    Bytes c(m.size() + 97);
    uint32_t len = static_cast<uint32_t>(c.size());
    const std::string p(Sm2().pub.begin(), Sm2().pub.end());
    EXPECT_EQ(SM2_encrypt(p, m.data(), static_cast<int32_t>(m.size()), c.data(), &len), 0);
    return c;
  }();
  out.push_back({"vemo_sm2_decrypt",
                 [](unsigned char* b, size_t room, size_t* len) {
                   return vemo_sm2_decrypt(Sm2().pri.data(), sm2_ct.data(), sm2_ct.size(), b, room, len);
                 },
                 m.size(), [](const Bytes& w) { EXPECT_EQ(w, m); }});
  return out;
}

// Room 0 (with a null buffer and with a real one), one byte short, and
// exactly enough: nothing is written until the room suffices, and then not a
// byte past it.
TEST(CInterface, RoomAtEveryBoundary) {
  for (const Output& o : Outputs()) {
    SCOPED_TRACE(o.name);
    size_t len = kUnset;
    ASSERT_EQ(o.call(nullptr, 0, &len), VEMO_ROOM_TOO_SMALL);
    ASSERT_EQ(len, o.needed);
    // A null buffer is a query whatever room is claimed.
    len = kUnset;
    EXPECT_EQ(o.call(nullptr, o.needed, &len), VEMO_ROOM_TOO_SMALL);
    EXPECT_EQ(len, o.needed);
    for (size_t room : {size_t{0}, o.needed - 1, o.needed}) {
      SCOPED_TRACE(room);
      Bytes buf(o.needed + 64, kGuard);
      len = kUnset;
      const int32_t r = o.call(buf.data(), room, &len);
      for (size_t i = room; i < buf.size(); ++i) ASSERT_EQ(buf[i], kGuard) << "byte " << i << " past the room";
      if (room < o.needed) {
        EXPECT_EQ(r, VEMO_ROOM_TOO_SMALL);
        EXPECT_EQ(len, o.needed);
        EXPECT_EQ(buf, Bytes(buf.size(), kGuard)) << "wrote into a room that was too small";
        continue;
      }
      ASSERT_EQ(r, 0);
      ASSERT_EQ(len + (o.text ? 1 : 0), o.needed);
      if (o.text) {
        EXPECT_EQ(buf[len], 0) << "no NUL after the text";
      }
      o.check(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len)));
    }
  }
}

TEST(CInterface, KeyPairTextsNeedTheirRoomsAndEndWithNul) {
  for (const auto& [pub_room, pri_room, ok] :
       {std::tuple<size_t, size_t, bool>{89, 45, true}, {88, 45, false}, {89, 44, false}, {0, 0, false}}) {
    SCOPED_TRACE(std::to_string(pub_room) + "/" + std::to_string(pri_room));
    std::string pub(120, static_cast<char>(kGuard)), pri(120, static_cast<char>(kGuard));
    const int32_t r = vemo_sm2_gen_keypair(&pub[0], pub_room, &pri[0], pri_room);
    if (!ok) {
      EXPECT_EQ(r, VEMO_ROOM_TOO_SMALL);
      EXPECT_EQ(pub, std::string(120, static_cast<char>(kGuard)));
      EXPECT_EQ(pri, std::string(120, static_cast<char>(kGuard)));
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(pub[88], '\0');
    EXPECT_EQ(pri[44], '\0');
    EXPECT_EQ(pub.substr(89), std::string(120 - 89, static_cast<char>(kGuard)));
    EXPECT_EQ(pri.substr(45), std::string(120 - 45, static_cast<char>(kGuard)));
    // The texts are a key pair: the public key encrypts what the private
    // key decrypts.
    const std::string p = Base64_decode(pub.substr(0, 88)), d = Base64_decode(pri.substr(0, 44));
    ASSERT_EQ(p.size(), 65u);
    ASSERT_EQ(d.size(), 32u);
    Bytes c(kMessage.size() + 97), back(kMessage.size());
    size_t len = 0;
    ASSERT_EQ(vemo_sm2_encrypt(U8(p), kMessage.data(), kMessage.size(), c.data(), c.size(), &len), 0);
    ASSERT_EQ(vemo_sm2_decrypt(U8(d), c.data(), c.size(), back.data(), back.size(), &len), 0);
    EXPECT_EQ(back, kMessage);
  }
  EXPECT_EQ(vemo_sm2_gen_keypair(nullptr, 89, nullptr, 45), VEMO_ROOM_TOO_SMALL);
}

// Null pointers that the exports take on trust: VEMO_BAD_ARGUMENT, with
// nothing written.
TEST(CInterface, NullArguments) {
  unsigned char buf[512];
  size_t len = kUnset;
  const Bytes& m = kMessage;
  const char* pri = RsaPrivate().data();
  const size_t pri_n = RsaPrivate().size();
  const char* pub = RsaPublic().data();
  const size_t pub_n = RsaPublic().size();
  const unsigned char* sm2_pub = Sm2().pub.data();
  const unsigned char* sm2_pri = Sm2().pri.data();
  const struct {
    const char* name;
    int32_t expected;
    std::function<int32_t()> call;
  } cases[] = {
      {"base64_encode null length", VEMO_BAD_ARGUMENT,
       [&] { return vemo_base64_encode(m.data(), 3, reinterpret_cast<char*>(buf), 8, nullptr); }},
      {"base64_encode null data, count 3", VEMO_BAD_ARGUMENT,
       [&] { return vemo_base64_encode(nullptr, 3, reinterpret_cast<char*>(buf), 8, &len); }},
      {"base64_decode null length", VEMO_BAD_ARGUMENT, [&] { return vemo_base64_decode("Zm9v", 4, buf, 8, nullptr); }},
      {"base64_decode null text, length 4", VEMO_BAD_ARGUMENT,
       [&] { return vemo_base64_decode(nullptr, 4, buf, 8, &len); }},
      {"rsa_sign null length", VEMO_BAD_ARGUMENT,
       [&] { return vemo_rsa_sign(pri, pri_n, m.data(), m.size(), buf, 512, nullptr); }},
      {"rsa_sign null key text", -1, [&] { return vemo_rsa_sign(nullptr, 100, m.data(), m.size(), buf, 512, &len); }},
      {"rsa_sign null data", -1, [&] { return vemo_rsa_sign(pri, pri_n, nullptr, 1, buf, 512, &len); }},
      {"rsa_verify null key text", -1, [&] { return vemo_rsa_verify(nullptr, 5, buf, 256, m.data(), m.size()); }},
      {"rsa_verify null signature", -1, [&] { return vemo_rsa_verify(pub, pub_n, nullptr, 256, m.data(), 1); }},
      {"rsa_verify null data", -1, [&] { return vemo_rsa_verify(pub, pub_n, buf, 256, nullptr, 1); }},
      {"rsa_encrypt null length", VEMO_BAD_ARGUMENT,
       [&] { return vemo_rsa_encrypt(pub, pub_n, m.data(), m.size(), buf, 512, nullptr); }},
      {"rsa_encrypt null input, count 1", VEMO_BAD_ARGUMENT,
       [&] { return vemo_rsa_encrypt(pub, pub_n, nullptr, 1, buf, 512, &len); }},
      {"rsa_encrypt null key text", -1, [&] { return vemo_rsa_encrypt(nullptr, 0, m.data(), 1, buf, 512, &len); }},
      {"rsa_decrypt null input", VEMO_BAD_ARGUMENT,
       [&] { return vemo_rsa_decrypt(pri, pri_n, nullptr, 256, buf, 512, &len); }},
      {"rsa_decrypt null length", VEMO_BAD_ARGUMENT,
       [&] { return vemo_rsa_decrypt(pri, pri_n, buf, 256, buf, 512, nullptr); }},
      {"rsa_decrypt null key text", -3, [&] { return vemo_rsa_decrypt(nullptr, 0, buf, 256, buf, 512, &len); }},
      {"sm2_encrypt null key", -14, [&] { return vemo_sm2_encrypt(nullptr, m.data(), m.size(), buf, 512, &len); }},
      {"sm2_encrypt null message", VEMO_BAD_ARGUMENT,
       [&] { return vemo_sm2_encrypt(sm2_pub, nullptr, 1, buf, 512, &len); }},
      {"sm2_encrypt null length", VEMO_BAD_ARGUMENT,
       [&] { return vemo_sm2_encrypt(sm2_pub, m.data(), m.size(), buf, 512, nullptr); }},
      {"sm2_decrypt null key", -5, [&] { return vemo_sm2_decrypt(nullptr, buf, 120, buf + 200, 100, &len); }},
      {"sm2_decrypt null ciphertext", VEMO_BAD_ARGUMENT,
       [&] { return vemo_sm2_decrypt(sm2_pri, nullptr, 120, buf, 512, &len); }},
      {"sm2_decrypt null length", VEMO_BAD_ARGUMENT,
       [&] { return vemo_sm2_decrypt(sm2_pri, buf, 120, buf + 200, 100, nullptr); }},
      {"container_open null handle pointer", VEMO_BAD_ARGUMENT, [] { return vemo_container_open("x.key", nullptr); }},
      {"container_info null container", VEMO_BAD_ARGUMENT,
       [&] { return vemo_container_info(nullptr, reinterpret_cast<ST_X509*>(buf)); }},
      {"container_public_pem null container", VEMO_BAD_ARGUMENT,
       [&] { return vemo_container_public_pem(nullptr, reinterpret_cast<char*>(buf), 512, &len); }},
      {"container_private_pem null container", VEMO_BAD_ARGUMENT,
       [&] { return vemo_container_private_pem(nullptr, reinterpret_cast<char*>(buf), 512, &len); }},
  };
  for (const auto& c : cases) {
    std::memset(buf, kGuard, sizeof buf);
    len = kUnset;
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(len, kUnset) << c.name;
    for (size_t i = 200; i < sizeof buf; ++i) ASSERT_EQ(buf[i], kGuard) << c.name << ": output written";
  }
  EXPECT_EQ(vemo_container_public_key(nullptr), nullptr);
  EXPECT_EQ(vemo_container_private_key(nullptr), nullptr);
  vemo_container_close(nullptr);
  // Empty inputs are no null arguments.
  EXPECT_EQ(vemo_base64_encode(nullptr, 0, reinterpret_cast<char*>(buf), 1, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(vemo_base64_decode(nullptr, 0, nullptr, 0, &len), 0);
  EXPECT_EQ(len, 0u);
}

// Sizes no export can take: refused with the export's code for a size it
// refuses, before any input byte is read or memory is taken (the pointers
// below cover a few bytes only, and the rooms claimed are never used).
TEST(CInterface, SizesBeyondTheExportsAreRefusedUpFront) {
  const Bytes& pub = Sm2().pub;
  const Bytes& pri = Sm2().pri;
  Bytes small(200, 0);
  size_t len = kUnset;
  const size_t over = (size_t{1} << 30) + 1;
  EXPECT_EQ(vemo_sm2_encrypt(pub.data(), small.data(), over, small.data(), SIZE_MAX, &len), -22);
  EXPECT_EQ(vemo_sm2_encrypt(pub.data(), small.data(), SIZE_MAX, small.data(), SIZE_MAX, &len), -22);
  Bytes off_curve = pub;
  off_curve[64] ^= 1;
  EXPECT_EQ(vemo_sm2_encrypt(off_curve.data(), small.data(), over, small.data(), SIZE_MAX, &len), -14);
  EXPECT_EQ(vemo_sm2_encrypt(pub.data(), small.data(), over, small.data(), 100, &len), VEMO_ROOM_TOO_SMALL);
  EXPECT_EQ(len, over + 97);

  // A ciphertext whose C1 is a valid point, claimed to be 2^30 + 98 bytes.
  len = kUnset;
  Bytes c(kMessage.size() + 97);
  ASSERT_EQ(vemo_sm2_encrypt(pub.data(), kMessage.data(), kMessage.size(), c.data(), c.size(), &len), 0);
  len = kUnset;
  EXPECT_EQ(vemo_sm2_decrypt(pri.data(), c.data(), over + 97, small.data(), SIZE_MAX, &len), -16);
  EXPECT_EQ(vemo_sm2_decrypt(pri.data(), c.data(), SIZE_MAX, small.data(), SIZE_MAX, &len), -16);
  const Bytes zero_key(32, 0);
  EXPECT_EQ(vemo_sm2_decrypt(zero_key.data(), c.data(), over + 97, small.data(), SIZE_MAX, &len), -13);
  Bytes bad_c1 = c;
  bad_c1[64] ^= 1;
  EXPECT_EQ(vemo_sm2_decrypt(pri.data(), bad_c1.data(), over + 97, small.data(), SIZE_MAX, &len), -7);
  EXPECT_EQ(len, kUnset);

  EXPECT_EQ(vemo_base64_encode(small.data(), SIZE_MAX, reinterpret_cast<char*>(small.data()), SIZE_MAX, &len),
            VEMO_NO_MEMORY);
  EXPECT_EQ(vemo_rsa_encrypt(RsaPublic().data(), RsaPublic().size(), small.data(), SIZE_MAX, small.data(), 256, &len),
            -1);
  EXPECT_EQ(vemo_rsa_encrypt(RsaPublic().data(), RsaPublic().size(), small.data(), 246, small.data(), 256, &len), -1);
  EXPECT_EQ(vemo_rsa_decrypt(RsaPrivate().data(), RsaPrivate().size(), small.data(), 255, small.data(), 256, &len), -1);
  EXPECT_EQ(len, kUnset);
  // A key text is read up to its first zero byte, as the exports read it.
  const std::string cut = RsaPrivate() + std::string("\0junk", 5);
  Bytes sig(256);
  ASSERT_EQ(vemo_rsa_sign(cut.data(), cut.size(), kMessage.data(), kMessage.size(), sig.data(), 256, &len), 0);
  EXPECT_EQ(vemo_rsa_verify(RsaPublic().data(), RsaPublic().size(), sig.data(), len, kMessage.data(), kMessage.size()),
            0);
  EXPECT_EQ(
      vemo_rsa_verify(RsaPublic().data(), RsaPublic().size(), sig.data(), SIZE_MAX, kMessage.data(), kMessage.size()),
      -1);
}

TEST(CInterface, VersionIsTheProjectVersion) { EXPECT_STREQ(vemo_version(), VEMO_PROJECT_VERSION); }

// Every code an export lists has a sentence of its own; the C forms share
// their export's, and the interface's own codes have theirs everywhere.
TEST(CInterface, ResultTexts) {
  const std::string fallback = vemo_result_text("no such function", -12345);
  const struct {
    const char* function;
    std::vector<int32_t> codes;
  } listed[] = {
      {"Read_binfile", {0, -1}},
      {"Write_binfile", {0, -1}},
      {"Change_file_format", {0, 17, -1}},
      {"Get_file", {0, 5}},
      {"Gen_rsa_keypair", {0, -1}},
      {"Rsa_sign", {0, -1}},
      {"Rsa_verify", {0, -1}},
      {"Rsa_encrypt", {0, -1, -2}},
      {"Rsa_decrypt", {0, -1, -2, -3}},
      {"Rsa_pri_encrypt", {-1}},
      {"Rsa_pub_decrypt", {-1}},
      {"Md5_sign", {-1}},
      {"Gen_rand_key", {-1}},
      {"Gen_Digest", {-1}},
      {"Aes_decryptCBC", {-1}},
      {"Des_encrypt", {-1}},
      {"SM2_gen_keypair", {0, -6}},
      {"SM2_encrypt", {0, -3, -4, -14, -18, -22}},
      {"SM2_decrypt", {0, 1, -5, -7, -13, -15, -16, -17}},
      {"SM2_sign", {0, 100, -16, -22}},
      {"SM2_verify", {0, 100, -20, -21, -23, -25, -28, -30}},
      {"SM3", {0, -1}},
      {"InitX509Info", {0, -1}},
      {"vemo_sm2_decrypt", {-17, VEMO_ROOM_TOO_SMALL, VEMO_BAD_ARGUMENT, VEMO_NO_MEMORY}},
      {"vemo_container_open", {-1}},
  };
  for (const auto& f : listed) {
    for (int32_t code : f.codes) {
      const char* text = vemo_result_text(f.function, code);
      ASSERT_NE(text, nullptr);
      EXPECT_NE(text, fallback) << f.function << " " << code;
      EXPECT_GT(std::strlen(text), 5u);
    }
  }
  EXPECT_STREQ(vemo_result_text("vemo_sm2_decrypt", -17), vemo_result_text("SM2_decrypt", -17));
  EXPECT_STREQ(vemo_result_text("vemo_rsa_decrypt", -3), vemo_result_text("Rsa_decrypt", -3));
  EXPECT_STRNE(vemo_result_text("SM2_decrypt", -5), vemo_result_text("SM2_verify", -25));
  EXPECT_STREQ(vemo_result_text(nullptr, VEMO_ROOM_TOO_SMALL), vemo_result_text("SM3", VEMO_ROOM_TOO_SMALL));
  EXPECT_STREQ(vemo_result_text("SM2_decrypt", -99), fallback.c_str());
}

}  // namespace
