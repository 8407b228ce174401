// The SM4 single-block exports: each call expands the key afresh and
// transforms one block on the constant-time path chosen for this processor
// (sm4/sm4.h). The round keys stay on the stack and are wiped.
#include <vemo_encrypt.h>

#include "sm4/sm4.h"

extern "C" {

VEMO_API int32_t VEMO_CALL SM4_encrypt(const unsigned char* key, const unsigned char* input, unsigned char* output) {
  vemo::sm4::EncryptBlock(key, input, output);
  return 0;
}

VEMO_API int32_t VEMO_CALL SM4_decrypt(const unsigned char* key, const unsigned char* input, unsigned char* output) {
  vemo::sm4::DecryptBlock(key, input, output);
  return 0;
}

}  // extern "C"
