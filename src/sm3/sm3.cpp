// SM3 digest: the incremental hasher and the SM3 export.
#include "sm3/sm3.h"

#include "frame/load_store.h"
#include "frame/wipe.h"

#include <vemo_encrypt.h>

#include <cstring>

namespace vemo::sm3 {

using vemo::Store32;

Hasher::~Hasher() { SecureWipe(this, sizeof *this); }

void Hasher::Init() noexcept {
  std::memcpy(state_, kIv.data(), sizeof state_);
  length_ = 0;
  used_ = 0;
}

Hasher::Hasher(const State& state, uint64_t length) noexcept : length_(length), used_(0) {
  std::memcpy(state_, state.data(), sizeof state_);
}

void Hasher::Update(const void* data, size_t len) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  if (used_ != 0) {
    const size_t take = len < kBlockBytes - used_ ? len : kBlockBytes - used_;
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    len -= take;
    if (used_ < kBlockBytes) return;
    Compress(state_, buffer_, 1);
    used_ = 0;
  }
  if (len >= kBlockBytes) {
    Compress(state_, p, len / kBlockBytes);
    p += len - len % kBlockBytes;
    len %= kBlockBytes;
  }
  if (len != 0) std::memcpy(buffer_, p, len);
  used_ = len;
}

void Hasher::Final(unsigned char out[kDigestBytes]) noexcept {
  // Padding: 0x80, zeros up to 56 bytes mod 64, the length in bits as 64
  // bits big-endian.
  const uint64_t bits = length_ << 3;
  buffer_[used_++] = 0x80;
  if (used_ > kBlockBytes - 8) {
    std::memset(buffer_ + used_, 0, kBlockBytes - used_);
    Compress(state_, buffer_, 1);
    used_ = 0;
  }
  std::memset(buffer_ + used_, 0, kBlockBytes - 8 - used_);
  Store32(buffer_ + 56, static_cast<uint32_t>(bits >> 32));
  Store32(buffer_ + 60, static_cast<uint32_t>(bits));
  Compress(state_, buffer_, 1);
  for (int i = 0; i < 8; ++i) Store32(out + 4 * i, state_[i]);
  SecureWipe(this, sizeof *this);
}

void Hash(const void* data, size_t len, unsigned char out[kDigestBytes]) noexcept {
  Hasher h;
  h.Update(data, len);
  h.Final(out);
}

}  // namespace vemo::sm3

extern "C" VEMO_API int32_t VEMO_CALL SM3(const unsigned char* data, uint32_t count, unsigned char* digest,
                                          uint32_t* digest_length) {
  using vemo::sm3::kDigestBytes;
  if (data == nullptr || count == 0 || digest == nullptr || *digest_length < kDigestBytes) return -1;
  vemo::sm3::Hash(data, count, digest);
  *digest_length = kDigestBytes;
  return 0;
}
