// The C forms of the SM2 exports that take or give std::string: keys as fixed
// byte arrays and key texts into the caller's buffers. Each keeps its
// export's order of checks, so the codes are the export's; the room codes of
// SM2_encrypt (-3) and SM2_decrypt (+1 for the room) become
// VEMO_ROOM_TOO_SMALL with the room needed.
#include <vemo_encrypt.h>

#include <cstring>
#include <new>
#include <string>

#include "frame/wipe.h"
#include "sm2/curve/curve.h"
#include "sm2/sm2.h"

using namespace vemo;
using namespace vemo::sm2;

namespace {

constexpr size_t kPublicTextLength = 88;
constexpr size_t kPrivateTextLength = 44;

// A std::string that wipes its bytes when it goes: the exports take the
// private key and hand out its text in one.
struct WipedString {
  std::string text;
  ~WipedString() {
    if (!text.empty()) SecureWipe(&text[0], text.size());
  }
};

}  // namespace

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_gen_keypair(char* public_text, size_t public_room, char* private_text,
                                                           size_t private_room) {
  if (public_text == nullptr || public_room < kPublicTextLength + 1 || private_text == nullptr ||
      private_room < kPrivateTextLength + 1) {
    return VEMO_ROOM_TOO_SMALL;
  }
  try {
    WipedString pub, pri;
    const int32_t r = SM2_gen_keypair(pub.text, pri.text);
    if (r != keypair::kOk) return r;
    std::memcpy(public_text, pub.text.c_str(), kPublicTextLength + 1);
    std::memcpy(private_text, pri.text.c_str(), kPrivateTextLength + 1);
    return keypair::kOk;
  } catch (const std::bad_alloc&) {
    return VEMO_NO_MEMORY;
  }
}

// SM2_encrypt's steps in its order: room, key, count, then the message's
// own steps (the point, the size, k, the ciphertext).
extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_encrypt(const unsigned char* public_key, const unsigned char* message,
                                                       size_t count, unsigned char* output, size_t room,
                                                       size_t* output_length) {
  if ((message == nullptr && count != 0) || output_length == nullptr) return VEMO_BAD_ARGUMENT;
  // A count whose ciphertext size does not fit a size_t is far above 2^30.
  if (count > SIZE_MAX - kCipherOverhead) {
    if (public_key == nullptr || !ec::IsValidPoint(public_key + 1, public_key + 1 + kCoordBytes)) {
      return encrypt::kBadPublicKey;
    }
    return encrypt::kKdfFailed;
  }
  if (output == nullptr || room < count + kCipherOverhead) {
    *output_length = count + kCipherOverhead;
    return VEMO_ROOM_TOO_SMALL;
  }
  if (public_key == nullptr) return encrypt::kBadPublicKey;
  if (count == 0) return encrypt::kNoScratch;
  const int32_t r = EncryptMessage(public_key, message, count, output);
  if (r == encrypt::kOk) *output_length = count + kCipherOverhead;
  return r;
}

// SM2_decrypt's steps in its order: lengths and room, key, then the
// message's own steps (C1, d*C1, the size, C3, the message).
extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_decrypt(const unsigned char* private_key,
                                                       const unsigned char* ciphertext, size_t count,
                                                       unsigned char* output, size_t room, size_t* output_length) {
  if (ciphertext == nullptr || output_length == nullptr) return VEMO_BAD_ARGUMENT;
  if (count < kCipherOverhead) return decrypt::kBadLengths;
  const size_t length = count - kCipherOverhead;
  if ((output == nullptr && length != 0) || room < length) {
    *output_length = length;
    return VEMO_ROOM_TOO_SMALL;
  }
  if (private_key == nullptr) return decrypt::kBadPrivateKey;
  // An empty message is refused before anything is written: any pointer
  // serves as its output.
  unsigned char none = 0;
  const int32_t r = DecryptMessage(private_key, ciphertext, length, output == nullptr ? &none : output);
  if (r == decrypt::kOk) *output_length = length;
  return r;
}
