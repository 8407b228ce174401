// The C functions of SM2 in the standard's forms (vemo_sm2_*_standard, the
// digest forms, Z, ciphertext conversion, key files) over sm2/standard.h
// and sm2/key_files.h. Every output follows the interface's (buffer, room,
// &length) convention: checked, then written once on success.
#include <vemo_encrypt.h>

#include <array>
#include <cstring>

#include "frame/ct.h"
#include "frame/wipe.h"
#include "sm2/curve/curve.h"
#include "sm2/key_files.h"
#include "sm2/sm2.h"
#include "sm2/standard.h"

using namespace vemo;
using namespace vemo::sm2;
using namespace vemo::sm2::standard;

static_assert(kBadPublicKey == VEMO_SM2_BAD_PUBLIC_KEY && kBadPrivateKey == VEMO_SM2_BAD_PRIVATE_KEY &&
                  kDerTruncated == VEMO_SM2_DER_TRUNCATED && kDerMalformed == VEMO_SM2_DER_MALFORMED &&
                  kDerBadInteger == VEMO_SM2_DER_BAD_INTEGER && kBadPoint == VEMO_SM2_BAD_POINT &&
                  kDecryptFailed == VEMO_SM2_DECRYPT_FAILED && kIdTooLong == VEMO_SM2_ID_TOO_LONG &&
                  kSignatureInvalid == VEMO_SM2_SIGNATURE_INVALID && kBadLength == VEMO_SM2_BAD_LENGTH &&
                  kRandomFailed == VEMO_SM2_RANDOM_FAILED && kBadKeyFile == VEMO_SM2_BAD_KEY_FILE,
              "the internal results are the interface's codes");
static_assert(kRoomTooSmall == VEMO_ROOM_TOO_SMALL && kBadArgument == VEMO_BAD_ARGUMENT, "the shared codes");

