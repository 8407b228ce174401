// MD5 for C callers: an incremental digest context over messages of any
// size, the empty message included, through OpenSSL's MD5 (as Md5_sign).
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <openssl/md5.h>

#include <new>

#include "frame/wipe.h"

struct vemo_md5 {
  MD5_CTX state;
  vemo_md5() { MD5_Init(&state); }
  ~vemo_md5() { vemo::SecureWipe(&state, sizeof state); }
  vemo_md5(const vemo_md5&) = delete;
  vemo_md5& operator=(const vemo_md5&) = delete;
};

extern "C" VEMO_API vemo_md5* VEMO_CALL vemo_md5_new(void) { return new (std::nothrow) vemo_md5; }

extern "C" VEMO_API int32_t VEMO_CALL vemo_md5_update(vemo_md5* context, const unsigned char* data, size_t count) {
  if (context == nullptr || (data == nullptr && count != 0)) return VEMO_BAD_ARGUMENT;
  if (count != 0) MD5_Update(&context->state, data, count);
  return 0;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_md5_final(vemo_md5* context, unsigned char* digest, size_t room,
                                                     size_t* length) {
  if (context == nullptr || length == nullptr) return VEMO_BAD_ARGUMENT;
  *length = MD5_DIGEST_LENGTH;
  if (digest == nullptr || room < MD5_DIGEST_LENGTH) return VEMO_ROOM_TOO_SMALL;
  MD5_Final(digest, &context->state);
  MD5_Init(&context->state);
  return 0;
}

extern "C" VEMO_API void VEMO_CALL vemo_md5_free(vemo_md5* context) { delete context; }
