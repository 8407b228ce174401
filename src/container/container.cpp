// Key container: an RSA key pair as PEM text with a 390-byte information
// block, signed with the pair's own private key and DES-encrypted under the
// container key the library was built with.
//
// Plaintext layout:
//   0            390   information block; Lpub at 126, Lpri at 130 (LE)
//   390          Lpub  public-key PEM text
//   390+Lpub     Lpri  private-key PEM text (may be empty)
//   390+Lpub+Lpri 256  SHA-256 RSA signature over everything before it
//   ...                anything after the signature is ignored
//
// RSA handles are the library's key type, and sharing them between copies
// needs the RSA reference count.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <vemo_encrypt.h>

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "frame/file_ptr.h"
#include "frame/platform.h"
#include "frame/wipe.h"
#include "rsa/internal.h"
#include "symmetric/internal.h"
#include "vemo/container_key.h"

namespace {

constexpr int64_t kInfoSize = sizeof(ST_X509);
constexpr int64_t kSignatureSize = 256;
constexpr std::size_t kPublicLengthOffset = offsetof(ST_X509, public_key_length);
constexpr std::size_t kPrivateLengthOffset = offsetof(ST_X509, private_key_length);
// Each scratch buffer has this much room beyond the file's size, more than
// the block of slack DES decryption may write.
constexpr long kScratchSlack = 2048;
// Scratch memory for the file and its plaintext, wiped before release: the
// plaintext holds a private key.
using vemo::platform::NewSecretScratch;
using Scratch = vemo::platform::SecretScratch;

int32_t ReadLe32(const unsigned char* p) {
  const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

void ReleaseKey(void*& key) {
  if (key != nullptr) RSA_free(static_cast<RSA*>(key));
  key = nullptr;
}

// One more reference for the object that stores the handle. When the
// reference cannot be taken the copy holds no handle, rather than one that
// would be released once too often.
void* ShareKey(void* key) {
  if (key == nullptr || RSA_up_ref(static_cast<RSA*>(key)) != 1) return nullptr;
  return key;
}

void WipeText(std::string& text) {
  if (!text.empty()) vemo::SecureWipe(&text[0], text.size());
  text.clear();
}

}  // namespace

CX509::CX509() : private_key_(nullptr), public_key_(nullptr), info_{} {}

CX509::CX509(const CX509& other)
    : public_key_pem_(other.public_key_pem_),
      private_key_pem_(other.private_key_pem_),
      private_key_(ShareKey(other.private_key_)),
      public_key_(ShareKey(other.public_key_)),
      info_(other.info_) {}

// Copy and swap: whatever can throw (the copies of the texts) happens
// before this object changes, and the copy's destructor then releases this
// object's former handles and wipes its former texts.
CX509& CX509::operator=(const CX509& other) {
  if (this == &other) return *this;
  CX509 copy(other);
  std::swap(public_key_pem_, copy.public_key_pem_);
  std::swap(private_key_pem_, copy.private_key_pem_);
  std::swap(private_key_, copy.private_key_);
  std::swap(public_key_, copy.public_key_);
  std::swap(info_, copy.info_);
  return *this;
}

CX509::~CX509() {
  ReleaseKey(public_key_);
  ReleaseKey(private_key_);
  vemo::SecureWipe(&info_, sizeof info_);
  WipeText(private_key_pem_);
}

int32_t CX509::InitX509Info(const char* path) {
  if (path == nullptr) path = vemo::platform::kDefaultContainerPath;
  // A path longer than the limit is refused rather than cut, which would
  // open a different file.
  if (!vemo::platform::PathFits(path)) return -1;

  vemo::FilePtr file(std::fopen(path, "rb"));
  if (!file) return -1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
  const long file_size = std::ftell(file.get());
  // DES decryption takes a 32-bit count, and the scratch size must fit one.
  if (file_size < 0 || file_size > std::numeric_limits<int32_t>::max() - kScratchSlack) return -1;
  std::rewind(file.get());
  const std::size_t size = static_cast<std::size_t>(file_size);
  const std::size_t scratch_size = size + kScratchSlack;

  Scratch encrypted = NewSecretScratch(scratch_size);
  if (!encrypted) return -1;
  if (std::fread(encrypted.get(), 1, size, file.get()) != size) return -1;
  file.reset();

  Scratch plain = NewSecretScratch(scratch_size);
  if (!plain) return -1;
  int32_t plain_length = 0;
  {
    vemo::Wiped<unsigned char[8]> key;
    std::memcpy(key.get(), vemo::kContainerKey, sizeof key.get());
    if (vemo::symmetric::DesEcbDecrypt(key.get(), encrypted.get(), static_cast<int32_t>(size), plain.get(),
                                       &plain_length) != 0) {
      return -1;
    }
  }
  if (plain_length <= kInfoSize) return -1;
  const unsigned char* p = plain.get();
  const int32_t public_length = ReadLe32(p + kPublicLengthOffset);
  const int32_t private_length = ReadLe32(p + kPrivateLengthOffset);
  if (public_length < 0 || private_length < 0) return -1;
  // 64-bit sums of values below 2^31 cannot overflow.
  const int64_t signed_length = kInfoSize + public_length + private_length;
  if (signed_length + kSignatureSize > plain_length) return -1;

  // The object takes the file's content from here on.
  std::memcpy(&info_, p, sizeof info_);
  // The record holds the two lengths in the host's byte order.
  info_.public_key_length = public_length;
  info_.private_key_length = private_length;
  public_key_pem_.assign(reinterpret_cast<const char*>(p + kInfoSize), static_cast<std::size_t>(public_length));
  // The key text up to its first zero byte, as Rsa_get_pub_key reads it.
  void* public_key = vemo::rsa::LoadPublicKey(public_key_pem_.c_str(), std::strlen(public_key_pem_.c_str()));
  ReleaseKey(public_key_);
  public_key_ = public_key;
  if (public_key_ == nullptr) return -1;

  // Checked with the public key the file itself carries (just loaded),
  // before the private key is taken from it.
  if (!vemo::rsa::VerifySha256(static_cast<RSA*>(public_key_), p + signed_length, kSignatureSize, p,
                               static_cast<std::size_t>(signed_length))) {
    return -1;
  }

  WipeText(private_key_pem_);
  private_key_pem_.assign(reinterpret_cast<const char*>(p + kInfoSize + public_length),
                          static_cast<std::size_t>(private_length));
  // A container may carry no usable private key: a null handle is stored.
  void* private_key = vemo::rsa::LoadPrivateKey(private_key_pem_.c_str(), std::strlen(private_key_pem_.c_str()));
  ReleaseKey(private_key_);
  private_key_ = private_key;
  return 0;
}

void CX509::ReleaseX509() {
  ReleaseKey(public_key_);
  ReleaseKey(private_key_);
  std::memset(&info_, 0, sizeof info_);
}

ST_X509& CX509::GetX509Info() { return info_; }

void* CX509::GetPubKey() { return public_key_; }

void* CX509::GetPriKey() { return private_key_; }

std::string CX509::GetPubKeyStr() { return public_key_pem_; }

std::string CX509::GetPriKeyStr() { return private_key_pem_; }
