// MD5 digests and the inert Gen_Digest entry point.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <openssl/md5.h>

extern "C" VEMO_API int32_t VEMO_CALL Md5_sign(const unsigned char* data, uint32_t count, unsigned char* digest,
                                               int32_t* digest_length) {
  if (data == nullptr || digest == nullptr) return -1;
  MD5(data, count, digest);
  *digest_length = MD5_DIGEST_LENGTH;
  return 0;
}

// Kept for callers that link against it; it computes nothing.
extern "C" VEMO_API int32_t VEMO_CALL Gen_Digest(const unsigned char*, uint32_t, unsigned char*, int32_t*) {
  return -1;
}
