// The C forms of the std::string exports behind the exports' own signatures,
// so that one table of cases runs through both. Each adaptor calls its C form
// as a C caller would (a size query with a null buffer where the output has
// no fixed size, then the call with exactly the room reported, behind a guard
// zone) and fails the running test when the C conventions are broken: the
// room needed not reported, a byte written past the room, a text without its
// NUL, an out-length written on a refusal. It then gives the result in the
// export's shape; the room code maps to the export's code for the same case
// (SM2_encrypt -3, SM2_decrypt +1, Rsa_sign -1 for a null signature).
#ifndef VEMO_TESTS_SUPPORT_C_FORMS_H
#define VEMO_TESTS_SUPPORT_C_FORMS_H

#include <vemo_encrypt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vemo_testing {

namespace c_form {

constexpr unsigned char kGuard = 0xE7;
constexpr size_t kGuardBytes = 32;
constexpr size_t kUnwritten = 0x5A5A5A5Au;

// A buffer of room bytes followed by a guard zone.
struct Guarded {
  explicit Guarded(size_t size) : bytes(size + kGuardBytes, kGuard), room(size) {}
  unsigned char* data() { return bytes.data(); }
  char* text() { return reinterpret_cast<char*>(bytes.data()); }
  bool GuardIntact() const {
    for (size_t i = room; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
  std::vector<unsigned char> bytes;
  size_t room;
};

// Runs call(buffer, room, &length) with a null buffer, then with the room it
// reported. Gives the result of the second call (or the first, when that was
// no room code) and the bytes written.
template <class Call>
int32_t QueryThenCall(Call call, std::string& out, bool text) {
  size_t needed = kUnwritten;
  int32_t r = call(nullptr, 0, &needed);
  if (r == 0 && needed == 0) {
    out.clear();
    return 0;
  }
  if (r != VEMO_ROOM_TOO_SMALL) {
    EXPECT_EQ(needed, kUnwritten) << "a refusal wrote the out-length";
    return r;
  }
  Guarded buf(needed);
  size_t length = kUnwritten;
  r = call(buf.data(), needed, &length);
  EXPECT_TRUE(buf.GuardIntact()) << "wrote past the room it asked for";
  if (r != 0) {
    EXPECT_EQ(length, kUnwritten) << "a refusal wrote the out-length";
    return r;
  }
  EXPECT_EQ(length + (text ? 1 : 0), needed) << "the room asked for is not the size written";
  if (text) {
    EXPECT_EQ(buf.bytes[length], 0) << "text without its NUL";
  }
  out.assign(reinterpret_cast<const char*>(buf.data()), length);
  return r;
}

inline std::string Base64_encode(const unsigned char* data, uint32_t count) {
  std::string out;
  const int32_t r =
      QueryThenCall([&](unsigned char* b, size_t room,
                        size_t* len) { return vemo_base64_encode(data, count, reinterpret_cast<char*>(b), room, len); },
                    out, true);
  EXPECT_EQ(r, 0);
  return out;
}

inline std::string Base64_decode(const std::string& text) {
  std::string out;
  const int32_t r =
      QueryThenCall([&](unsigned char* b, size_t room,
                        size_t* len) { return vemo_base64_decode(text.data(), text.size(), b, room, len); },
                    out, false);
  EXPECT_EQ(r, 0);
  return out;
}

// Output of a fixed size reported by the C form: the query, then the call
// into the caller's buffer with exactly that room.
template <class Call>
int32_t FixedOutput(Call call, unsigned char* output, size_t* written) {
  size_t needed = kUnwritten;
  int32_t r = call(nullptr, 0, &needed);
  if (r != VEMO_ROOM_TOO_SMALL) {
    EXPECT_EQ(needed, kUnwritten) << "a refusal wrote the out-length";
    return r;
  }
  if (output == nullptr) return VEMO_ROOM_TOO_SMALL;
  size_t length = kUnwritten;
  r = call(output, needed, &length);
  if (r != 0) {
    EXPECT_EQ(length, kUnwritten) << "a refusal wrote the out-length";
    return r;
  }
  EXPECT_EQ(length, needed);
  *written = length;
  return 0;
}

inline int32_t Rsa_sign(const std::string& pem, const unsigned char* data, uint32_t count, unsigned char* signature,
                        uint32_t* signature_length) {
  size_t written = 0;
  const int32_t r =
      FixedOutput([&](unsigned char* b, size_t room,
                      size_t* len) { return vemo_rsa_sign(pem.data(), pem.size(), data, count, b, room, len); },
                  signature, &written);
  // Rsa_sign refuses a null signature pointer with -1; the C form answers
  // that with the size.
  if (r == VEMO_ROOM_TOO_SMALL) return -1;
  if (r == 0) *signature_length = static_cast<uint32_t>(written);
  return r;
}

inline int32_t Rsa_verify(const std::string& pem, const unsigned char* signature, uint32_t signature_length,
                          const unsigned char* data, uint32_t count) {
  return vemo_rsa_verify(pem.data(), pem.size(), signature, signature_length, data, count);
}

inline int32_t Rsa_encrypt(const std::string& pem, const unsigned char* input, int32_t count, unsigned char* output,
                           int32_t* output_length) {
  // A negative count reaches the C form as the size_t it converts to.
  size_t written = 0;
  const int32_t r = FixedOutput(
      [&](unsigned char* b, size_t room, size_t* len) {
        return vemo_rsa_encrypt(pem.data(), pem.size(), input, static_cast<size_t>(count), b, room, len);
      },
      output, &written);
  if (r == 0) *output_length = static_cast<int32_t>(written);
  return r;
}

// The key size the C form needs as the count: the key's, as a signature
// size query reports it when the text holds a private key, else that of the
// library's usual 2048-bit keys.
inline size_t PrivateKeySize(const std::string& pem) {
  static const unsigned char kData = 0;
  size_t k = 0;
  return vemo_rsa_sign(pem.data(), pem.size(), &kData, 0, nullptr, 0, &k) == VEMO_ROOM_TOO_SMALL ? k : 256;
}

inline int32_t Rsa_decrypt(const std::string& pem, const unsigned char* input, unsigned char* output,
                           int32_t* output_length) {
  const size_t k = PrivateKeySize(pem);
  size_t length = kUnwritten;
  // The export's room: k - 11 bytes always suffice.
  const int32_t r = vemo_rsa_decrypt(pem.data(), pem.size(), input, k, output, k - 11, &length);
  if (r != 0) {
    EXPECT_EQ(length, kUnwritten) << "a refusal wrote the out-length";
    EXPECT_NE(r, VEMO_ROOM_TOO_SMALL) << "k - 11 bytes always suffice";
    return r;
  }
  *output_length = static_cast<int32_t>(length);
  return 0;
}

inline int32_t SM2_gen_keypair(std::string& public_text, std::string& private_text) {
  Guarded pub(89), pri(45);
  const int32_t r = vemo_sm2_gen_keypair(pub.text(), 89, pri.text(), 45);
  EXPECT_TRUE(pub.GuardIntact() && pri.GuardIntact()) << "wrote past the room";
  if (r != 0) return r;
  EXPECT_EQ(pub.bytes[88], 0);
  EXPECT_EQ(pri.bytes[44], 0);
  public_text.assign(pub.text(), 88);
  private_text.assign(pri.text(), 44);
  return 0;
}

// Keys shorter than the C form's fixed size are passed as null, the only
// way a C caller can hand over too few bytes.
inline int32_t SM2_encrypt(const std::string& public_key, const unsigned char* message, int32_t count,
                           unsigned char* output, uint32_t* output_length) {
  const auto* key = public_key.size() < 65 ? nullptr : reinterpret_cast<const unsigned char*>(public_key.data());
  size_t length = kUnwritten;
  const size_t n = static_cast<size_t>(count);
  const int32_t r = vemo_sm2_encrypt(key, message, n, output, *output_length, &length);
  if (r == VEMO_ROOM_TOO_SMALL) {
    EXPECT_EQ(length, n + 97) << "the room needed";
    return vemo::sm2::encrypt::kNoRoom;
  }
  if (r != 0) {
    EXPECT_EQ(length, kUnwritten) << "a refusal wrote the out-length";
    return r;
  }
  *output_length = static_cast<uint32_t>(length);
  return 0;
}

inline int32_t SM2_decrypt(const std::string& private_key, const unsigned char* ciphertext, int32_t count,
                           unsigned char* output, uint32_t* output_length) {
  const auto* key = private_key.size() < 32 ? nullptr : reinterpret_cast<const unsigned char*>(private_key.data());
  size_t length = kUnwritten;
  const size_t n = static_cast<size_t>(count);
  const int32_t r = vemo_sm2_decrypt(key, ciphertext, n, output, *output_length, &length);
  if (r == VEMO_ROOM_TOO_SMALL) {
    EXPECT_EQ(length, n - 97) << "the room needed";
    return vemo::sm2::decrypt::kBadLengths;
  }
  if (r != 0) {
    EXPECT_EQ(length, kUnwritten) << "a refusal wrote the out-length";
    return r;
  }
  *output_length = static_cast<uint32_t>(length);
  return 0;
}

}  // namespace c_form

// The nine functions of one form.
struct Forms {
  const char* name;
  bool c;
  std::string (*base64_encode)(const unsigned char*, uint32_t);
  std::string (*base64_decode)(const std::string&);
  int32_t (*rsa_sign)(const std::string&, const unsigned char*, uint32_t, unsigned char*, uint32_t*);
  int32_t (*rsa_verify)(const std::string&, const unsigned char*, uint32_t, const unsigned char*, uint32_t);
  int32_t (*rsa_encrypt)(const std::string&, const unsigned char*, int32_t, unsigned char*, int32_t*);
  int32_t (*rsa_decrypt)(const std::string&, const unsigned char*, unsigned char*, int32_t*);
  int32_t (*sm2_gen_keypair)(std::string&, std::string&);
  int32_t (*sm2_encrypt)(const std::string&, const unsigned char*, int32_t, unsigned char*, uint32_t*);
  int32_t (*sm2_decrypt)(const std::string&, const unsigned char*, int32_t, unsigned char*, uint32_t*);
};

inline const Forms kExportForms{"export",          false,         ::Base64_encode, ::Base64_decode,
                                ::Rsa_sign,        ::Rsa_verify,  ::Rsa_encrypt,   ::Rsa_decrypt,
                                ::SM2_gen_keypair, ::SM2_encrypt, ::SM2_decrypt};
inline const Forms kCForms{"C form",
                           true,
                           c_form::Base64_encode,
                           c_form::Base64_decode,
                           c_form::Rsa_sign,
                           c_form::Rsa_verify,
                           c_form::Rsa_encrypt,
                           c_form::Rsa_decrypt,
                           c_form::SM2_gen_keypair,
                           c_form::SM2_encrypt,
                           c_form::SM2_decrypt};
inline const Forms* const kBothForms[] = {&kExportForms, &kCForms};

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_C_FORMS_H
