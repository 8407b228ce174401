// SM3 digest (GB/T 32905-2016): the compression function and an incremental
// hasher. The hasher is a plain value: copying it copies the state, so a
// common prefix can be hashed once and its state reused for several endings.
#ifndef VEMO_GM_SM3_H
#define VEMO_GM_SM3_H

#include <cstddef>
#include <cstdint>

namespace vemo::sm3 {

constexpr size_t kDigestBytes = 32;
constexpr size_t kBlockBytes = 64;

// Runs the compression function over `blocks` whole 64-byte blocks.
void Compress(uint32_t state[8], const unsigned char* data, size_t blocks) noexcept;

class Hasher {
 public:
  Hasher() noexcept { Init(); }
  Hasher(const Hasher&) = default;
  Hasher& operator=(const Hasher&) = default;
  // The buffered tail may hold secret input (a shared point in the key
  // derivation): it is wiped when the hasher goes.
  ~Hasher();

  void Init() noexcept;
  void Update(const void* data, size_t len) noexcept;
  // Writes the digest and wipes the state; Init() starts a new message.
  void Final(unsigned char out[kDigestBytes]) noexcept;

 private:
  uint32_t state_[8];
  uint64_t length_;  // bytes hashed so far
  unsigned char buffer_[kBlockBytes];
  size_t used_;  // bytes in buffer_, always < kBlockBytes between calls
};

// One-shot digest of len bytes.
void Hash(const void* data, size_t len, unsigned char out[kDigestBytes]) noexcept;

}  // namespace vemo::sm3

#endif  // VEMO_GM_SM3_H
