// vemo_encrypt: cryptographic helper library.
//
// One flat table of exports: SM2 key pairs, encryption and signatures, the SM3
// digest, the SM4 block cipher, RSA keys, signatures and encryption, AES-256 and
// DES in ECB and CBC mode, MD5, random bytes, Base64, file helpers, and the key
// container class CX509. C programs and other languages use the C interface
// at the end of this header (the vemo_ functions, plain C types only), which
// reaches all of it; the std::string functions and CX509 stay for the C++
// callers that already use them. The header compiles as C and as C++.
//
// Conventions shared by every export:
//  * A result code of 0, and only 0, means success. Most failures are negative;
//    SM2_decrypt, SM2_sign and SM2_verify also fail with positive codes.
//  * The caller owns every buffer and string it passes. Byte strings carry
//    binary data as well as text; zero bytes included.
//  * The library, its callers and their OpenSSL must share one C++ standard
//    library, one C runtime and one OpenSSL build, since std::string, FILE*,
//    malloc'd memory and RSA handles cross the boundary.
//  * Windows (vemo_encrypt.dll, built with mingw-w64 GCC, posix threads): the
//    functions that take only pointers and integers use __cdecl and work from
//    any compiler. The functions that take or return std::string
//    (Base64_encode, Base64_decode, Rsa_sign, Rsa_verify, Rsa_encrypt,
//    Rsa_decrypt, SM2_gen_keypair, SM2_encrypt, SM2_decrypt) and every CX509
//    member (GCC's names, thiscall on 32-bit) work only for callers built with
//    the same mingw-w64 GCC and its libstdc++-6.dll (every other caller
//    takes their vemo_ forms). FILE* and memory from
//    Read_file belong to msvcrt.dll, RSA handles to the libcrypto-3.dll that
//    ships beside the library.
//  * OpenSSL 1.1.1 or later; the library is tested with 1.1.1, 3.0 and 3.5.
#ifndef VEMO_ENCRYPT_H
#define VEMO_ENCRYPT_H

#if defined(__cplusplus)
#  include <cstddef>
#  include <cstdint>
#  include <cstdio>
#  include <string>
#else
#  include <stddef.h>
#  include <stdint.h>
#  include <stdio.h>
#endif

#if defined(_WIN32)
#  if defined(VEMO_ENCRYPT_BUILD)
#    define VEMO_API __declspec(dllexport)
#  else
#    define VEMO_API __declspec(dllimport)
#  endif
#  define VEMO_CALL __cdecl
#else
#  define VEMO_API __attribute__((visibility("default")))
#  define VEMO_CALL
#endif

