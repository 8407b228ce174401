// vemo_encrypt: cryptographic helper library.
//
// One flat table of exports: SM2 key pairs, encryption and signatures, the SM3
// digest, the SM4 block cipher, RSA keys, signatures and encryption, AES-256 and
// DES in ECB and CBC mode, MD5, random bytes, Base64, file helpers, and the key
// container class CX509.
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
//    the same mingw-w64 GCC and its libstdc++-6.dll. FILE* and memory from
//    Read_file belong to msvcrt.dll, RSA handles to the libcrypto-3.dll that
//    ships beside the library.
//  * OpenSSL 1.1.1 or later; the library is tested with 1.1.1, 3.0 and 3.5.
#ifndef VEMO_ENCRYPT_H
#define VEMO_ENCRYPT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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
// undecorated names; several of them still take or return std::string.
#if defined(__clang__)
#  pragma clang diagnostic push
#  pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

// ---- Base64 (RFC 4648 alphabet, "=" padding, no line breaks) --------------
// Base64_encode: canonical text, 4*ceil(count/3) characters; data may be null
// when count is 0. Base64_decode never fails: it decodes up to the first "=",
// the first character outside the alphabet, or the end of the text.
VEMO_API std::string VEMO_CALL Base64_encode(const unsigned char* data, uint32_t count);
VEMO_API std::string VEMO_CALL Base64_decode(const std::string& text);

// ---- File helpers ---------------------------------------------------------
// Mode 1 is raw bytes; any other mode is hexadecimal text (reading) or the
// hex dump (writing): "%02x " per byte, eight extra spaces after the 8th byte
// of a line, a line feed after the 16th, none after a partial line. The
// hex-dump column is shared process-wide and continues across calls and
// files: hex-dump output must come from one thread at a time.
// Get_file and Save_file return the number of bytes read or written (0 for a
// count of 0 or less, which touches nothing); Get_file's text mode stops at
// the first word that is no hexadecimal number. The streams stay open.
VEMO_API int32_t VEMO_CALL Get_file(FILE* file, int32_t mode, unsigned char* buffer, int32_t count);
VEMO_API int32_t VEMO_CALL Save_file(FILE* file, int32_t mode, const unsigned char* data, int32_t count);
// Converts what remains of input into output; the number of bytes converted,
// or -1 when a byte could not be written.
VEMO_API int32_t VEMO_CALL Change_file_format(FILE* input, int32_t input_mode, FILE* output, int32_t output_mode);
// Read_binfile: *count holds the room in buffer on entry and the number of
// bytes actually read on exit. 0, or -1 when the file cannot be opened (then
// *count is not written).
VEMO_API int32_t VEMO_CALL Read_binfile(const char* path, unsigned char* buffer, int32_t* count);
// Write_binfile: creates or empties the file and writes count bytes. 0, or -1
// when the file cannot be opened, a write falls short or closing fails.
VEMO_API int32_t VEMO_CALL Write_binfile(const char* path, const unsigned char* data, int32_t count);
// Whole file as new zero-terminated memory ("r" and "rb"); release it with
// free(). Null when the file cannot be opened, its size cannot be taken or
// exceeds INT32_MAX, or memory runs out.
VEMO_API char* VEMO_CALL Read_file(const char* path);
VEMO_API char* VEMO_CALL Read_file_bytes(const char* path);

