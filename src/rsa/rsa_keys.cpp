// RSA key-pair generation into PEM files and the PEM text loaders that every
// RSA operation of the library uses.
//
// The RSA object interface is deprecated in OpenSSL 3 but still the form in
// which key handles cross the library's boundary.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>

#include "frame/ossl_ptr.h"
#include "frame/platform.h"

namespace vemo {

void RsaFree::operator()(RSA* p) const noexcept { RSA_free(p); }

}  // namespace vemo

namespace {

using vemo::BioPtr;
using vemo::FilePtr;
using vemo::SecureBytes;

constexpr int kDefaultBits = 2048;
constexpr unsigned long kPublicExponent = 65537;

// Supplies no pass phrase, so that encrypted PEM text fails at once instead
// of OpenSSL prompting on the terminal.
int NoPassPhrase(char*, int, int, void*) { return -1; }

// The memory BIO's current contents; empty when OpenSSL wrote nothing.
SecureBytes TakeText(BIO* bio) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio, &mem);
  if (mem == nullptr || mem->data == nullptr || mem->length == 0) return {};
  return SecureBytes(mem->data, mem->data + mem->length);
}

// Writes the text in one write and reports whether all of it reached the file.
bool WriteFile(const char* path, const SecureBytes& text, bool owner_only) {
  // Private-key files are created readable by their owner only.
  FilePtr file(vemo::platform::OpenForWriting(path, owner_only));
  if (!file) return false;
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) return false;
  // Buffered bytes that cannot be flushed are a short write as well.
  return std::fclose(file.release()) == 0;
}

}  // namespace

extern "C" VEMO_API int32_t VEMO_CALL Gen_rsa_keypair(int32_t bits, const char* private_key_path,
                                                      const char* public_key_path) {
  if (private_key_path == nullptr || public_key_path == nullptr) return -1;
  const int size = bits > 0 ? bits : kDefaultBits;

  SecureBytes public_text, private_text;
  {
    vemo::RsaPtr key(RSA_new());
    vemo::BnPtr e(BN_new());
    if (!key || !e || !BN_set_word(e.get(), kPublicExponent)) return -1;
    if (!RSA_generate_key_ex(key.get(), size, e.get(), nullptr)) return -1;

    // A writable memory BIO wipes its buffer on reset and on release.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return -1;
    if (PEM_write_bio_RSAPublicKey(bio.get(), key.get())) public_text = TakeText(bio.get());
    BIO_reset(bio.get());
    if (PEM_write_bio_RSAPrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
      private_text = TakeText(bio.get());
    }
  }
  // No file is written for a key that OpenSSL could not encode.
  if (public_text.empty() || private_text.empty()) return -1;

  if (!WriteFile(private_key_path, private_text, true)) return -1;
  if (!WriteFile(public_key_path, public_text, false)) return -1;
  return 0;
}

extern "C" VEMO_API void* VEMO_CALL Rsa_get_pub_key(const char* pem) {
  if (pem == nullptr) return nullptr;
  // SubjectPublicKeyInfo first, then the PKCS#1 RSAPublicKey form.
  BioPtr bio(BIO_new_mem_buf(pem, -1));
  if (!bio) return nullptr;
  RSA* key = PEM_read_bio_RSA_PUBKEY(bio.get(), nullptr, NoPassPhrase, nullptr);
  if (key != nullptr) return key;
  bio.reset(BIO_new_mem_buf(pem, -1));
  if (!bio) return nullptr;
  return PEM_read_bio_RSAPublicKey(bio.get(), nullptr, NoPassPhrase, nullptr);
}

extern "C" VEMO_API void* VEMO_CALL Rsa_get_pri_key(const char* pem) {
  if (pem == nullptr) return nullptr;
  BioPtr bio(BIO_new_mem_buf(pem, -1));
  if (!bio) return nullptr;
  return PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr);
}