// The plain functions have C linkage so that they are exported under their
// undecorated names; several of them still take or return std::string. Those
// nine are declared for C++ only; C sees every other function, ST_X509 and
// the C interface at the end of this header.
#if defined(__cplusplus)
#  if defined(__clang__)
#    pragma clang diagnostic push
#    pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#  endif
extern "C" {
#endif

// How each export is described below: what it needs from the caller, then a
// table of its results, each with what the out-length parameter (or the
// output) holds afterwards and when the result comes:
//
//   Room:    the output buffers and how many bytes they must hold
//   Result | Out-length / outputs | When
//
// "untouched" means the call did not write it. Exports without a result code
// say what they return instead.

// ---- Base64 (RFC 4648 alphabet, "=" padding, no line breaks) --------------
// Base64_encode: canonical text of 4*ceil(count/3) characters; data may be
// null when count is 0.
//   Room:    none (a new string)
//   Result            | When
//   the text          | always ("" for count 0)
//   std::length_error | the text would be longer than a std::string can be
// Base64_decode: decodes up to the first "=", the first character outside the
// alphabet, or the end of the text.
//   Room:    none (a new string)
//   Result            | When
//   the bytes         | always (never fails; "" when nothing decodes)
#if defined(__cplusplus)
VEMO_API std::string VEMO_CALL Base64_encode(const unsigned char* data, uint32_t count);
VEMO_API std::string VEMO_CALL Base64_decode(const std::string& text);
#endif

// ---- File helpers ---------------------------------------------------------
// Mode 1 is raw bytes; any other mode is hexadecimal text (reading) or the
// hex dump (writing): "%02x " per byte, eight extra spaces after the 8th byte
// of a line, a line feed after the 16th, none after a partial line. The
// hex-dump column is shared process-wide and continues across calls and
// files: hex-dump output must come from one thread at a time. The streams
// stay open and positioned after what was read or written.
//
// Get_file: reads up to count bytes. Text mode reads white-space separated
// hexadecimal numbers as "%x" does (optional sign and 0x) and keeps the low 8
// bits of each; the first word that is no number ends the read and stays in
// the stream.
//   Room:    buffer holds count bytes
//   Result  | Outputs                    | When
//   count   | buffer[0..count) written   | success
//   fewer   | that many bytes written    | the end of the input, or (text) a
//           |                            | word that is no number
//   0       | untouched, stream unmoved  | count <= 0
// Save_file: writes count bytes.
//   Room:    data holds count bytes
//   Result  | Outputs                    | When
//   count   | all written                | success
//   fewer   | the bytes counted written  | a write failed, or the stream's
//           |                            | error indicator came on (a failed
//           |                            | raw write never reports count);
//           |                            | buffered bytes meet the disk only
//           |                            | when the caller flushes or closes
//   0       | nothing written            | count <= 0
VEMO_API int32_t VEMO_CALL Get_file(FILE* file, int32_t mode, unsigned char* buffer, int32_t count);
VEMO_API int32_t VEMO_CALL Save_file(FILE* file, int32_t mode, const unsigned char* data, int32_t count);
// Change_file_format: converts what remains of input into output, then
// flushes output.
//   Result  | Outputs                    | When
//   n >= 0  | n bytes converted          | the input ended, or (text) its next
//           |                            | word is no number
//   -1      | bytes before it written    | a byte could not be written, or
//           |                            | the final flush failed
VEMO_API int32_t VEMO_CALL Change_file_format(FILE* input, int32_t input_mode, FILE* output, int32_t output_mode);
// Read_binfile: reads the start of a file into buffer.
//   Room:    *count on entry: the room in buffer
//   Result  | *count                     | When
//   0       | bytes read (<= the room)   | the file opened (an empty file or a
//           |                            | room <= 0 gives 0)
//   -1      | untouched                  | the file cannot be opened
VEMO_API int32_t VEMO_CALL Read_binfile(const char* path, unsigned char* buffer, int32_t* count);
// Write_binfile: creates or empties the file and writes count bytes (none
// for count <= 0).
//   Result  | When
//   0       | every byte reached the file and it closed
//   -1      | the file cannot be opened, a write falls short or closing fails
VEMO_API int32_t VEMO_CALL Write_binfile(const char* path, const unsigned char* data, int32_t count);
// Read_file ("r") and Read_file_bytes ("rb"): the whole file in new memory
// with a zero byte behind it; release it with free().
//   Result  | When
//   memory  | the file was read (in text mode on Windows the zero byte
//           | follows the characters that arrived)
//   null    | the file cannot be opened, its size cannot be taken or exceeds
//           | INT32_MAX, or memory runs out
VEMO_API char* VEMO_CALL Read_file(const char* path);
VEMO_API char* VEMO_CALL Read_file_bytes(const char* path);

// ---- RSA keys -------------------------------------------------------------
// Key handles are OpenSSL RSA objects. Those returned by Rsa_get_pub_key and
// Rsa_get_pri_key are the caller's and are released with RSA_free. OpenSSL 3
// deprecates RSA_free and has no replacement for releasing an RSA object, so
// the call draws a deprecation warning there; define
// OPENSSL_SUPPRESS_DEPRECATED (or OPENSSL_API_COMPAT=0x10101000L) before
// including <openssl/rsa.h> in the file that releases handles.
//
// Gen_rsa_keypair: bits <= 0 selects 2048; the public exponent is 65537. The
// private key (PKCS#1 PEM) goes to the first path, then the public key
// (PKCS#1 RSAPublicKey PEM) to the second, each exactly as OpenSSL wrote the
// text. On POSIX systems the private-key file is created readable and
// writable by its owner only (mode 0600); on Windows it gets the folder's
// default permissions, like any new file.
//   Result  | Outputs                    | When
//   0       | both files written in full | success
//   -1      | no file touched            | a null path; a size above 16384
//           |                            | bits (such keys take minutes and
//           |                            | OpenSSL's RSA operations refuse
//           |                            | them); a size OpenSSL refuses
//   -1      | the private-key file may   | an OpenSSL failure, or a file that
//           | be written                 | cannot be written
// Rsa_get_pub_key reads SubjectPublicKeyInfo ("PUBLIC KEY") or, failing that,
// PKCS#1 ("RSA PUBLIC KEY"); Rsa_get_pri_key reads PKCS#1 or unencrypted
// PKCS#8. Both read the text up to its first zero byte.
//   Result  | When
//   handle  | the text holds a key of their kind
//   null    | null text, text holding no RSA key of their kind, encrypted PEM
//           | (no pass phrase is asked for)
VEMO_API int32_t VEMO_CALL Gen_rsa_keypair(int32_t bits, const char* private_key_path, const char* public_key_path);
VEMO_API void* VEMO_CALL Rsa_get_pub_key(const char* pem);
VEMO_API void* VEMO_CALL Rsa_get_pri_key(const char* pem);

// ---- RSA operations, MD5, random bytes ------------------------------------
// PEM key text arrives as a byte string and counts up to its first zero
// byte; keys are loaded with the loaders above on every call. k below is
// the key size in bytes (256 for 2048 bits). The pointers the tables do not
// name as checked must be valid for the room given.
//
// Rsa_sign: RSASSA-PKCS1-v1_5 with SHA-256.
//   Room:    signature holds k bytes
//   Result  | *signature_length          | When
//   0       | k (k bytes written)        | success
//   -1      | untouched, nothing written | empty key text, null data or
//           |                            | signature pointer, text that loads
//           |                            | no private key, an OpenSSL failure
// Rsa_verify: RSASSA-PKCS1-v1_5 with SHA-256 over data.
//   Result  | When
//   0       | the signature (of exactly k bytes) matches
//   -1      | a mismatch, and every failure Rsa_sign has
// Rsa_encrypt: RSAES-PKCS1-v1_5 of at most k - 11 bytes.
//   Room:    output holds k bytes
//   Result  | *output_length             | When
//   0       | k                          | success
//   -1      | untouched                  | empty key text
//   -2      | untouched                  | text that loads no public key
//   -1      | -1                         | encryption fails (more than k - 11
//           |                            | bytes, a negative count)
// Rsa_decrypt: RSAES-PKCS1-v1_5 of one block of exactly k bytes. Only the
// plaintext is written (at most k - 11 bytes), on success only. A bad
// padding is reported as -1 on every OpenSSL version (3.2 and later would
// answer it with a random-looking plaintext; the library asks them not to).
//   Room:    output holds k - 11 bytes (k always suffices)
//   Result  | *output_length             | When
//   0       | the plaintext length       | success
//   -3      | untouched                  | empty key text
//   -2      | untouched                  | text that loads no private key
//   -1      | -1                         | a wrong key or a damaged ciphertext
//   -1      | untouched                  | no memory for the scratch block
// Rsa_pri_encrypt (PKCS#1 v1.5 block type 1, at most k - 11 bytes) and
// Rsa_pub_decrypt (input of exactly k bytes) take a key handle that stays
// the caller's. They zero the first k output bytes first, so the bytes behind
// restored data are 0.
//   Room:    output holds k bytes
//   Result  | *output_length             | When
//   0       | k, or for Rsa_pub_decrypt  | success
//           | the restored data length   |
//   -1      | untouched, nothing written | a null handle
//   -1      | -1 (output zeroed)         | the RSA operation fails (too much
//           |                            | input, a negative count, a wrong key)
// Md5_sign: the MD5 digest.
//   Room:    digest holds 16 bytes
//   Result  | *digest_length             | When
//   0       | 16                         | success (count 0 included)
//   -1      | untouched, nothing written | a null data pointer (even for
//           |                            | count 0) or a null digest pointer
// Gen_rand_key: count bytes from OpenSSL's generator.
//   Room:    buffer holds count bytes
//   Result  | When
//   0       | the buffer was filled (nothing for count 0)
//   -1      | the generator failed, or a negative count (nothing written)
// Gen_Digest: not implemented by design.
//   Result  | When
//   -1      | always; nothing is touched
#if defined(__cplusplus)
VEMO_API int32_t VEMO_CALL Rsa_sign(const std::string& private_key_pem, const unsigned char* data, uint32_t count,
                                    unsigned char* signature, uint32_t* signature_length);
VEMO_API int32_t VEMO_CALL Rsa_verify(const std::string& public_key_pem, const unsigned char* signature,
                                      uint32_t signature_length, const unsigned char* data, uint32_t count);
VEMO_API int32_t VEMO_CALL Rsa_encrypt(const std::string& public_key_pem, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Rsa_decrypt(const std::string& private_key_pem, const unsigned char* input,
                                       unsigned char* output, int32_t* output_length);
#endif
VEMO_API int32_t VEMO_CALL Rsa_pri_encrypt(void* key, const unsigned char* input, int32_t count, unsigned char* output,
                                           int32_t* output_length);
VEMO_API int32_t VEMO_CALL Rsa_pub_decrypt(void* key, const unsigned char* input, unsigned char* output,
                                           int32_t* output_length);
VEMO_API int32_t VEMO_CALL Md5_sign(const unsigned char* data, uint32_t count, unsigned char* digest,
                                    int32_t* digest_length);
VEMO_API int32_t VEMO_CALL Gen_rand_key(unsigned char* buffer, int32_t count);
VEMO_API int32_t VEMO_CALL Gen_Digest(const unsigned char* data, uint32_t count, unsigned char* digest,
                                      int32_t* digest_length);

// ---- AES-256 and DES, PKCS#7 padding always on -----------------------------
// Whole buffers in ECB or CBC mode; block is 16 bytes for AES, 8 for DES. DES
// keys are used as given; parity bits are not checked. A null AES CBC iv
// means sixteen zero bytes; the DES CBC members use an all-zero IV.
//   Room:    output holds count + block bytes (for decryption too: the update
//            step may write that much)
//   Result  | *output_length             | When
//   0       | (count / block + 1) * block| encryption succeeded
//   0       | the plaintext length       | decryption succeeded
//   -1      | untouched, nothing written | a null key (every member); for the
//           |                            | DES members a null input or output;
//           |                            | a negative count; an encryption
//           |                            | whose padded length would pass
//           |                            | INT32_MAX; single DES unavailable
//           |                            | (OpenSSL 3 without its legacy
//           |                            | provider module)
//   -1      | the bytes the update step  | decryption of empty input, of a
//           | wrote                      | length that is no multiple of the
//           |                            | block, or of a ciphertext whose
//           |                            | padding does not check out (a wrong
//           |                            | key, altered data); the bytes behind
//           |                            | them, up to count, are no part of
//           |                            | the result (with OpenSSL 1.1.1 the
//           |                            | held-back last block is left there)
VEMO_API int32_t VEMO_CALL Aes_encrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Aes_decrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Aes_encryptCBC(const unsigned char* input, int32_t count, const unsigned char* key,
                                          const unsigned char* iv, unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Aes_decryptCBC(const unsigned char* input, int32_t count, const unsigned char* key,
                                          const unsigned char* iv, unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Des_encrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Des_decrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Des_encryptCBC(const unsigned char* key, const unsigned char* input, int32_t count,
                                          unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Des_decryptCBC(const unsigned char* key, const unsigned char* input, int32_t count,
                                          unsigned char* output, int32_t* output_length);

// ---- SM2 ------------------------------------------------------------------
// Keys as bytes: public 0x04 || X || Y (65 bytes), private d (32 bytes,
// big-endian). SM2_gen_keypair hands them out as Base64 text (88 and 44
// characters). Ciphertext is C1 || C2 || C3, 97 bytes longer than the message.
// Each failing step has its own code, named in namespace vemo::sm2 below this
// block with its meaning; the first failure ends a call, and every output
// (strings, buffers, out-lengths) is written on success only. Encryption and
// decryption take a few KiB of scratch whatever the message's size (the key
// stream and C3 are computed as the message streams through), and a size
// they refuse is refused before anything is read or allocated. Byte 0 of a
// public key or of C1 is never examined; a point is accepted only when both
// coordinates are below the field prime p and it lies on the curve.
//
// SM2_gen_keypair: d is drawn uniformly from [1, n-2] (every key made here
// can sign).
//   Room:    none (the two strings are replaced)
//   Result             | Outputs                 | When
//   keypair::kOk       | both strings replaced   | success
//   keypair::k...      | both untouched          | the failures listed there
#if defined(__cplusplus)
VEMO_API int32_t VEMO_CALL SM2_gen_keypair(std::string& public_key_text, std::string& private_key_text);
#endif
// SM2_encrypt: public_key holds the 65-byte key (a longer string is read for
// its first 65 bytes). C1 = k*G, C2 = M xor KDF(0x04 || x2 || y2),
// C3 = SM3(x2 || M || y2) for (x2, y2) = k*PB.
//   Room:    *output_length on entry: the room in output, at least count + 97
//   Result             | *output_length          | When
//   encrypt::kOk       | count + 97              | success
//   encrypt::k...      | untouched, nothing written | the failures listed there
#if defined(__cplusplus)
VEMO_API int32_t VEMO_CALL SM2_encrypt(const std::string& public_key, const unsigned char* message, int32_t count,
                                       unsigned char* output, uint32_t* output_length);
#endif
// SM2_decrypt: private_key holds the 32-byte key d (a longer string is read
// for its first 32 bytes; d >= n works as d mod n).
//   Room:    *output_length on entry: the room in output, at least count - 97
//   Result             | *output_length          | When
//   decrypt::kOk       | count - 97              | success
//   decrypt::k...      | untouched, nothing written | the failures listed there
//                      |                         | (kBadLengths is +1)
#if defined(__cplusplus)
VEMO_API int32_t VEMO_CALL SM2_decrypt(const std::string& private_key, const unsigned char* ciphertext, int32_t count,
                                       unsigned char* output, uint32_t* output_length);
#endif
// SM2_sign and SM2_verify: signature r || s, 32 bytes each, over
// e = SM3(Z || M) with the user hash Z = SM3(0x00 0x08 || a || b || xG || yG ||
// xA || yA) (no user identity), so they interoperate only with peers that
// compute Z the same way. Keys are raw: public 65 bytes, private 32 bytes.
// SM2_sign hashes the public key's bytes as given and does not examine them.
//   Room:    signature holds 64 bytes (SM2_sign)
//   Result             | Outputs                 | When
//   sign::kOk          | signature written       | success
//   sign::k...         | untouched               | the failures listed there
//                      |                         | (kBadArgument is +100)
//   verify::kOk        | -                       | the signature is valid; every
//                      |                         | other result means it is not
VEMO_API int32_t VEMO_CALL SM2_sign(const unsigned char* message, int32_t count, const unsigned char* public_key,
                                    const unsigned char* private_key, unsigned char* signature);
VEMO_API int32_t VEMO_CALL SM2_verify(const unsigned char* message, int32_t count, const unsigned char* public_key,
                                      const unsigned char* signature);

// ---- SM3 ------------------------------------------------------------------
//   Room:    *digest_length on entry: the room in digest, at least 32
//   Result  | *digest_length             | When
//   0       | 32 (32 bytes written)      | success
//   -1      | untouched, nothing written | a null pointer, a count of 0, or
//           |                            | less room than 32
VEMO_API int32_t VEMO_CALL SM3(const unsigned char* data, uint32_t count, unsigned char* digest,
                               uint32_t* digest_length);

// ---- SM4: one 16-byte block under a 16-byte key ----------------------------
// The output may alias the input or the key.
//   Room:    output holds 16 bytes
//   Result  | Outputs                    | When
//   0       | the block written          | always
VEMO_API int32_t VEMO_CALL SM4_encrypt(const unsigned char* key, const unsigned char* input, unsigned char* output);
VEMO_API int32_t VEMO_CALL SM4_decrypt(const unsigned char* key, const unsigned char* input, unsigned char* output);

#if defined(__cplusplus)
}  // extern "C"
#  if defined(__clang__)
#    pragma clang diagnostic pop
#  endif

// ---- SM2 result codes --------------------------------------------------------
// Each step of an SM2 call has its own code, numbered downwards in the order
// the steps run. Since the curve arithmetic and SM3 are the library's own, the
// codes that reported a failing OpenSSL object, conversion or digest can no
// longer happen; they are listed once, after the last function's codes.
namespace vemo::sm2 {

namespace keypair {
enum : int32_t {
  kOk = 0,
  kRandomFailed = -6,  // the random generator failed
};
}  // namespace keypair

namespace encrypt {
enum : int32_t {
  kOk = 0,
  kNoRoom = -3,         // room < count + 97 (as 32-bit unsigned numbers)
  kNoScratch = -4,      // count <= 0, or no memory for a copy of a message that shares bytes with the output
  kBadPublicKey = -14,  // not a point on the curve, a coordinate >= p, or fewer than 65 bytes
  kRandomFailed = -18,  // the random generator failed
  kKdfFailed = -22,     // count > 2^30
};
}  // namespace encrypt

namespace decrypt {
enum : int32_t {
  kOk = 0,
  kBadLengths = 1,          // count < 97, or room < count - 97 (a positive code)
  kBadPrivateKey = -5,      // private_key is shorter than 32 bytes
  kC1NotAPoint = -7,        // C1 is not a point on the curve, or a coordinate >= p
  kSharedAtInfinity = -13,  // d*C1 is the point at infinity (d = 0 mod n)
  kNoScratch = -15,         // count == 97 (no message), or no memory for a copy of a ciphertext that shares bytes
                            // with the output
  kKdfFailed = -16,         // count - 97 > 2^30
  kRejected = -17,          // wrong key, damaged or foreign ciphertext (C3 mismatch), all-zero key stream
};
}  // namespace decrypt

namespace sign {
enum : int32_t {
  kOk = 0,
  kBadArgument = 100,    // a null pointer, or count <= 0
  kRandomFailed = -16,   // the random generator failed
  kBadPrivateKey = -22,  // d = n - 1 (1 + d has no inverse) or d = 0 mod n: the key cannot sign
};
}  // namespace sign

namespace verify {
enum : int32_t {
  kOk = 0,               // the signature is valid
  kBadArgument = 100,    // a null pointer, or count <= 0
  kBadR = -20,           // r = 0 or r >= n
  kBadS = -21,           // s = 0 or s >= n
  kTZero = -23,          // (r + s) mod n = 0
  kBadPublicKey = -25,   // not a point on the curve, or a coordinate >= p
  kSumAtInfinity = -28,  // s*G + t*PA is the point at infinity
  kMismatch = -30,       // the signature does not belong to this message and key
};
}  // namespace verify

// Codes that can no longer occur (they reported OpenSSL objects, conversions
// and digests that the library's own curve arithmetic and SM3 replaced),
// none of them is returned:
//   SM2_gen_keypair -1 no big-number context, -2 no big numbers, -3 no curve
//                   group, -4 no group order, -5 no point, -7 d*G failed, -8 no
//                   affine coordinates, -9/-10/-11 d, X or Y not exactly 32
//                   bytes.
//   SM2_encrypt     -5 no big-number context, -6 no big numbers, -7 no curve
//                   group, -8 no point, -9 no digest context, -10 X or Y did not
//                   convert, -11 no group order, -12 no cofactor, -13 no
//                   generator, -15 h*PB failed, -16 h*PB at infinity, -17 SM3
//                   unavailable, -19 k*G or k*PB failed, -20 no coordinates of
//                   k*PB, -21 x2 or y2 not 32 bytes, -23 no coordinates of C1,
//                   -24 x1 or y1 not 32 bytes, -25 computing C3 failed.
//   SM2_decrypt     -1 no big-number context, -2 no big numbers, -3 no curve
//                   group, -4 no point or digest context, -6 x1 or y1 did not
//                   convert, -8 C1 not on the curve (now -7), -9 no cofactor,
//                   -10 h*C1 failed, -11 h*C1 at infinity, -12 d*C1 failed, -14
//                   x2 or y2 not 32 bytes.
//   SM2_sign        -3 no digest context, -4 digest failed, -7 no big-number
//                   context, -8 no big numbers, -9 no curve group, -10 no point,
//                   -11 setting one failed, -12 the private key did not convert,
//                   -13 e did not convert, -14 no group order, -15 no generator,
//                   -17 k*G failed, -18 no coordinates of k*G, -19 e + x1
//                   failed, -20 r + k failed, -21 1 + d failed, -23 r*d failed,
//                   -24 k - r*d failed, -25 computing s failed, -26/-27 r or s
//                   not 32 bytes.
//   SM2_verify      -3 no digest context, -4 digest failed, -7 no big-number
//                   context, -8 no big numbers, -9 no curve group, -10/-11 no
//                   point, -13..-17 e, r, s, xA or yA did not convert, -18 no
//                   group order, -19 no generator, -22 r + s failed, -26 s*G +
//                   t*PA failed, -29 e + x1 failed.

}  // namespace vemo::sm2
#endif  // __cplusplus

// ---- Key container --------------------------------------------------------
#pragma pack(push, 1)
// The 390-byte information block of a key container. The library reads only
// the two lengths; every other byte is the application's and is kept as it
// stands in the container. In the container file the lengths are
// little-endian; in this record (GetX509Info) they are int32_t values in the
// host's byte order.
typedef struct ST_X509 {
  unsigned char head[126];
  int32_t public_key_length;   // offset 126
  int32_t private_key_length;  // offset 130
  unsigned char tail[256];
} ST_X509;
#pragma pack(pop)
#if defined(__cplusplus)
static_assert(sizeof(ST_X509) == 390, "ST_X509 is 390 bytes");
static_assert(offsetof(ST_X509, public_key_length) == 126, "public key length at 126");
static_assert(offsetof(ST_X509, private_key_length) == 130, "private key length at 130");

// Loads a key container: DES-decrypted under the library's container key
// (the build setting VEMO_CONTAINER_KEY), signature checked with the public
// key it carries, then the private key.
// One object is for one thread at a time; copies share key handles through
// OpenSSL's reference counts, and each object releases only its own. An
// assignment that throws (memory runs out copying the texts) leaves the
// object as it was.
class VEMO_API CX509 {
 public:
  CX509();
  CX509(const CX509& other);
  CX509& operator=(const CX509& other);
  ~CX509();

  // InitX509Info: null selects private.key in the current directory.
  //   Result  | The object afterwards         | When
  //   0       | the file's block, both texts  | loaded and verified (a private
  //           | and both handles              | text that does not load, or is
  //           |                               | empty, is no failure: GetPriKey
  //           |                               | then returns null)
  //   -1      | unchanged                     | a path longer than 259
  //           |                               | characters, a file that cannot
  //           |                               | be read or decrypted, lengths
  //           |                               | that do not fit
  //   -1      | the file's block and public   | the public key does not load
  //           | text, a null public handle    |
  //   -1      | the file's block, public text | the signature does not check
  //           | and public handle             | out
  // The private text and handle change only on success.
  int32_t InitX509Info(const char* path);
  // Drops both handles and zeroes the block; the two texts stay.
  void ReleaseX509();
  ST_X509& GetX509Info();
  // Handles stay the object's: do not free them. Null when there is none.
  void* GetPubKey();
  void* GetPriKey();
  // Copies of the texts ("" when there is none).
  std::string GetPubKeyStr();
  std::string GetPriKeyStr();

 private:
  std::string public_key_pem_;
  std::string private_key_pem_;
  void* private_key_;
  void* public_key_;
  ST_X509 info_;
};
#endif  // __cplusplus

// ===========================================================================
// The C interface
// ===========================================================================
// The functions below take and give only C types. They are the interface for
// C programs and for other languages (through their foreign-function
// interfaces, and on Windows from any compiler): through them every
// operation of the exports above is reachable, the nine that take or return
// std::string and the key container included. The std::string functions and
// CX509 stay for the C++ callers that already use them.
//
// Conventions shared by every vemo_ function:
//  * Sizes are size_t. An output goes to a caller buffer given as
//    (buffer, room, &length). When the buffer is null or its room is too
//    small, nothing is written, the result is VEMO_ROOM_TOO_SMALL and
//    *length receives the room needed: the exact size, unless the entry
//    names it an upper bound. A null buffer is thus a size query.
//  * Text outputs end with a NUL byte. The room needed counts the NUL; the
//    length reported on success does not.
//  * On success the outputs and *length are written; on every failure other
//    than VEMO_ROOM_TOO_SMALL nothing is written, *length included.
//  * Every other result is the code the matching export returns for the same
//    failure (each entry lists them), apart from the interface's own codes:
//      VEMO_ROOM_TOO_SMALL  the buffer is null or its room too small (it
//                           replaces the room codes of SM2_encrypt, -3, and
//                           SM2_decrypt, +1 for the room)
//      VEMO_BAD_ARGUMENT    a null pointer that the matching export takes on
//                           trust (its contract); checked before anything
//                           else
//      VEMO_NO_MEMORY       memory ran out, or a result would be larger than
//                           memory can hold (where the export throws)
//    These three are distinct from every code the exports return.
//  * No vemo_ function throws or keeps a pointer to a caller buffer beyond
//    the call; handles (vemo_container) are the caller's until freed with
//    their own function, and each is for one thread at a time.
//  * vemo_result_text gives an English sentence for any result of any export
//    or vemo_ function.
#define VEMO_ROOM_TOO_SMALL (-1000)
#define VEMO_BAD_ARGUMENT (-1001)
#define VEMO_NO_MEMORY (-1002)

#if defined(__cplusplus)
extern "C" {
#endif

// ---- C interface: library version and result texts -------------------------
// vemo_version: the library's version, e.g. "1.0.0" (static text).
// vemo_result_text: a static English sentence for the result code of the
// export or vemo_ function named (its exported name, e.g. "SM2_decrypt",
// "vemo_sm2_decrypt", "InitX509Info"); a general sentence for a null or
// unknown name or a code the function does not return. Never null.
VEMO_API const char* VEMO_CALL vemo_version(void);
VEMO_API const char* VEMO_CALL vemo_result_text(const char* function_name, int32_t code);

// ---- C interface: Base64 ----------------------------------------------------
// vemo_base64_encode: the text Base64_encode gives, NUL-terminated. data may
// be null when count is 0.
//   Room:    4 * ceil(count / 3) + 1 bytes
//   Result              | *text_length              | When
//   0                   | 4 * ceil(count / 3)       | success
//   VEMO_ROOM_TOO_SMALL | the room needed           | text null or room short
//   VEMO_BAD_ARGUMENT   | untouched                 | data null with count > 0,
//                       |                           | text_length null
//   VEMO_NO_MEMORY      | untouched                 | the text would not fit
//                       |                           | in memory (count near
//                       |                           | SIZE_MAX)
// vemo_base64_decode: the bytes Base64_decode gives for text[0..text_length)
// (as lenient: it decodes up to the first "=", the first character outside
// the alphabet, or the end; it never rejects the text). text may be null
// when text_length is 0.
//   Room:    the decoded size, exact (found before anything is written)
//   Result              | *data_length              | When
//   0                   | the decoded size          | success (0 included)
//   VEMO_ROOM_TOO_SMALL | the room needed           | data null (with a
//                       |                           | result of 1 byte or more)
//                       |                           | or room short
//   VEMO_BAD_ARGUMENT   | untouched                 | text null with
//                       |                           | text_length > 0,
//                       |                           | data_length null
VEMO_API int32_t VEMO_CALL vemo_base64_encode(const unsigned char* data, size_t count, char* text, size_t room,
                                              size_t* text_length);
VEMO_API int32_t VEMO_CALL vemo_base64_decode(const char* text, size_t text_length, unsigned char* data, size_t room,
                                              size_t* data_length);

// ---- C interface: RSA with PEM key text ------------------------------------
// The key text is pem[0..pem_length), read up to its first zero byte (as the
// exports read a std::string); null pem or a text that is empty there is the
// exports' "empty key text". k is the key size in bytes. Each function has
// the behaviour, bytes and codes of its export (see Rsa_sign .. Rsa_decrypt).
// vemo_rsa_sign: RSASSA-PKCS1-v1_5 with SHA-256 over data[0..count).
//   Room:    k bytes
//   Result              | *signature_length         | When
//   0                   | k                         | success
//   VEMO_ROOM_TOO_SMALL | k                         | signature null or room
//                       |                           | short (the key loaded)
//   -1                  | untouched                 | empty key text, null
//                       |                           | data, text that loads
//                       |                           | no private key, an
//                       |                           | OpenSSL failure
//   VEMO_BAD_ARGUMENT   | untouched                 | signature_length null
// vemo_rsa_verify: 0 when signature[0..signature_length) is the signature of
// data[0..count) under the public key; -1 otherwise and for every failure
// Rsa_verify has.
// vemo_rsa_encrypt: RSAES-PKCS1-v1_5 of count <= k - 11 bytes.
//   Room:    k bytes
//   Result              | *output_length            | When
//   0                   | k                         | success
//   VEMO_ROOM_TOO_SMALL | k                         | output null or room short
//   -1                  | untouched                 | empty key text; count
//                       |                           | above k - 11 (checked
//                       |                           | before the room)
//   -2                  | untouched                 | text that loads no
//                       |                           | public key
//   VEMO_BAD_ARGUMENT   | untouched                 | input null with
//                       |                           | count > 0, output_length
//                       |                           | null
// vemo_rsa_decrypt: RSAES-PKCS1-v1_5 of one block; count must be k.
//   Room:    the plaintext length, exact (known after the decryption, which
//            runs first; k - 11 always suffices)
//   Result              | *output_length            | When
//   0                   | the plaintext length      | success
//   VEMO_ROOM_TOO_SMALL | the plaintext length      | output null or room short
//   -3                  | untouched                 | empty key text
//   -2                  | untouched                 | text that loads no
//                       |                           | private key
//   -1                  | untouched                 | count is not k, a wrong
//                       |                           | key or a damaged
//                       |                           | ciphertext, no memory
//                       |                           | for the scratch
//   VEMO_BAD_ARGUMENT   | untouched                 | input or output_length
//                       |                           | null
VEMO_API int32_t VEMO_CALL vemo_rsa_sign(const char* pem, size_t pem_length, const unsigned char* data, size_t count,
                                         unsigned char* signature, size_t room, size_t* signature_length);
VEMO_API int32_t VEMO_CALL vemo_rsa_verify(const char* pem, size_t pem_length, const unsigned char* signature,
                                           size_t signature_length, const unsigned char* data, size_t count);
VEMO_API int32_t VEMO_CALL vemo_rsa_encrypt(const char* pem, size_t pem_length, const unsigned char* input,
                                            size_t count, unsigned char* output, size_t room, size_t* output_length);
VEMO_API int32_t VEMO_CALL vemo_rsa_decrypt(const char* pem, size_t pem_length, const unsigned char* input,
                                            size_t count, unsigned char* output, size_t room, size_t* output_length);

// ---- C interface: SM2 key pairs and encryption ------------------------------
// vemo_sm2_gen_keypair: a new key pair as the key texts of SM2_gen_keypair,
// NUL-terminated: the public key in 88 characters, the private key in 44.
//   Room:    public_room >= 89, private_room >= 45
//   Result              | Outputs                   | When
//   0                   | both texts written        | success
//   VEMO_ROOM_TOO_SMALL | both untouched            | a text null or its room
//                       |                           | short
//   -6                  | both untouched            | the random generator
//                       |                           | failed
// vemo_sm2_encrypt: C1 || C2 || C3 as SM2_encrypt makes it, from the 65-byte
// public key 0x04 || X || Y (byte 0 not examined).
//   Room:    count + 97 bytes
//   Result              | *output_length            | When
//   0                   | count + 97                | success
//   VEMO_ROOM_TOO_SMALL | count + 97                | output null or room short
//   -14                 | untouched                 | public_key null, not a
//                       |                           | point on the curve
//   -4                  | untouched                 | count 0; no memory for
//                       |                           | a copy of a message that
//                       |                           | shares the output's bytes
//   -18                 | untouched                 | the random generator
//                       |                           | failed
//   -22                 | untouched                 | count above 2^30
//   VEMO_BAD_ARGUMENT   | untouched                 | message null with
//                       |                           | count > 0, output_length
//                       |                           | null
// vemo_sm2_decrypt: the message of C1 || C2 || C3 under the 32-byte private
// key d (read modulo n), as SM2_decrypt recovers it.
//   Room:    count - 97 bytes
//   Result              | *output_length            | When
//   0                   | count - 97                | success
//   1                   | untouched                 | count below 97
//   VEMO_ROOM_TOO_SMALL | count - 97                | output null (with a
//                       |                           | message of 1 byte or
//                       |                           | more) or room short
//   -5                  | untouched                 | private_key null
//   -7                  | untouched                 | C1 not a point on the
//                       |                           | curve (ciphertext null
//                       |                           | is VEMO_BAD_ARGUMENT)
//   -13                 | untouched                 | d = 0 mod n
//   -15                 | untouched                 | count 97 (no message);
//                       |                           | no memory for a copy of
//                       |                           | a ciphertext that shares
//                       |                           | the output's bytes
//   -16                 | untouched                 | count - 97 above 2^30
//   -17                 | untouched                 | rejected: a wrong key,
//                       |                           | damaged or foreign
//                       |                           | ciphertext
//   VEMO_BAD_ARGUMENT   | untouched                 | ciphertext or
//                       |                           | output_length null
VEMO_API int32_t VEMO_CALL vemo_sm2_gen_keypair(char* public_text, size_t public_room, char* private_text,
                                                size_t private_room);
VEMO_API int32_t VEMO_CALL vemo_sm2_encrypt(const unsigned char* public_key, const unsigned char* message, size_t count,
                                            unsigned char* output, size_t room, size_t* output_length);
VEMO_API int32_t VEMO_CALL vemo_sm2_decrypt(const unsigned char* private_key, const unsigned char* ciphertext,
                                            size_t count, unsigned char* output, size_t room, size_t* output_length);

// ---- C interface: key container ----------------------------------------------
// A loaded container as an opaque handle, with what a loaded CX509 serves.
// vemo_container_open: loads the container at path (null: private.key in the
// current directory) as CX509::InitX509Info does.
//   Result              | *container                | When
//   0                   | a new handle              | loaded and verified
//   -1                  | null                      | every failure of
//                       |                           | InitX509Info
//   VEMO_NO_MEMORY      | null                      | memory ran out
//   VEMO_BAD_ARGUMENT   | untouched                 | container null
// vemo_container_info: copies the 390-byte information block (the lengths in
// the host's byte order, as GetX509Info); 0, or VEMO_BAD_ARGUMENT for a null
// pointer.
// vemo_container_public_pem, vemo_container_private_pem: the PEM texts,
// NUL-terminated (the private text may be empty).
//   Room:    the text's length + 1
//   Result              | *length                   | When
//   0                   | the text's length         | success
//   VEMO_ROOM_TOO_SMALL | the room needed           | text null or room short
//   VEMO_BAD_ARGUMENT   | untouched                 | container or length null
// vemo_container_public_key, vemo_container_private_key: the RSA handles for
// Rsa_pri_encrypt and Rsa_pub_decrypt, owned by the container (do not free
// them; they go with it); null for none or a null container.
// vemo_container_close: releases the handle, its keys and texts (the private
// text wiped); null is a no-op.
typedef struct vemo_container vemo_container;
VEMO_API int32_t VEMO_CALL vemo_container_open(const char* path, vemo_container** container);
VEMO_API int32_t VEMO_CALL vemo_container_info(const vemo_container* container, ST_X509* info);
VEMO_API int32_t VEMO_CALL vemo_container_public_pem(const vemo_container* container, char* text, size_t room,
                                                     size_t* length);
VEMO_API int32_t VEMO_CALL vemo_container_private_pem(const vemo_container* container, char* text, size_t room,
                                                      size_t* length);
VEMO_API void* VEMO_CALL vemo_container_public_key(const vemo_container* container);
VEMO_API void* VEMO_CALL vemo_container_private_key(const vemo_container* container);
VEMO_API void VEMO_CALL vemo_container_close(vemo_container* container);

// ---- C interface: SM3 and MD5 digests of data of any size --------------------
// A digest context takes the message in pieces of any size (none, or empty
// ones, included: the empty message has its digest). _final writes the
// digest (SM3: 32 bytes, the bytes SM3 gives; MD5: 16 bytes, those of
// Md5_sign) and starts a new message in the same context; a refused _final
// changes nothing.
//   vemo_sm3_new, vemo_md5_new: a new context; null when memory runs out.
//   _update: 0, or VEMO_BAD_ARGUMENT (context null, data null with
//            count > 0).
//   _final:
//   Room:    32 bytes (SM3), 16 bytes (MD5)
//   Result              | *length                   | When
//   0                   | 32 or 16                  | success
//   VEMO_ROOM_TOO_SMALL | 32 or 16                  | digest null or room short
//   VEMO_BAD_ARGUMENT   | untouched                 | context or length null
//   _free: releases the context (its state wiped); null is a no-op.
typedef struct vemo_sm3 vemo_sm3;
typedef struct vemo_md5 vemo_md5;
VEMO_API vemo_sm3* VEMO_CALL vemo_sm3_new(void);
VEMO_API int32_t VEMO_CALL vemo_sm3_update(vemo_sm3* context, const unsigned char* data, size_t count);
VEMO_API int32_t VEMO_CALL vemo_sm3_final(vemo_sm3* context, unsigned char* digest, size_t room, size_t* length);
VEMO_API void VEMO_CALL vemo_sm3_free(vemo_sm3* context);
VEMO_API vemo_md5* VEMO_CALL vemo_md5_new(void);
VEMO_API int32_t VEMO_CALL vemo_md5_update(vemo_md5* context, const unsigned char* data, size_t count);
VEMO_API int32_t VEMO_CALL vemo_md5_final(vemo_md5* context, unsigned char* digest, size_t room, size_t* length);
VEMO_API void VEMO_CALL vemo_md5_free(vemo_md5* context);

// ---- C interface: cipher contexts ------------------------------------------------
// SM4 (16-byte key, 16-byte blocks), AES-256 (32-byte key, 16-byte blocks)
// and DES (8-byte key, used as given, 8-byte blocks) in ECB or CBC mode with
// PKCS#7 padding, over data of any size given in pieces of any size. The
// bytes are those of the one-shot functions for the whole data: Aes_encrypt,
// Aes_encryptCBC, Des_encrypt, Des_encryptCBC and their decryptions, and for
// SM4 the blocks of SM4_encrypt (ECB, or CBC chained from the IV). The key
// schedule is made once, in vemo_cipher_new, and wiped by vemo_cipher_free.
// vemo_cipher_new(algorithm, mode, encrypt, key, iv): algorithm VEMO_SM4,
// VEMO_AES256 or VEMO_DES; mode VEMO_ECB or VEMO_CBC (VEMO_CTR and VEMO_GCM:
// see "CTR and GCM" below); encrypt VEMO_ENCRYPT
// or VEMO_DECRYPT; iv (one block) is read in CBC mode only, and null there
// means a block of zeros (as Aes_encryptCBC; the DES CBC exports always start
// from zeros). Null for an unknown algorithm, mode or direction, a null key,
// no memory, or a cipher this OpenSSL cannot provide (single DES on OpenSSL 3
// without its legacy provider).
// vemo_cipher_update: takes count bytes of input and writes every whole
// block it can; decryption keeps the last whole block back for _final. in
// and out must not overlap.
//   Room:    exact: the whole blocks of (bytes held + count), less the
//            block kept back when decrypting
//   Result              | *written                  | When
//   0                   | bytes written             | success (0 included)
//   VEMO_ROOM_TOO_SMALL | the room needed           | out null (with bytes
//                       |                           | to write) or room short;
//                       |                           | the input is not taken
//   VEMO_BAD_ARGUMENT   | untouched                 | context or written null,
//                       |                           | in null with count > 0,
//                       |                           | a finished context
// vemo_cipher_final: encryption writes the last block with its padding;
// decryption checks the padding of the block kept back and writes its
// plaintext. The context is finished afterwards (success or -1).
//   Room:    encryption: one block; decryption: the last plaintext bytes,
//            exact (0 to block - 1; found before anything is written)
//   Result              | *written                  | When
//   0                   | bytes written             | success
//   VEMO_ROOM_TOO_SMALL | the room needed           | out null or room short
//                       |                           | (the context goes on)
//   -1                  | untouched                 | decryption of no input,
//                       |                           | of a length that is no
//                       |                           | multiple of the block,
//                       |                           | or of bad padding (a
//                       |                           | wrong key, altered data)
//   VEMO_BAD_ARGUMENT   | untouched                 | context or written null,
//                       |                           | a finished context
// vemo_cipher_free: wipes and releases the context; null is a no-op.
#define VEMO_SM4 1
#define VEMO_AES256 2
#define VEMO_DES 3
#define VEMO_ECB 1
#define VEMO_CBC 2
#define VEMO_CTR 3
#define VEMO_GCM 4
#define VEMO_DECRYPT 0
#define VEMO_ENCRYPT 1
typedef struct vemo_cipher vemo_cipher;
VEMO_API vemo_cipher* VEMO_CALL vemo_cipher_new(int algorithm, int mode, int encrypt, const unsigned char* key,
                                                const unsigned char* iv);
VEMO_API int32_t VEMO_CALL vemo_cipher_update(vemo_cipher* context, const unsigned char* in, size_t count,
                                              unsigned char* out, size_t room, size_t* written);
VEMO_API int32_t VEMO_CALL vemo_cipher_final(vemo_cipher* context, unsigned char* out, size_t room, size_t* written);
VEMO_API void VEMO_CALL vemo_cipher_free(vemo_cipher* context);

// ---- C interface: SM2 in the standard's forms ------------------------------
// SM2 as GB/T 32918 and GM/T 0009 write it, for peers that speak the
// standard (OpenSSL 3's SM2, the SM toolkits, most other libraries), next to
// the library's own variant above (SM2_encrypt .. SM2_verify), which does
// not change and which only peers of this library read:
//   encryption: key stream KDF(x2 || y2), C3 = SM3(x2 || M || y2), the
//     ciphertext in one of three forms (VEMO_SM2_CIPHER_*): the DER SEQUENCE
//     { x INTEGER, y INTEGER, hash OCTET STRING, ciphertext OCTET STRING }
//     (what OpenSSL writes), C1 || C3 || C2 (the 2016 standard's order) or
//     C1 || C2 || C3 (the 2010 order);
//   signatures: e = SM3(Z || M), Z = SM3(ENTL || ID || a || b || xG || yG ||
//     xA || yA) with the signer's identity ID (VEMO_SM2_DEFAULT_ID when a
//     peer names none), the signature as r || s (64 bytes) or the DER
//     SEQUENCE { r INTEGER, s INTEGER } (VEMO_SM2_SIG_*);
//   keys: public keys as 04 || X || Y (65 bytes) or compressed 02/03 || X
//     (33 bytes), private keys as the 32-byte scalar d; vemo_sm2_key_read
//     and vemo_sm2_key_write convert those to and from the key files.
// DER is read strictly: shortest lengths, minimal INTEGERs, no bytes after
// the structure. Points are refused when a coordinate is not below p or the
// point is not on the curve. Messages are 1 byte to 1 GiB; identities at
// most 8191 bytes (ENTL counts their bits in 16 bits). The secret paths run
// in constant time. Results: 0, VEMO_ROOM_TOO_SMALL, VEMO_BAD_ARGUMENT (a
// null pointer, an unknown form), or one of these:
#define VEMO_SM2_DEFAULT_ID "1234567812345678"
#define VEMO_SM2_MAX_ID_LENGTH 8191
#define VEMO_SM2_CIPHER_DER 1
#define VEMO_SM2_CIPHER_C1C3C2 2
#define VEMO_SM2_CIPHER_C1C2C3 3
#define VEMO_SM2_SIG_RAW 1
#define VEMO_SM2_SIG_DER 2
#define VEMO_SM2_BAD_PUBLIC_KEY (-2002)     // not 65/33 bytes of a point on the curve
#define VEMO_SM2_BAD_PRIVATE_KEY (-2003)    // not 32 bytes, or d outside [1, n - 2]
#define VEMO_SM2_DER_TRUNCATED (-2004)      // the DER ends inside an element
#define VEMO_SM2_DER_MALFORMED (-2005)      // wrong element, long or indefinite length, bytes after the end
#define VEMO_SM2_DER_BAD_INTEGER (-2006)    // an INTEGER not minimal, negative or over 32 bytes
#define VEMO_SM2_BAD_POINT (-2007)          // C1 is not a point on the curve (compressed: no such point)
#define VEMO_SM2_DECRYPT_FAILED (-2008)     // C3 does not match: wrong key or damaged ciphertext
#define VEMO_SM2_ID_TOO_LONG (-2009)        // an identity over 8191 bytes
#define VEMO_SM2_SIGNATURE_INVALID (-2010)  // the signature does not verify
#define VEMO_SM2_BAD_LENGTH (-2011)         // an empty or too long message, a raw form too short
#define VEMO_SM2_RANDOM_FAILED (-2012)      // the random generator failed
#define VEMO_SM2_BAD_KEY_FILE (-2013)       // no SM2 key in a form known here (an encrypted one included)
//
// vemo_sm2_encrypt_standard: encrypts message[0..count) for the public key.
//   Room:    count + 97 bytes (raw forms, exact); count + 116 at most (DER,
//            an upper bound: the INTEGERs and lengths vary)
//   Result                   | *length              | When
//   0                        | the ciphertext size  | success
//   VEMO_ROOM_TOO_SMALL      | the room needed      | out null or room short
//   VEMO_SM2_BAD_PUBLIC_KEY, VEMO_SM2_BAD_LENGTH, VEMO_SM2_RANDOM_FAILED
// vemo_sm2_decrypt_standard: decrypts a ciphertext of the given form (C1
// uncompressed or compressed) with the 32-byte private key.
//   Room:    the message size (exact, found before anything is written)
//   Result                   | *length              | When
//   0                        | the message size     | success
//   VEMO_ROOM_TOO_SMALL      | the room needed      | out null or room short
//   VEMO_SM2_BAD_PRIVATE_KEY, VEMO_SM2_DER_*, VEMO_SM2_BAD_POINT,
//   VEMO_SM2_BAD_LENGTH, VEMO_SM2_DECRYPT_FAILED
// vemo_sm2_convert_ciphertext: the same ciphertext in another form (read as
// strictly as by decryption, C3 not checked).
//   Room:    the converted size (exact)
VEMO_API int32_t VEMO_CALL vemo_sm2_encrypt_standard(const unsigned char* public_key, size_t public_key_length,
                                                     int format, const unsigned char* message, size_t count,
                                                     unsigned char* out, size_t room, size_t* length);
VEMO_API int32_t VEMO_CALL vemo_sm2_decrypt_standard(const unsigned char* private_key, size_t private_key_length,
                                                     int format, const unsigned char* ciphertext, size_t count,
                                                     unsigned char* out, size_t room, size_t* length);
VEMO_API int32_t VEMO_CALL vemo_sm2_convert_ciphertext(int from, int to, const unsigned char* ciphertext, size_t count,
                                                       unsigned char* out, size_t room, size_t* length);
// vemo_sm2_sign_standard: signs message[0..count) (count may be 0) with the
// private key; the public key enters Z and may be null, in which case it is
// derived from the private key (one more point multiplication). id may be
// null when id_length is 0.
//   Room:    64 bytes (VEMO_SM2_SIG_RAW); 72 at most (VEMO_SM2_SIG_DER)
//   Result                   | *length              | When
//   0                        | the signature size   | success
//   VEMO_ROOM_TOO_SMALL      | the room needed      | out null or room short
//   VEMO_SM2_BAD_PRIVATE_KEY, VEMO_SM2_BAD_PUBLIC_KEY, VEMO_SM2_ID_TOO_LONG,
//   VEMO_SM2_RANDOM_FAILED
// vemo_sm2_verify_standard: 0 when the signature (in the given form) is
// valid for the message, identity and public key; VEMO_SM2_SIGNATURE_INVALID
// when it is not; VEMO_SM2_BAD_PUBLIC_KEY, VEMO_SM2_ID_TOO_LONG, the DER codes
// or VEMO_SM2_BAD_LENGTH (a raw signature not of 64 bytes) otherwise.
// The _digest forms take the 32-byte e = SM3(Z || M) instead of the message.
// vemo_sm2_user_hash: the 32 bytes of Z for the public key and identity.
VEMO_API int32_t VEMO_CALL vemo_sm2_sign_standard(const unsigned char* private_key, size_t private_key_length,
                                                  const unsigned char* public_key, size_t public_key_length,
                                                  const char* id, size_t id_length, const unsigned char* message,
                                                  size_t count, int format, unsigned char* out, size_t room,
                                                  size_t* length);
VEMO_API int32_t VEMO_CALL vemo_sm2_verify_standard(const unsigned char* public_key, size_t public_key_length,
                                                    const char* id, size_t id_length, const unsigned char* message,
                                                    size_t count, int format, const unsigned char* signature,
                                                    size_t signature_length);
VEMO_API int32_t VEMO_CALL vemo_sm2_sign_digest(const unsigned char* private_key, size_t private_key_length,
                                                const unsigned char* digest, int format, unsigned char* out,
                                                size_t room, size_t* length);
VEMO_API int32_t VEMO_CALL vemo_sm2_verify_digest(const unsigned char* public_key, size_t public_key_length,
                                                  const unsigned char* digest, int format,
                                                  const unsigned char* signature, size_t signature_length);
VEMO_API int32_t VEMO_CALL vemo_sm2_user_hash(const unsigned char* public_key, size_t public_key_length, const char* id,
                                              size_t id_length, unsigned char* z);
// vemo_sm2_key_read: a key in any form, told apart by its text: PEM ("PUBLIC
// KEY", "PRIVATE KEY", "EC PRIVATE KEY"), DER (SubjectPublicKeyInfo, PKCS#8,
// SEC 1), hex (32, 64, 65 or 33 bytes) or the library's key text (the Base64
// of 65 or 32 bytes). *is_private tells which it is; public_key receives 04 ||
// X || Y (65 bytes; derived for a private key), private_key (32 bytes, may be
// null) the scalar of a private key.
//   Result: 0, VEMO_SM2_BAD_KEY_FILE, VEMO_SM2_DER_*, VEMO_SM2_BAD_PUBLIC_KEY,
//   VEMO_SM2_BAD_PRIVATE_KEY
// vemo_sm2_key_write: the file of the given kind (VEMO_SM2_KEY_*) for a key:
// a public key (65 or 33 bytes) for SPKI and public key text, the 32-byte
// private key for PKCS#8, SEC 1 and private key text. PEM (64-character
// lines) and key text are text, NUL-terminated; DER is not.
//   Room:    the exact size (with the NUL for text)
#define VEMO_SM2_KEY_SPKI_DER 1
#define VEMO_SM2_KEY_SPKI_PEM 2
#define VEMO_SM2_KEY_PKCS8_DER 3
#define VEMO_SM2_KEY_PKCS8_PEM 4
#define VEMO_SM2_KEY_SEC1_DER 5
#define VEMO_SM2_KEY_SEC1_PEM 6
#define VEMO_SM2_KEY_TEXT 7
VEMO_API int32_t VEMO_CALL vemo_sm2_key_read(const unsigned char* key, size_t key_length, int* is_private,
                                             unsigned char* public_key, unsigned char* private_key);
VEMO_API int32_t VEMO_CALL vemo_sm2_key_write(int kind, const unsigned char* key, size_t key_length, unsigned char* out,
                                              size_t room, size_t* length);

// ---- C interface: CTR and GCM (authenticated encryption) --------------------
// SM4 (16-byte key) on the library's own constant-time code, and AES-256
// (32-byte key) through OpenSSL, in counter mode or GCM, with the cipher
// contexts above; DES has neither mode (null).
// vemo_cipher_new(algorithm, VEMO_CTR, encrypt, key, iv): iv is the first
// 16-byte counter block, which grows as a 128-bit big-endian number; the
// bytes are OpenSSL's SM4-CTR and AES-256-CTR. Null iv: null. Encryption and
// decryption are the same.
// vemo_cipher_new(algorithm, VEMO_GCM, encrypt, key, iv) takes a 12-byte IV;
// vemo_cipher_new_aead takes an IV of any non-zero length (hashed into the
// counter as GCM does for lengths other than 12).
// In both modes vemo_cipher_update writes exactly count bytes (room: count;
// in and out may be the same; otherwise the room rules and results of the
// cipher contexts above). Decryption releases plaintext as it goes, before
// the tag is checked: callers that must not act on unauthenticated data use
// vemo_aead_open.
// vemo_cipher_aad: additional data for GCM, before the first update (any
// number of calls). VEMO_BAD_ARGUMENT for another mode, after text, a null
// context, aad null with count > 0, or a finished context.
// vemo_cipher_set_tag: the tag to check when decrypting with GCM, 12 to 16
// bytes, before vemo_cipher_final. VEMO_BAD_ARGUMENT otherwise.
// vemo_cipher_final: CTR writes nothing (*written 0, result 0). GCM
// encryption writes the 16-byte tag (room 16, else VEMO_ROOM_TOO_SMALL and
// the context goes on); GCM decryption writes nothing and returns 0 when the
// tag set before holds, -1 when it does not or none was set (compared in
// constant time). The context is finished afterwards.
// vemo_aead_seal(algorithm, key, iv, iv_length, aad, aad_length, in, count,
// out, room, &written): GCM encryption in one call; out receives the
// ciphertext followed by the 16-byte tag (room: count + 16).
// vemo_aead_open(... in, count, out, room, &written): in is ciphertext
// followed by its 16-byte tag; the tag is checked before anything is
// written, and out receives count - 16 bytes of plaintext only when it holds.
//   Result              | *written                  | When
//   0                   | bytes written             | success
//   VEMO_ROOM_TOO_SMALL | the room needed           | out null or room short
//   -1                  | untouched                 | open: a wrong tag (any
//                       |                           | change to key, IV, data
//                       |                           | or tag), or count < 16
//   VEMO_BAD_ARGUMENT   | untouched                 | a null pointer with a
//                       |                           | size > 0, a null key, iv
//                       |                           | or written, an empty IV,
//                       |                           | an algorithm without GCM
//   VEMO_NO_MEMORY      | untouched                 | no memory, or OpenSSL
//                       |                           | refused the cipher
VEMO_API vemo_cipher* VEMO_CALL vemo_cipher_new_aead(int algorithm, int encrypt, const unsigned char* key,
                                                     const unsigned char* iv, size_t iv_length);
VEMO_API int32_t VEMO_CALL vemo_cipher_aad(vemo_cipher* context, const unsigned char* aad, size_t count);
VEMO_API int32_t VEMO_CALL vemo_cipher_set_tag(vemo_cipher* context, const unsigned char* tag, size_t length);
VEMO_API int32_t VEMO_CALL vemo_aead_seal(int algorithm, const unsigned char* key, const unsigned char* iv,
                                          size_t iv_length, const unsigned char* aad, size_t aad_length,
                                          const unsigned char* in, size_t count, unsigned char* out, size_t room,
                                          size_t* written);
VEMO_API int32_t VEMO_CALL vemo_aead_open(int algorithm, const unsigned char* key, const unsigned char* iv,
                                          size_t iv_length, const unsigned char* aad, size_t aad_length,
                                          const unsigned char* in, size_t count, unsigned char* out, size_t room,
                                          size_t* written);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // VEMO_ENCRYPT_H