// ---- RSA keys -------------------------------------------------------------
// Key handles are OpenSSL RSA objects; those returned here are released by
// the caller with RSA_free.
//
// Gen_rsa_keypair: bits <= 0 selects 2048; the public exponent is 65537. The
// private key (PKCS#1 PEM, created readable by its owner only) goes to the
// first path, then the public key (PKCS#1 RSAPublicKey PEM) to the second,
// each exactly as OpenSSL wrote the text. 0 when both files are written in
// full; -1 for a null path (nothing generated, no file touched), a size
// OpenSSL refuses, an OpenSSL failure, or a file that cannot be written (a
// failure on the public-key file leaves the private-key file written).
//
// Rsa_get_pub_key reads SubjectPublicKeyInfo ("PUBLIC KEY") or, failing that,
// PKCS#1 ("RSA PUBLIC KEY"); Rsa_get_pri_key reads PKCS#1 or unencrypted
// PKCS#8. Both read the text up to its first zero byte and return null for
// null, for text holding no RSA key of their kind, and for encrypted PEM (no
// pass phrase is asked for).
VEMO_API int32_t VEMO_CALL Gen_rsa_keypair(int32_t bits, const char* private_key_path, const char* public_key_path);
VEMO_API void* VEMO_CALL Rsa_get_pub_key(const char* pem);
VEMO_API void* VEMO_CALL Rsa_get_pri_key(const char* pem);

// ---- RSA operations, MD5, random bytes ------------------------------------
// PEM key text arrives as a byte string and counts up to its first zero
// byte; keys are loaded with the loaders above on every call. k below is
// the key size in bytes (256 for 2048 bits).
//
// Rsa_sign: RSASSA-PKCS1-v1_5 with SHA-256; writes k bytes and k. -1 for
//   empty key text, a null data or signature pointer, text that loads no
//   private key, or an OpenSSL failure; the signature length is written only
//   on success.
// Rsa_verify: 0 only for a matching signature of k bytes; -1 for a mismatch
//   and for every failure Rsa_sign has.
// Rsa_encrypt (PKCS#1 v1.5, at most k - 11 bytes): 0 and *output_length = k;
//   -1 for empty key text (out-length untouched); -2 for text that loads no
//   public key (untouched); -1 with *output_length = -1 when encryption
//   fails (input longer than k - 11, or a negative count).
// Rsa_decrypt (input of exactly k bytes): 0 and the plaintext length; -3 for
//   empty key text and -2 for text that loads no private key (out-length
//   untouched); -1 with *output_length = -1 for a wrong key or a damaged
//   ciphertext. Neither clears the output first.
// Rsa_pri_encrypt (PKCS#1 v1.5 block type 1, at most k - 11 bytes) and
//   Rsa_pub_decrypt (input of exactly k bytes) take a key handle that stays
//   the caller's. They zero the first k output bytes, so the bytes behind
//   restored data are 0. -1 for a null handle (nothing written); -1 with
//   *output_length = -1 when the RSA operation fails.
// Md5_sign: the 16-byte digest and 16; -1 for a null data pointer (even for
//   count 0) or a null digest pointer, nothing written.
// Gen_rand_key: 0 when OpenSSL's generator filled count bytes, else -1 (also
//   for a negative count).
VEMO_API int32_t VEMO_CALL Rsa_sign(const std::string& private_key_pem, const unsigned char* data, uint32_t count,
                                    unsigned char* signature, uint32_t* signature_length);
VEMO_API int32_t VEMO_CALL Rsa_verify(const std::string& public_key_pem, const unsigned char* signature,
                                      uint32_t signature_length, const unsigned char* data, uint32_t count);
