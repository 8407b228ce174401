// RSA key-pair generation into PEM files and the PEM text loaders that every
// RSA operation of the library uses.
//
// The RSA object interface is deprecated in OpenSSL 3 but still the form in
// which key handles cross the library's boundary.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "frame/ossl_ptr.h"
#include "frame/wipe.h"
#include "rsa/internal.h"
#include "rsa/pem_armor.h"

namespace {

using vemo::BioPtr;
using vemo::SecureBytes;

constexpr int kDefaultBits = 2048;
// Larger keys take minutes to make, and OpenSSL's RSA public-key operations
// refuse moduli above this (OPENSSL_RSA_MAX_MODULUS_BITS): such a key could
// neither verify nor encrypt.
constexpr int kMaxBits = 16384;
constexpr unsigned long kPublicExponent = 65537;

using vemo::pem::Block;

// ---- Reading keys ----------------------------------------------------------
//
// The armour is read by the library's own reader, which finds the same block
// as OpenSSL's PEM_read_bio_RSA_PUBKEY, PEM_read_bio_RSAPublicKey and
// PEM_read_bio_RSAPrivateKey, and the body goes to OpenSSL's d2i decoders,
// which those readers end in too. OpenSSL 3's PEM key reader runs every
// private key through its generic decoder framework, which costs about 60
// times as much as the DER decoder and serialises threads.
//
// A block with header lines is refused: that is an encrypted key (or a
// header OpenSSL cannot parse), and the library supplies no pass phrase, so
// it fails at once instead of prompting.

constexpr std::string_view kSpkiLabel = "PUBLIC KEY";
constexpr std::string_view kPkcs1PublicLabel = "RSA PUBLIC KEY";
constexpr std::string_view kPkcs8Label = "PRIVATE KEY";
constexpr std::string_view kEncryptedPkcs8Label = "ENCRYPTED PRIVATE KEY";
constexpr std::string_view kPrivateSuffix = " PRIVATE KEY";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The key type named by a "<type> PRIVATE KEY" label ("" for other labels).
// OpenSSL takes every type that has a traditional private-key form (RSA,
// DSA, EC), in any case.
std::string_view TraditionalType(std::string_view label) {
  if (label.size() <= kPrivateSuffix.size() || label.substr(label.size() - kPrivateSuffix.size()) != kPrivateSuffix) {
    return {};
  }
  const std::string_view type = label.substr(0, label.size() - kPrivateSuffix.size());
  for (std::string_view known : {"RSA", "DSA", "EC"}) {
    if (EqualsIgnoringCase(type, known)) return known;
  }
  return {};
}

// Every label OpenSSL's private-key reader stops at; it skips the others.
bool IsPrivateKeyLabel(std::string_view label) {
  return label == kPkcs8Label || label == kEncryptedPkcs8Label || !TraditionalType(label).empty();
}

// The RSAPrivateKey inside an unencrypted PKCS#8 PrivateKeyInfo whose
// algorithm is RSA (rsaEncryption, or the X.500 RSA identifier OpenSSL maps
// to it). Keys restricted to RSASSA-PSS are not taken: every operation of
// the library uses PKCS#1 v1.5.
RSA* Pkcs8RsaKey(const SecureBytes& der) {
  const unsigned char* p = der.data();
  vemo::Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) return nullptr;
  const ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* key = nullptr;
  int key_length = 0;
  if (!PKCS8_pkey_get0(&algorithm, &key, &key_length, nullptr, info.get())) return nullptr;
  const int nid = OBJ_obj2nid(algorithm);
  if (nid != NID_rsaEncryption && nid != NID_rsa) return nullptr;
  return d2i_RSAPrivateKey(nullptr, &key, key_length);
}

RSA* ReadPrivateKey(const char* text, std::size_t length) {
  Block block;
  if (!vemo::pem::FindBlock(text, length, IsPrivateKeyLabel, block)) return nullptr;
  if (block.header_length != 0) return nullptr;
  if (block.label == kPkcs8Label) return Pkcs8RsaKey(block.der);
  // An encrypted PKCS#8 key needs a pass phrase; DSA and EC keys are no RSA keys.
  if (TraditionalType(block.label) != "RSA") return nullptr;
  // The traditional RSA label takes the PKCS#1 form and, like OpenSSL, an
  // unencrypted PKCS#8 form of an RSA key. The two cannot both parse: their
  // second element is an INTEGER and a SEQUENCE.
  const unsigned char* p = block.der.data();
  if (RSA* key = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(block.der.size()))) return key;
  return Pkcs8RsaKey(block.der);
}

