// The library context that provides single DES under OpenSSL 3.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>

#include "frame/ossl_ptr.h"
#include "frame/platform.h"
#include "symmetric/internal.h"

namespace vemo::symmetric {

#if OPENSSL_VERSION_NUMBER >= 0x30000000L

namespace {

// Made on first use and kept until the library is unloaded: a library context
// with the default and legacy providers and the two DES ciphers fetched from
// it once, so that a call pays no fetch. When the legacy provider cannot be
// loaded (its module is missing), both ciphers stay null.
class DesProvider {
 public:
  DesProvider() {
    // OpenSSL registers its own exit-time clean-up here if it has not yet;
    // this object's destructor, registered once the constructor returns,
    // then runs before it.
    OPENSSL_init_crypto(0, nullptr);
    context_.reset(OSSL_LIB_CTX_new());
    if (!context_) return;
    default_.reset(OSSL_PROVIDER_load(context_.get(), "default"));
    legacy_.reset(OSSL_PROVIDER_load(context_.get(), "legacy"));
    // A package may carry the legacy module beside the library itself (the
    // Windows ZIP does): look there when OpenSSL's module folder has none.
    if (!legacy_) {
      const std::string folder = platform::LibraryFolder();
      if (!folder.empty() && OSSL_PROVIDER_set_default_search_path(context_.get(), folder.c_str())) {
        legacy_.reset(OSSL_PROVIDER_load(context_.get(), "legacy"));
      }
    }
    if (!default_ || !legacy_) return;
    ecb_.reset(EVP_CIPHER_fetch(context_.get(), "DES-ECB", nullptr));
    cbc_.reset(EVP_CIPHER_fetch(context_.get(), "DES-CBC", nullptr));
  }
  DesProvider(const DesProvider&) = delete;
  DesProvider& operator=(const DesProvider&) = delete;
  // Members go in reverse order: ciphers, providers, then the context.
  ~DesProvider() = default;

  const EVP_CIPHER* ecb() const noexcept { return ecb_.get(); }
  const EVP_CIPHER* cbc() const noexcept { return cbc_.get(); }

 private:
  OsslLibCtxPtr context_;
  OsslProviderPtr default_;
  OsslProviderPtr legacy_;
  EvpCipherPtr ecb_;
  EvpCipherPtr cbc_;
};

const DesProvider& Provider() {
  static const DesProvider provider;  // constructed once, thread-safely
  return provider;
}

}  // namespace

const EVP_CIPHER* DesEcb() { return Provider().ecb(); }
const EVP_CIPHER* DesCbc() { return Provider().cbc(); }

#else

const EVP_CIPHER* DesEcb() { return EVP_des_ecb(); }
const EVP_CIPHER* DesCbc() { return EVP_des_cbc(); }

#endif

}  // namespace vemo::symmetric