VEMO_API int32_t VEMO_CALL Rsa_encrypt(const std::string& public_key_pem, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Rsa_decrypt(const std::string& private_key_pem, const unsigned char* input,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Rsa_pri_encrypt(void* key, const unsigned char* input, int32_t count, unsigned char* output,
                                           int32_t* output_length);
VEMO_API int32_t VEMO_CALL Rsa_pub_decrypt(void* key, const unsigned char* input, unsigned char* output,
                                           int32_t* output_length);
VEMO_API int32_t VEMO_CALL Md5_sign(const unsigned char* data, uint32_t count, unsigned char* digest,
                                    int32_t* digest_length);
VEMO_API int32_t VEMO_CALL Gen_rand_key(unsigned char* buffer, int32_t count);
// Not implemented by design: always returns -1 and touches nothing.
VEMO_API int32_t VEMO_CALL Gen_Digest(const unsigned char* data, uint32_t count, unsigned char* digest,
                                      int32_t* digest_length);

// ---- AES-256 and DES, PKCS#7 padding always on -----------------------------
// Whole buffers in ECB or CBC mode; the output needs room for count plus one
// block (16 bytes for AES, 8 for DES). Encryption writes
// (count / block + 1) * block bytes. 0 on success, -1 on every failure:
//  * a null key (every member), for the DES members a null input or output,
//    or a negative count: nothing is written;
//  * decryption of empty input, of a length that is no multiple of the
//    block, or of a ciphertext whose padding does not check out (a wrong
//    key, altered data): *output_length then holds the bytes of the update
//    step already written; the bytes behind them, up to count, are no part
//    of the result (with OpenSSL 1.1.1 the held-back last block is left
//    there);
//  * single DES unavailable (OpenSSL 3 without its legacy provider module).
// DES keys are used as given; parity bits are not checked.
VEMO_API int32_t VEMO_CALL Aes_encrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Aes_decrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
// A null iv means sixteen zero bytes.
VEMO_API int32_t VEMO_CALL Aes_encryptCBC(const unsigned char* input, int32_t count, const unsigned char* key,
                                          const unsigned char* iv, unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Aes_decryptCBC(const unsigned char* input, int32_t count, const unsigned char* key,
                                          const unsigned char* iv, unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Des_encrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Des_decrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                       unsigned char* output, int32_t* output_length);
// The DES CBC members use an all-zero IV.
VEMO_API int32_t VEMO_CALL Des_encryptCBC(const unsigned char* key, const unsigned char* input, int32_t count,
                                          unsigned char* output, int32_t* output_length);
VEMO_API int32_t VEMO_CALL Des_decryptCBC(const unsigned char* key, const unsigned char* input, int32_t count,
                                          unsigned char* output, int32_t* output_length);

// ---- SM2 ------------------------------------------------------------------
// Keys as bytes: public 0x04 || X || Y (65 bytes), private d (32 bytes,
// big-endian). SM2_gen_keypair hands them out as Base64 text (88 and 44
// characters). Ciphertext is C1 || C2 || C3, 97 bytes longer than the message.
// The result codes are named in namespace vemo::sm2 below this block; the
// first failure ends a call with nothing written. Byte 0 of a public key or
// of C1 is never examined; a point is accepted only when both coordinates are
// below the field prime p and it lies on the curve.
//
// SM2_gen_keypair: d is drawn uniformly from [1, n-2] (every key made here
// can sign). Both outputs are replaced on success only.
VEMO_API int32_t VEMO_CALL SM2_gen_keypair(std::string& public_key_text, std::string& private_key_text);
// SM2_encrypt: public_key holds the 65-byte key (a longer string is read for
// its first 65 bytes). *output_length holds the room in output on entry and
// count + 97 on success; output and *output_length are touched on success
// only. C1 = k*G, C2 = M xor KDF(0x04 || x2 || y2), C3 = SM3(x2 || M || y2)
// for (x2, y2) = k*PB.
VEMO_API int32_t VEMO_CALL SM2_encrypt(const std::string& public_key, const unsigned char* message, int32_t count,
                                       unsigned char* output, uint32_t* output_length);
// SM2_decrypt: private_key holds the 32-byte key d (a longer string is read
// for its first 32 bytes; d >= n works as d mod n). *output_length holds the
// room in output on entry and count - 97 on success; output and
// *output_length are touched on success only.
VEMO_API int32_t VEMO_CALL SM2_decrypt(const std::string& private_key, const unsigned char* ciphertext, int32_t count,
                                       unsigned char* output, uint32_t* output_length);
// SM2_sign and SM2_verify: signature r || s, 32 bytes each, over
// e = SM3(Z || M) with the user hash Z = SM3(0x00 0x08 || a || b || xG || yG ||
// xA || yA) (no user identity), so they interoperate only with peers that
// compute Z the same way. Keys are raw: public 65 bytes, private 32 bytes.
// SM2_sign hashes the public key's bytes as given and does not examine them.
// The signature is written on success only. Only 0 means valid.
VEMO_API int32_t VEMO_CALL SM2_sign(const unsigned char* message, int32_t count, const unsigned char* public_key,
                                    const unsigned char* private_key, unsigned char* signature);
VEMO_API int32_t VEMO_CALL SM2_verify(const unsigned char* message, int32_t count, const unsigned char* public_key,
                                      const unsigned char* signature);

// ---- SM3 ------------------------------------------------------------------
// *digest_length holds the room in digest on entry (at least 32) and 32 on
// success. Returns 0 only when the digest was written; -1 for a null pointer,
// a count of 0 or too little room, with nothing written and *digest_length
// unchanged.
VEMO_API int32_t VEMO_CALL SM3(const unsigned char* data, uint32_t count, unsigned char* digest,
                               uint32_t* digest_length);

// ---- SM4: one 16-byte block under a 16-byte key; always returns 0 ---------
// The output may alias the input or the key.
VEMO_API int32_t VEMO_CALL SM4_encrypt(const unsigned char* key, const unsigned char* input, unsigned char* output);
VEMO_API int32_t VEMO_CALL SM4_decrypt(const unsigned char* key, const unsigned char* input, unsigned char* output);

}  // extern "C"

#if defined(__clang__)
#  pragma clang diagnostic pop
#endif

// ---- SM2 result codes --------------------------------------------------------
// Each step of an SM2 call has its own code, numbered downwards in the order
// the steps run. Since the curve arithmetic and SM3 are the library's own, the
// codes that reported a failing OpenSSL object, conversion or digest can no
// longer happen; each function lists them as "not returned".
namespace vemo::sm2 {

namespace keypair {
enum : int32_t {
  kOk = 0,
  kRandomFailed = -6,  // the random generator failed
  // Not returned: -1 no big-number context, -2 no big numbers, -3 no curve
  // group, -4 no group order, -5 no point, -7 d*G failed, -8 no affine
  // coordinates, -9/-10/-11 d, X or Y not exactly 32 bytes.
};
}  // namespace keypair

namespace encrypt {
enum : int32_t {
  kOk = 0,
  kNoRoom = -3,        // room < count + 97 (as 32-bit unsigned numbers)
  kNoScratch = -4,     // count <= 0, or no memory for the n-byte scratch
  kBadPublicKey = -14, // not a point on the curve, a coordinate >= p, or fewer than 65 bytes
  kRandomFailed = -18, // the random generator failed
  kKdfFailed = -22,    // count > 2^30
  // Not returned: -5 no big-number context, -6 no big numbers, -7 no curve
  // group, -8 no point, -9 no digest context, -10 X or Y did not convert,
  // -11 no group order, -12 no cofactor, -13 no generator, -15 h*PB failed,
  // -16 h*PB at infinity, -17 SM3 unavailable, -19 k*G or k*PB failed,
  // -20 no coordinates of k*PB, -21 x2 or y2 not 32 bytes, -23 no
  // coordinates of C1, -24 x1 or y1 not 32 bytes, -25 computing C3 failed.
};
}  // namespace encrypt

namespace decrypt {
enum : int32_t {
  kOk = 0,
  kBadLengths = 1,        // count < 97, or room < count - 97 (a positive code)
  kBadPrivateKey = -5,    // private_key is shorter than 32 bytes
  kC1NotAPoint = -7,      // C1 is not a point on the curve, or a coordinate >= p
  kSharedAtInfinity = -13,  // d*C1 is the point at infinity (d = 0 mod n)
  kNoScratch = -15,       // count == 97 (no message), or no memory for the scratch
  kKdfFailed = -16,       // count - 97 > 2^30
  kRejected = -17,        // wrong key, damaged or foreign ciphertext (C3 mismatch), all-zero key stream
  // Not returned: -1 no big-number context, -2 no big numbers, -3 no curve
  // group, -4 no point or digest context, -6 x1 or y1 did not convert, -8 C1
  // not on the curve (now -7), -9 no cofactor, -10 h*C1 failed, -11 h*C1 at
  // infinity, -12 d*C1 failed, -14 x2 or y2 not 32 bytes.
};
}  // namespace decrypt

namespace sign {
enum : int32_t {
  kOk = 0,
  kBadArgument = 100,  // a null pointer, or count <= 0
  kRandomFailed = -16, // the random generator failed
  kBadPrivateKey = -22,  // d = n - 1 (1 + d has no inverse) or d = 0 mod n: the key cannot sign
  // Not returned: -3 no digest context, -4 digest failed, -7 no big-number
  // context, -8 no big numbers, -9 no curve group, -10 no point, -11 setting
  // one failed, -12 the private key did not convert, -13 e did not convert,
  // -14 no group order, -15 no generator, -17 k*G failed, -18 no coordinates
  // of k*G, -19 e + x1 failed, -20 r + k failed, -21 1 + d failed, -23 r*d
  // failed, -24 k - r*d failed, -25 computing s failed, -26/-27 r or s not
  // 32 bytes.
};
}  // namespace sign

namespace verify {
enum : int32_t {
  kOk = 0,              // the signature is valid
  kBadArgument = 100,   // a null pointer, or count <= 0
  kBadR = -20,          // r = 0 or r >= n
  kBadS = -21,          // s = 0 or s >= n
  kTZero = -23,         // (r + s) mod n = 0
  kBadPublicKey = -25,  // not a point on the curve, or a coordinate >= p
  kSumAtInfinity = -28, // s*G + t*PA is the point at infinity
  kMismatch = -30,      // the signature does not belong to this message and key
  // Not returned: -3 no digest context, -4 digest failed, -7 no big-number
  // context, -8 no big numbers, -9 no curve group, -10/-11 no point,
  // -13..-17 e, r, s, xA or yA did not convert, -18 no group order, -19 no
  // generator, -22 r + s failed, -26 s*G + t*PA failed, -29 e + x1 failed.
};
}  // namespace verify

}  // namespace vemo::sm2

// ---- Key container --------------------------------------------------------
#pragma pack(push, 1)
// The 390-byte information block of a key container. The library reads only
// the two lengths (little-endian on disk); every other byte is the
// application's and is kept as it stands in the container.
struct ST_X509 {
  unsigned char head[126];
  int32_t public_key_length;   // offset 126
  int32_t private_key_length;  // offset 130
  unsigned char tail[256];
};
#pragma pack(pop)
static_assert(sizeof(ST_X509) == 390, "ST_X509 is 390 bytes");
static_assert(offsetof(ST_X509, public_key_length) == 126, "public key length at 126");
static_assert(offsetof(ST_X509, private_key_length) == 130, "private key length at 130");

// Loads a key container: DES-decrypted under the library's container key
// (the build setting VEMO_CONTAINER_KEY), signature checked with the public
// key it carries, then the private key.
// One object is for one thread at a time; copies share key handles through
// OpenSSL's reference counts, and each object releases only its own.
class VEMO_API CX509 {
 public:
  CX509();
  CX509(const CX509& other);
  CX509& operator=(const CX509& other);
  ~CX509();

  // 0 when loaded and verified, -1 otherwise. Null selects private.key in the
  // current directory; a path longer than 259 characters is refused.
  // After -1 the object is unchanged when the file could not be read,
  // decrypted or its lengths do not fit; when the public key does not load it
  // holds the file's block and public text and a null public handle; when the
  // signature fails, the file's block, public text and public handle. The
  // private text and handle change only on success. A private text that does
  // not load (or is empty) is no failure: GetPriKey then returns null.
  int32_t InitX509Info(const char* path);
  // Drops both handles and zeroes the block; the two texts stay.
  void ReleaseX509();
  ST_X509& GetX509Info();
  // Handles stay the object's: do not free them.
  void* GetPubKey();
  void* GetPriKey();
  std::string GetPubKeyStr();
  std::string GetPriKeyStr();

 private:
  std::string public_key_pem_;
  std::string private_key_pem_;
  void* private_key_;
  void* public_key_;
  ST_X509 info_;
};

#endif  // VEMO_ENCRYPT_H
