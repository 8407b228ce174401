// Scoped owners of OpenSSL objects that only the tests, fuzz targets and
// benchmarks create (the library's own are in src/frame/ossl_ptr.h).
#ifndef VEMO_TESTS_SUPPORT_OSSL_OWNERS_H
#define VEMO_TESTS_SUPPORT_OSSL_OWNERS_H

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

#include "frame/ossl_ptr.h"

namespace vemo_testing {

using vemo::Free;

// BN_clear_free wipes the number's words before releasing them.
struct BnClearFree {
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};

using SecretBnPtr = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Free<&BN_CTX_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, Free<&EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, Free<&EC_POINT_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, Free<&EVP_MD_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Free<&EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Free<&EVP_PKEY_CTX_free>>;

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_OSSL_OWNERS_H
