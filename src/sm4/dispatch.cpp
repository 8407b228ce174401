// The choice of SM4 path, made once from the processor's features, and the
// library's SM4 functions on top of it.
#include <atomic>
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

bool Runs(Path path) {
#if VEMO_SM4_X86
  const auto& cpu = vemo::cpu::X86();
  switch (path) {
    case Path::kAuto:
    case Path::kPortable:
      return true;
    case Path::kAesNi:
      return cpu.sse2 && cpu.ssse3 && cpu.aes;
    case Path::kAesNiAvx2:
      return cpu.ssse3 && cpu.aes && cpu.avx2;
    case Path::kGfniAvx2:
      return cpu.avx2 && cpu.gfni;
    case Path::kGfniAvx512:
      return cpu.avx2 && cpu.gfni && cpu.avx512vl && cpu.avx512bw;
  }
  return false;
#else
  return path == Path::kAuto || path == Path::kPortable;
#endif
}

Path Best() {
  for (Path p : {Path::kGfniAvx512, Path::kGfniAvx2, Path::kAesNiAvx2, Path::kAesNi})
    if (Runs(p)) return p;
  return Path::kPortable;
}

std::atomic<Path> forced{Path::kAuto};
std::atomic<const PathFunctions*> forced_functions{nullptr};

const PathFunctions& Active() {
  static const PathFunctions* best = FunctionsOf(Best());
  const PathFunctions* f = forced_functions.load(std::memory_order_relaxed);
  return f != nullptr ? *f : *best;
}

}  // namespace

bool PathAvailable(Path path) noexcept { return Runs(path); }

bool SelectPathForTesting(Path path) noexcept {
  if (!Runs(path)) return false;
  forced.store(path, std::memory_order_relaxed);
  forced_functions.store(path == Path::kAuto ? nullptr : FunctionsOf(path), std::memory_order_relaxed);
  return true;
}

Path ActivePath() noexcept {
  const Path p = forced.load(std::memory_order_relaxed);
  if (p != Path::kAuto) return p;
  static const Path best = Best();
  return best;
}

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

}  // namespace vemo::sm4
