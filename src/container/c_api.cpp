// The key container as an opaque handle for C callers: a loaded CX509
// behind a pointer, its texts copied out into the caller's buffers.
#include <vemo_encrypt.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "frame/wipe.h"

// The handle holds a loaded object; it exists only after a load succeeded.
struct vemo_container {
  CX509 object;
};

namespace {

// The object's members are not const (the class predates the handle); the
// handle's functions only read.
CX509& Object(const vemo_container* container) { return const_cast<vemo_container*>(container)->object; }

int32_t CopyText(const std::string& text, char* out, size_t room, size_t* length) {
  if (out == nullptr || room < text.size() + 1) {
    *length = text.size() + 1;
    return VEMO_ROOM_TOO_SMALL;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  *length = text.size();
  return 0;
}

}  // namespace

extern "C" VEMO_API int32_t VEMO_CALL vemo_container_open(const char* path, vemo_container** container) {
  if (container == nullptr) return VEMO_BAD_ARGUMENT;
  *container = nullptr;
  try {
    std::unique_ptr<vemo_container> handle(new vemo_container);
    const int32_t r = handle->object.InitX509Info(path);
    if (r != 0) return r;
    *container = handle.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return VEMO_NO_MEMORY;
  }
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_container_info(const vemo_container* container, ST_X509* info) {
  if (container == nullptr || info == nullptr) return VEMO_BAD_ARGUMENT;
  std::memcpy(info, &Object(container).GetX509Info(), sizeof(ST_X509));
  return 0;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_container_public_pem(const vemo_container* container, char* text,
                                                                size_t room, size_t* length) {
  if (container == nullptr || length == nullptr) return VEMO_BAD_ARGUMENT;
  try {
    return CopyText(Object(container).GetPubKeyStr(), text, room, length);
  } catch (const std::bad_alloc&) {
    return VEMO_NO_MEMORY;
  }
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_container_private_pem(const vemo_container* container, char* text,
                                                                 size_t room, size_t* length) {
  if (container == nullptr || length == nullptr) return VEMO_BAD_ARGUMENT;
  try {
    std::string pem = Object(container).GetPriKeyStr();
    const int32_t r = CopyText(pem, text, room, length);
    if (!pem.empty()) vemo::SecureWipe(&pem[0], pem.size());
    return r;
  } catch (const std::bad_alloc&) {
    return VEMO_NO_MEMORY;
  }
}

extern "C" VEMO_API void* VEMO_CALL vemo_container_public_key(const vemo_container* container) {
  return container == nullptr ? nullptr : Object(container).GetPubKey();
}

extern "C" VEMO_API void* VEMO_CALL vemo_container_private_key(const vemo_container* container) {
  return container == nullptr ? nullptr : Object(container).GetPriKey();
}

extern "C" VEMO_API void VEMO_CALL vemo_container_close(vemo_container* container) { delete container; }
