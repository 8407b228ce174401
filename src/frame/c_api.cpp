// What the C interface shares: the version text and the sentences for result
// codes.
#include <vemo_encrypt.h>

#include <cstring>

#include "sm2/standard.h"

#ifndef VEMO_VERSION_TEXT
#  error "VEMO_VERSION_TEXT is set by the build"
#endif

namespace {

// Codes whose meaning depends on the function: one row per function (or
// family) and code. The C forms share their export's rows.
struct Row {
  const char* function;
  int32_t code;
  const char* text;
};

constexpr const char* kFileOpen = "The file cannot be opened.";
constexpr const char* kSymmetric =
    "A null key or pointer, a negative count, an encryption whose padded length would pass INT32_MAX, a "
    "decryption of empty input, of a length that is no multiple of the block, or of a ciphertext whose padding "
    "does not check out (a wrong key, altered data), or single DES unavailable.";
constexpr const char* kSm3Failed = "A null pointer, a count of 0, or room for fewer than 32 bytes.";
constexpr const char* kContainer =
    "The container cannot be read, decrypted or verified (a missing or damaged file, lengths that do not fit, a "
    "public key that does not load, a signature that does not check out), or its path is longer than 259 "
    "characters.";

constexpr Row kRows[] = {
    {"Change_file_format", -1, "A byte could not be written, or the final flush failed."},
    {"Read_binfile", -1, kFileOpen},
    {"Write_binfile", -1, "The file cannot be opened, a write fell short or closing failed."},
    {"Gen_rsa_keypair", -1,
     "A null path, a key size above 16384 bits or one OpenSSL refuses, an OpenSSL failure, or a file that cannot "
     "be written."},
    {"Rsa_sign", -1,
     "Empty key text, a null data or signature pointer, text that loads no private key, or an OpenSSL failure."},
    {"Rsa_verify", -1,
     "The signature does not match the data and key, or: empty key text, a null pointer, text that loads no "
     "public key."},
    {"Rsa_encrypt", -1, "Empty key text, or the encryption failed (more than k - 11 bytes, a negative count)."},
    {"Rsa_encrypt", -2, "The key text loads no public key."},
    {"Rsa_decrypt", -1,
     "Decryption failed: a wrong key, a damaged ciphertext, an input that is not one key-sized block, or no "
     "memory for the scratch block."},
    {"Rsa_decrypt", -2, "The key text loads no private key."},
    {"Rsa_decrypt", -3, "Empty key text."},
    {"Rsa_pri_encrypt", -1,
     "A null key handle, or the RSA operation failed (too much input, a negative count, no private key)."},
    {"Rsa_pub_decrypt", -1, "A null key handle, or the RSA operation failed (a wrong key or damaged input)."},
    {"Md5_sign", -1, "A null data or digest pointer."},
    {"Gen_rand_key", -1, "The random generator failed, or the count is negative."},
    {"Gen_Digest", -1, "Gen_Digest is not implemented."},
    {"Aes_encrypt", -1, kSymmetric},
    {"Aes_decrypt", -1, kSymmetric},
    {"Aes_encryptCBC", -1, kSymmetric},
    {"Aes_decryptCBC", -1, kSymmetric},
    {"Des_encrypt", -1, kSymmetric},
    {"Des_decrypt", -1, kSymmetric},
    {"Des_encryptCBC", -1, kSymmetric},
    {"Des_decryptCBC", -1, kSymmetric},
    {"SM2_gen_keypair", -6, "The random generator failed."},
    {"SM2_encrypt", -3, "The output room is less than count + 97 bytes."},
    {"SM2_encrypt", -4,
     "The message is empty (a count of 0 or less), or there was no memory for a copy of a message that shares "
     "bytes with the output."},
    {"SM2_encrypt", -14, "The public key is not 65 bytes of a point on the curve (coordinates below p)."},
    {"SM2_encrypt", -18, "The random generator failed."},
    {"SM2_encrypt", -22, "The message is longer than 2^30 bytes."},
    {"SM2_decrypt", 1, "The ciphertext is shorter than 97 bytes, or the output room is less than count - 97 bytes."},
    {"SM2_decrypt", -5, "The private key is shorter than 32 bytes."},
    {"SM2_decrypt", -7, "C1 is not a point on the curve (coordinates below p)."},
    {"SM2_decrypt", -13, "The private key is 0 modulo n (d*C1 is the point at infinity)."},
    {"SM2_decrypt", -15,
     "The ciphertext holds no message (97 bytes), or there was no memory for a copy of a ciphertext that shares "
     "bytes with the output."},
    {"SM2_decrypt", -16, "The message would be longer than 2^30 bytes."},
    {"SM2_decrypt", -17,
     "The ciphertext was rejected: a wrong key, a damaged or foreign ciphertext (C3 does not match), or an all-zero "
     "key stream."},
    {"SM2_sign", 100, "A null pointer, or a message length of 0 or less."},
    {"SM2_sign", -16, "The random generator failed."},
    {"SM2_sign", -22, "The private key cannot sign (d = n - 1, or d = 0 mod n)."},
    {"SM2_verify", 0, "The signature is valid."},
    {"SM2_verify", 100, "A null pointer, or a message length of 0 or less."},
    {"SM2_verify", -20, "The signature is not valid: r is 0 or not below n."},
    {"SM2_verify", -21, "The signature is not valid: s is 0 or not below n."},
    {"SM2_verify", -23, "The signature is not valid: (r + s) mod n is 0."},
    {"SM2_verify", -25, "The public key is not a point on the curve (coordinates below p)."},
    {"SM2_verify", -28, "The signature is not valid: s*G + t*PA is the point at infinity."},
    {"SM2_verify", -30, "The signature does not belong to this message and key."},
    {"SM3", -1, kSm3Failed},
    {"InitX509Info", -1, kContainer},
    {"vemo_cipher_final", -1,
     "Decryption failed: no input, a length that is no multiple of the block, or padding that does not check out (a "
     "wrong key, altered data)."},
};

// The C forms and the member names that share an export's rows.
struct Alias {
  const char* name;
  const char* export_name;
};
constexpr Alias kAliases[] = {
    {"vemo_base64_encode", "Base64_encode"},
    {"vemo_base64_decode", "Base64_decode"},
    {"vemo_rsa_sign", "Rsa_sign"},
    {"vemo_rsa_verify", "Rsa_verify"},
    {"vemo_rsa_encrypt", "Rsa_encrypt"},
    {"vemo_rsa_decrypt", "Rsa_decrypt"},
    {"vemo_sm2_gen_keypair", "SM2_gen_keypair"},
    {"vemo_sm2_encrypt", "SM2_encrypt"},
    {"vemo_sm2_decrypt", "SM2_decrypt"},
    {"vemo_container_open", "InitX509Info"},
    {"CX509::InitX509Info", "InitX509Info"},
};

// Functions whose non-negative results are counts of bytes.
constexpr const char* kCounting[] = {"Get_file", "Save_file", "Change_file_format"};

bool Same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

extern "C" VEMO_API const char* VEMO_CALL vemo_version(void) { return VEMO_VERSION_TEXT; }

extern "C" VEMO_API const char* VEMO_CALL vemo_result_text(const char* function_name, int32_t code) {
  const char* name = function_name == nullptr ? "" : function_name;
  for (const Alias& a : kAliases) {
    if (Same(name, a.name)) name = a.export_name;
  }
  for (const char* f : kCounting) {
    if (Same(name, f) && code >= 0) return "The number of bytes read, written or converted.";
  }
  for (const Row& r : kRows) {
    if (r.code == code && Same(name, r.function)) return r.text;
  }
  switch (code) {
    case 0:
      return "Success.";
    case VEMO_ROOM_TOO_SMALL:
      return "The output buffer is null or too small: nothing was written, and the length argument received the "
             "room needed.";
    case VEMO_BAD_ARGUMENT:
      return "A required pointer is null.";
    case VEMO_NO_MEMORY:
      return "Memory ran out, or the result would be larger than memory can hold.";
    default:
      if (const char* text = vemo::sm2::standard::ResultText(code)) return text;
      return "No meaning is known for this result code of this function.";
  }
}
