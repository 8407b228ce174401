// Random bytes from OpenSSL's generator.
#include <vemo_encrypt.h>

#include <openssl/rand.h>

// A negative count is refused here: OpenSSL 1.1.1's RAND_bytes takes it as a
// huge size and writes past the buffer.
extern "C" VEMO_API int32_t VEMO_CALL Gen_rand_key(unsigned char* buffer, int32_t count) {
  if (count < 0) return -1;
  return RAND_bytes(buffer, count) == 1 ? 0 : -1;
}