template <RSA* (*Decode)(RSA**, const unsigned char**, long)>
RSA* ReadPublicKey(const char* text, std::size_t length, std::string_view label) {
  Block block;
  if (!vemo::pem::FindBlock(
          text, length, [label](std::string_view l) { return l == label; }, block))
    return nullptr;
  if (block.header_length != 0) return nullptr;
  const unsigned char* p = block.der.data();
  return Decode(nullptr, &p, static_cast<long>(block.der.size()));
}

// The memory BIO's current contents; empty when OpenSSL wrote nothing.
SecureBytes TakeText(BIO* bio) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio, &mem);
  if (mem == nullptr || mem->data == nullptr || mem->length == 0) return {};
  return SecureBytes(mem->data, mem->data + mem->length);
}

// Writes the text to the file and reports whether all of it reached it. The
// text goes straight to the file descriptor, with no stdio buffer that would
// keep a copy of a private key in freed memory. A private-key file is made
// readable by its owner only before anything is written to it, also when it
// existed with a wider mode; where that cannot be done (a file of another
// owner), nothing is written and the file keeps its content.
bool WriteFile(const char* path, const SecureBytes& text, bool owner_only) {
#if defined(_WIN32)
  (void)owner_only;
  const int fd = ::_open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  auto write_some = [fd](const unsigned char* p, std::size_t n) {
    return static_cast<long long>(::_write(fd, p, static_cast<unsigned>(n > 1u << 30 ? 1u << 30 : n)));
  };
  auto close_fd = [fd] { return ::_close(fd) == 0; };
#else
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, owner_only ? 0600 : 0666);
  if (fd < 0) return false;
  if ((owner_only && ::fchmod(fd, 0600) != 0) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  auto write_some = [fd](const unsigned char* p, std::size_t n) {
    ssize_t done;
    do {
      done = ::write(fd, p, n);
    } while (done < 0 && errno == EINTR);
    return static_cast<long long>(done);
  };
  auto close_fd = [fd] { return ::close(fd) == 0; };
#endif
  bool ok = true;
  for (std::size_t at = 0; ok && at < text.size();) {
    const long long done = write_some(text.data() + at, text.size() - at);
    ok = done > 0;
    if (ok) at += static_cast<std::size_t>(done);
  }
  return close_fd() && ok;
}

}  // namespace

extern "C" VEMO_API int32_t VEMO_CALL Gen_rsa_keypair(int32_t bits, const char* private_key_path,
                                                      const char* public_key_path) {
  if (private_key_path == nullptr || public_key_path == nullptr) return -1;
  const int size = bits > 0 ? bits : kDefaultBits;
  if (size > kMaxBits) return -1;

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
    if (BIO_reset(bio.get()) != 1) return -1;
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

namespace vemo::rsa {

RSA* LoadPublicKey(const char* text, std::size_t length) {
  // SubjectPublicKeyInfo first, then the PKCS#1 RSAPublicKey form, each
  // searched from the start of the text.
  if (RSA* key = ReadPublicKey<d2i_RSA_PUBKEY>(text, length, kSpkiLabel)) return key;
  return ReadPublicKey<d2i_RSAPublicKey>(text, length, kPkcs1PublicLabel);
}

RSA* LoadPrivateKey(const char* text, std::size_t length) { return ReadPrivateKey(text, length); }

}  // namespace vemo::rsa

// The text counts up to its first zero byte.
extern "C" VEMO_API void* VEMO_CALL Rsa_get_pub_key(const char* pem) {
  if (pem == nullptr) return nullptr;
  return vemo::rsa::LoadPublicKey(pem, std::strlen(pem));
}

extern "C" VEMO_API void* VEMO_CALL Rsa_get_pri_key(const char* pem) {
  if (pem == nullptr) return nullptr;
  return vemo::rsa::LoadPrivateKey(pem, std::strlen(pem));
}
