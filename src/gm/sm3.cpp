// SM3 digest of a caller's buffer through OpenSSL's EVP interface.
#include <vemo_encrypt.h>

#include <cstring>

#include "frame/ossl_ptr.h"

extern "C" VEMO_API int32_t VEMO_CALL SM3(const unsigned char* data, uint32_t count, unsigned char* digest,
                                          uint32_t* digest_length) {
  constexpr uint32_t kDigestSize = 32;
  if (data == nullptr || count == 0 || digest == nullptr || *digest_length < kDigestSize) return -1;
  const EVP_MD* md = EVP_sm3();
  if (md == nullptr) return -1;
  vemo::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return -1;
  unsigned char out[kDigestSize];
  if (!EVP_DigestInit_ex(ctx.get(), md, nullptr)) return -1;
  if (!EVP_DigestUpdate(ctx.get(), data, count)) return -1;
  if (!EVP_DigestFinal_ex(ctx.get(), out, nullptr)) return -1;
  std::memcpy(digest, out, kDigestSize);
  *digest_length = kDigestSize;
  return 0;
}
