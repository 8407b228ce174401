// The choice of SM4 path, made from the features frame/cpu.h reports, and
// the library's SM4 functions on top of it.
#include <cstdint>
#include <initializer_list>

#include "frame/cpu.h"
#include "frame/wipe.h"
#include "sm4/paths.h"
#include "sm4/sm4.h"

namespace vemo::sm4 {
namespace {

const PathFunctions* FunctionsOf(Path path) {
  switch (path) {
#if VEMO_SM4_X86
    case Path::kAesNi:
      return &kAesNiFunctions;
    case Path::kAesNiAvx2:
      return &kAesNiAvx2Functions;
    case Path::kGfniAvx2:
      return &kGfniAvx2Functions;
    case Path::kGfniAvx512:
      return &kGfniAvx512Functions;
#endif
    default:
      return &kPortableFunctions;
  }
}

using cpu::Feature;

// The features each path needs, as cpu::Bit() flags.
constexpr uint32_t kAesNiNeeds = cpu::Bit(Feature::kSse2) | cpu::Bit(Feature::kSsse3) | cpu::Bit(Feature::kAes);
constexpr uint32_t kAesNiAvx2Needs = cpu::Bit(Feature::kSsse3) | cpu::Bit(Feature::kAes) | cpu::Bit(Feature::kAvx2);
constexpr uint32_t kGfniAvx2Needs = cpu::Bit(Feature::kAvx2) | cpu::Bit(Feature::kGfni);
constexpr uint32_t kGfniAvx512Needs = kGfniAvx2Needs | cpu::Bit(Feature::kAvx512vl) | cpu::Bit(Feature::kAvx512bw);

// Whether the features `f` (cpu::Available()) run the path.
bool Runs(Path path, uint32_t f) {
#if VEMO_SM4_X86
  switch (path) {
    case Path::kAuto:
    case Path::kPortable:
      return true;
    case Path::kAesNi:
      return (f & kAesNiNeeds) == kAesNiNeeds;
    case Path::kAesNiAvx2:
      return (f & kAesNiAvx2Needs) == kAesNiAvx2Needs;
    case Path::kGfniAvx2:
      return (f & kGfniAvx2Needs) == kGfniAvx2Needs;
    case Path::kGfniAvx512:
      return (f & kGfniAvx512Needs) == kGfniAvx512Needs;
  }
  return false;
#else
  (void)f;
  return path == Path::kAuto || path == Path::kPortable;
#endif
}

// The fastest path the available features run, from one read of them: the
// processor's, less those a test hides (frame/cpu.h).
Path Best() {
  const uint32_t f = cpu::Available();
  for (Path p : {Path::kGfniAvx512, Path::kGfniAvx2, Path::kAesNiAvx2, Path::kAesNi})
    if (Runs(p, f)) return p;
  return Path::kPortable;
}

const PathFunctions& Active() { return *FunctionsOf(Best()); }

}  // namespace

bool PathAvailable(Path path) noexcept { return Runs(path, cpu::Available()); }

Path ActivePath() noexcept { return Best(); }

const char* PathName(Path path) noexcept {
  switch (path) {
    case Path::kAuto:
      return PathName(ActivePath());
    case Path::kPortable:
      return "portable (bitsliced)";
    case Path::kAesNi:
      return "AES-NI + SSSE3";
    case Path::kAesNiAvx2:
      return "AES-NI + AVX2";
    case Path::kGfniAvx2:
      return "GFNI + AVX2";
    case Path::kGfniAvx512:
      return "GFNI + AVX-512";
  }
  return "?";
}

void ExpandKey(const unsigned char key[16], uint32_t rk[32]) noexcept { Active().expand_key(key, rk); }

void ReverseRoundKeys(uint32_t rk[32]) noexcept {
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = rk[i];
    rk[i] = rk[31 - i];
    rk[31 - i] = t;
  }
}

void EncryptBlock(const unsigned char key[16], const unsigned char in[16], unsigned char out[16]) noexcept {
  Active().encrypt_block(key, in, out);
}

void DecryptBlock(const unsigned char key[16], const unsigned char in[16], unsigned char out[16]) noexcept {
  Active().decrypt_block(key, in, out);
}

void CryptBlocks(const uint32_t rk[32], const unsigned char* in, unsigned char* out, size_t blocks) noexcept {
  if (blocks != 0) Active().crypt_blocks(rk, in, out, blocks);
}

void CbcEncryptBlocks(const uint32_t rk[32], unsigned char iv[16], const unsigned char* in, unsigned char* out,
                      size_t blocks) noexcept {
  if (blocks == 0) return;
  const PathFunctions& f = Active();
  if (f.cbc_encrypt != nullptr) {
    f.cbc_encrypt(rk, iv, in, out, blocks);
    return;
  }
  unsigned char x[16];
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 16) {
    for (int i = 0; i < 16; ++i) x[i] = static_cast<unsigned char>(in[i] ^ iv[i]);
    f.crypt_blocks(rk, x, iv, 1);
    for (int i = 0; i < 16; ++i) out[i] = iv[i];
  }
  SecureWipe(x, sizeof x);
}

}  // namespace vemo::sm4
