// The cipher context behind the C interface's vemo_cipher: a mode's update
// and final steps, and for AEAD modes the additional data and the tag to
// check. Each mode is a class over this (symmetric/c_api.cpp for the padded
// block modes, symmetric/stream_c_api.cpp for CTR and GCM).
#ifndef VEMO_SYMMETRIC_CONTEXT_H
#define VEMO_SYMMETRIC_CONTEXT_H

#include <vemo_encrypt.h>

#include <cstddef>
#include <cstdint>

struct vemo_cipher {
  virtual ~vemo_cipher() = default;
  virtual int32_t Update(const unsigned char* in, size_t count, unsigned char* out, size_t room, size_t* written) = 0;
  virtual int32_t Final(unsigned char* out, size_t room, size_t* written) = 0;
  // AEAD modes only; the others refuse.
  virtual int32_t Aad(const unsigned char*, size_t) { return VEMO_BAD_ARGUMENT; }
  virtual int32_t SetTag(const unsigned char*, size_t) { return VEMO_BAD_ARGUMENT; }
  bool finished = false;
};

namespace vemo::symmetric {

// A CTR or GCM context (null for another algorithm, a refused IV length, or
// no memory); iv_length counts for GCM only (CTR takes one 16-byte block).
vemo_cipher* NewStreamCipher(int algorithm, int mode, bool encrypt, const unsigned char* key, const unsigned char* iv,
                             size_t iv_length);

}  // namespace vemo::symmetric

#endif  // VEMO_SYMMETRIC_CONTEXT_H
