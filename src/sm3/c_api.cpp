// SM3 for C callers: an incremental digest context over messages of any
// size, the empty message included.
#include <vemo_encrypt.h>

#include <new>

#include "sm3/sm3.h"

struct vemo_sm3 {
  vemo::sm3::Hasher hasher;  // wipes its state when it goes
};

extern "C" VEMO_API vemo_sm3* VEMO_CALL vemo_sm3_new(void) { return new (std::nothrow) vemo_sm3; }

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm3_update(vemo_sm3* context, const unsigned char* data, size_t count) {
  if (context == nullptr || (data == nullptr && count != 0)) return VEMO_BAD_ARGUMENT;
  if (count != 0) context->hasher.Update(data, count);
  return 0;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_sm3_final(vemo_sm3* context, unsigned char* digest, size_t room,
                                                     size_t* length) {
  if (context == nullptr || length == nullptr) return VEMO_BAD_ARGUMENT;
  *length = vemo::sm3::kDigestBytes;
  if (digest == nullptr || room < vemo::sm3::kDigestBytes) return VEMO_ROOM_TOO_SMALL;
  context->hasher.Final(digest);
  // Final leaves a wiped state: the next message starts from the IV.
  context->hasher.Init();
  return 0;
}

extern "C" VEMO_API void VEMO_CALL vemo_sm3_free(vemo_sm3* context) { delete context; }