namespace {

bool CipherFormOf(int format, CipherForm* form) {
  switch (format) {
    case VEMO_SM2_CIPHER_DER:
      *form = CipherForm::kDer;
      return true;
    case VEMO_SM2_CIPHER_C1C3C2:
      *form = CipherForm::kC1C3C2;
      return true;
    case VEMO_SM2_CIPHER_C1C2C3:
      *form = CipherForm::kC1C2C3;
      return true;
    default:
      return false;
  }
}

// A public key of 65 or 33 bytes to 04 || X || Y.
Result ReadPublic(const unsigned char* key, size_t n, uint8_t pub[65]) {
  if (key == nullptr) return kBadArgument;
  if (ReadPoint(key, n, pub + 1) != kOk) return kBadPublicKey;
  pub[0] = 0x04;
  return kOk;
}

Result CheckPrivate(const unsigned char* key, size_t n) {
  if (key == nullptr) return kBadArgument;
  return n == kPrivateKeyBytes ? kOk : kBadPrivateKey;
}

bool IdOk(const char* id, size_t n) { return id != nullptr || n == 0; }
const uint8_t* IdBytes(const char* id) { return reinterpret_cast<const uint8_t*>(id); }

// The room check of the convention: true when `needed` bytes fit.
bool Fits(unsigned char* out, size_t room, size_t needed, size_t* length) {
  if (out != nullptr && room >= needed) return true;
  *length = needed;
  return false;
}

int32_t WriteSignature(const uint8_t rs[64], int format, unsigned char* out, size_t room, size_t* length) {
  const size_t size = format == VEMO_SM2_SIG_RAW ? kSignatureBytes : SignatureDerSize(rs);
  if (!Fits(out, room, size, length)) return kRoomTooSmall;
  if (format == VEMO_SM2_SIG_RAW) {
    std::memcpy(out, rs, kSignatureBytes);
  } else {
    WriteSignatureDer(rs, out);
  }
  *length = size;
  return kOk;
}

Result ReadSignature(int format, const unsigned char* sig, size_t n, uint8_t rs[64]) {
  if (sig == nullptr && n != 0) return kBadArgument;
  if (format == VEMO_SM2_SIG_DER) return ReadSignatureDer(sig, n, rs);
  if (n != kSignatureBytes) return kBadLength;
  std::memcpy(rs, sig, kSignatureBytes);
  return kOk;
}

bool SigFormatOk(int format) { return format == VEMO_SM2_SIG_RAW || format == VEMO_SM2_SIG_DER; }

}  // namespace

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_encrypt_standard(const unsigned char* public_key,
                                                                size_t public_key_length, int format,
                                                                const unsigned char* message, size_t count,
                                                                unsigned char* out, size_t room, size_t* length) {
  CipherForm form;
  if (length == nullptr || !CipherFormOf(format, &form) || (message == nullptr && count != 0)) return kBadArgument;
  uint8_t pub[kPublicKeyBytes];
  if (const Result rc = ReadPublic(public_key, public_key_length, pub); rc != kOk) return rc;
  if (count == 0 || count > kKdfMaxBytes) return kBadLength;
  if (!Fits(out, room, MaxCiphertextSize(form, count), length)) return kRoomTooSmall;
  uint8_t x[kCoordBytes], y[kCoordBytes], c3[kDigestBytes];
  ScratchBytes c2(count);
  if (!c2) return kBadLength;
  if (const Result rc = EncryptParts(pub + 1, message, count, nullptr, x, y, c3, c2.data()); rc != kOk) return rc;
  WriteCiphertext(form, x, y, c3, c2.data(), count, out);
  *length = CiphertextSize(form, x, y, count);
  return kOk;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_decrypt_standard(const unsigned char* private_key,
                                                                size_t private_key_length, int format,
                                                                const unsigned char* ciphertext, size_t count,
                                                                unsigned char* out, size_t room, size_t* length) {
  CipherForm form;
  if (length == nullptr || !CipherFormOf(format, &form) || (ciphertext == nullptr && count != 0)) return kBadArgument;
  if (const Result rc = CheckPrivate(private_key, private_key_length); rc != kOk) return rc;
  CipherParts parts;
  if (const Result rc = ParseCiphertext(form, ciphertext, count, &parts); rc != kOk) return rc;
  if (!Fits(out, room, parts.length, length)) return kRoomTooSmall;
  if (const Result rc = DecryptParts(private_key, parts, out); rc != kOk) return rc;
  *length = parts.length;
  return kOk;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_convert_ciphertext(int from, int to, const unsigned char* ciphertext,
                                                                  size_t count, unsigned char* out, size_t room,
                                                                  size_t* length) {
  CipherForm in_form, out_form;
  if (length == nullptr || !CipherFormOf(from, &in_form) || !CipherFormOf(to, &out_form) ||
      (ciphertext == nullptr && count != 0))
    return kBadArgument;
  CipherParts parts;
  if (const Result rc = ParseCiphertext(in_form, ciphertext, count, &parts); rc != kOk) return rc;
  const size_t size = CiphertextSize(out_form, parts.x, parts.y, parts.length);
  if (!Fits(out, room, size, length)) return kRoomTooSmall;
  // The output may not overlap the input; C2 is copied from it as it stands.
  WriteCiphertext(out_form, parts.x, parts.y, parts.c3, parts.c2, parts.length, out);
  *length = size;
  return kOk;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_sign_digest(const unsigned char* private_key, size_t private_key_length,
                                                           const unsigned char* digest, int format, unsigned char* out,
                                                           size_t room, size_t* length) {
  if (length == nullptr || digest == nullptr || !SigFormatOk(format)) return kBadArgument;
  if (const Result rc = CheckPrivate(private_key, private_key_length); rc != kOk) return rc;
  // The room is checked first, with the largest size of the form.
  const size_t most = format == VEMO_SM2_SIG_RAW ? kSignatureBytes : 72;
  if (out == nullptr || room < most) {
    uint8_t top[kSignatureBytes] = {0x80};
    top[kCoordBytes] = 0x80;
    if (!Fits(out, room, format == VEMO_SM2_SIG_RAW ? kSignatureBytes : SignatureDerSize(top), length))
      return kRoomTooSmall;
  }
  uint8_t rs[kSignatureBytes];
  if (const Result rc = SignDigest(private_key, digest, nullptr, rs); rc != kOk) return rc;
  return WriteSignature(rs, format, out, room, length);
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_sign_standard(const unsigned char* private_key,
                                                             size_t private_key_length, const unsigned char* public_key,
                                                             size_t public_key_length, const char* id, size_t id_length,
                                                             const unsigned char* message, size_t count, int format,
                                                             unsigned char* out, size_t room, size_t* length) {
  if (length == nullptr || !IdOk(id, id_length) || (message == nullptr && count != 0) || !SigFormatOk(format))
    return kBadArgument;
  if (const Result rc = CheckPrivate(private_key, private_key_length); rc != kOk) return rc;
  if (id_length > kMaxIdBytes) return kIdTooLong;
  uint8_t pub[kPublicKeyBytes];
  if (public_key != nullptr) {
    if (const Result rc = ReadPublic(public_key, public_key_length, pub); rc != kOk) return rc;
  } else {
    Wiped<std::array<uint8_t, kPrivateKeyBytes>> d;
    std::memcpy(d.get().data(), private_key, kPrivateKeyBytes);
    VEMO_CT_SECRET(d.get().data(), kPrivateKeyBytes);
    if (!ct::Public(ec::ScalarInSignRange(d.get().data()))) return kBadPrivateKey;
    pub[0] = 0x04;
    ec::MulBase(d.get().data(), pub + 1, pub + 1 + kCoordBytes);
    // The public key is public.
    VEMO_CT_PUBLIC(pub, sizeof pub);
  }
  uint8_t e[kDigestBytes];
  if (const Result rc = MessageDigest(pub, IdBytes(id), id_length, message, count, e); rc != kOk) return rc;
  return vemo_sm2_sign_digest(private_key, private_key_length, e, format, out, room, length);
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_verify_digest(const unsigned char* public_key, size_t public_key_length,
                                                             const unsigned char* digest, int format,
                                                             const unsigned char* signature, size_t signature_length) {
  if (digest == nullptr || !SigFormatOk(format)) return kBadArgument;
  uint8_t pub[kPublicKeyBytes];
  if (const Result rc = ReadPublic(public_key, public_key_length, pub); rc != kOk) return rc;
  uint8_t rs[kSignatureBytes];
  if (const Result rc = ReadSignature(format, signature, signature_length, rs); rc != kOk) return rc;
  return VerifyDigest(pub, digest, rs);
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_verify_standard(const unsigned char* public_key,
                                                               size_t public_key_length, const char* id,
                                                               size_t id_length, const unsigned char* message,
                                                               size_t count, int format, const unsigned char* signature,
                                                               size_t signature_length) {
  if (!IdOk(id, id_length) || (message == nullptr && count != 0) || !SigFormatOk(format)) return kBadArgument;
  uint8_t pub[kPublicKeyBytes];
  if (const Result rc = ReadPublic(public_key, public_key_length, pub); rc != kOk) return rc;
  uint8_t e[kDigestBytes];
  if (const Result rc = MessageDigest(pub, IdBytes(id), id_length, message, count, e); rc != kOk) return rc;
  return vemo_sm2_verify_digest(pub, sizeof pub, e, format, signature, signature_length);
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_user_hash(const unsigned char* public_key, size_t public_key_length,
                                                         const char* id, size_t id_length, unsigned char* z) {
  if (z == nullptr || !IdOk(id, id_length)) return kBadArgument;
  uint8_t pub[kPublicKeyBytes];
  if (const Result rc = ReadPublic(public_key, public_key_length, pub); rc != kOk) return rc;
  return UserHash(pub, IdBytes(id), id_length, z);
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_key_read(const unsigned char* key, size_t key_length, int* is_private,
                                                        unsigned char* public_key, unsigned char* private_key) {
  if ((key == nullptr && key_length != 0) || is_private == nullptr || public_key == nullptr) return kBadArgument;
  Wiped<keys::Key> read;
  if (const Result rc =
          keys::ReadKey(key == nullptr ? reinterpret_cast<const uint8_t*>("") : key, key_length, &read.get());
      rc != kOk)
    return rc;
  *is_private = read.get().is_private ? 1 : 0;
  std::memcpy(public_key, read.get().pub, kPublicKeyBytes);
  if (read.get().is_private && private_key != nullptr) std::memcpy(private_key, read.get().d, kPrivateKeyBytes);
  return kOk;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm2_key_write(int kind, const unsigned char* key, size_t key_length,
                                                         unsigned char* out, size_t room, size_t* length) {
  if (length == nullptr || key == nullptr || kind < VEMO_SM2_KEY_SPKI_DER || kind > VEMO_SM2_KEY_TEXT)
    return kBadArgument;
  Wiped<keys::Key> k;
  keys::Key& key_of = k.get();
  // Public for SPKI; key text is public for 65 or 33 bytes, private for 32.
  const bool is_private = kind != VEMO_SM2_KEY_SPKI_DER && kind != VEMO_SM2_KEY_SPKI_PEM &&
                          !(kind == VEMO_SM2_KEY_TEXT && key_length != 32);
  if (is_private) {
    if (const Result rc = CheckPrivate(key, key_length); rc != kOk) return rc;
    std::memcpy(key_of.d, key, kPrivateKeyBytes);
    VEMO_CT_SECRET(key_of.d, kPrivateKeyBytes);
    if (!ct::Public(ec::ScalarInSignRange(key_of.d))) return kBadPrivateKey;
    key_of.is_private = true;
    key_of.pub[0] = 0x04;
    ec::MulBase(key_of.d, key_of.pub + 1, key_of.pub + 1 + kCoordBytes);
    VEMO_CT_PUBLIC(key_of.pub, kPublicKeyBytes);
  } else if (const Result rc = ReadPublic(key, key_length, key_of.pub); rc != kOk) {
    return rc;
  }
  if (kind == VEMO_SM2_KEY_TEXT) {
    const size_t bytes = is_private ? kPrivateKeyBytes : kPublicKeyBytes;
    const size_t chars = (bytes + 2) / 3 * 4;
    if (!Fits(out, room, chars + 1, length)) return kRoomTooSmall;
    keys::WriteKeyText(is_private ? key_of.d : key_of.pub, bytes, out);
    out[chars] = '\0';
    *length = chars;
    return kOk;
  }
  static constexpr keys::FileKind kKinds[] = {keys::FileKind::kSpki, keys::FileKind::kPkcs8, keys::FileKind::kSec1};
  const keys::FileKind file = kKinds[(kind - 1) / 2];
  const bool pem = kind % 2 == 0;
  const size_t size = keys::KeyFileSize(file, pem);
  if (!Fits(out, room, size + (pem ? 1 : 0), length)) return kRoomTooSmall;
  keys::WriteKeyFile(file, pem, key_of, out);
  if (pem) out[size] = '\0';
  *length = size;
  return kOk;
}
