// Loads and unloads the shared library a few hundred times in one process,
// calling exports of every family each time, and checks that the library
// really goes away at each unload and that the process's memory does not
// grow. The sanitizer build runs the same test with LeakSanitizer, which
// reports anything a cycle left behind. This executable must not link the
// library, or it would never be unloaded.
#include <vemo_encrypt.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harden_util.h"

#if defined(__SANITIZE_ADDRESS__)
#  define VEMO_UNDER_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define VEMO_UNDER_ASAN 1
#  endif
#endif

namespace {

using vemo_harden::Bytes;

long ResidentKiB() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (n != 2) return -1;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The library, loaded for one cycle.
class Library {
 public:
  Library() : handle_(dlopen(VEMO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool loaded() const { return handle_ != nullptr; }

  template <class F>
  F* Get(const char* name) {
    void* p = dlsym(handle_, name);
    if (p == nullptr) ADD_FAILURE() << "missing export " << name;
    return reinterpret_cast<F*>(p);
  }

 private:
  void* handle_;
};

bool StillLoaded() {
  void* h = dlopen(VEMO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// One cycle's calls, each with its result checked; returns false on the
// first wrong result.
bool Exercise(Library& lib) {
  auto* encode = lib.Get<decltype(Base64_encode)>("Base64_encode");
  auto* decode = lib.Get<decltype(Base64_decode)>("Base64_decode");
  auto* sm3 = lib.Get<decltype(SM3)>("SM3");
  auto* sm4_encrypt = lib.Get<decltype(SM4_encrypt)>("SM4_encrypt");
  auto* sm4_decrypt = lib.Get<decltype(SM4_decrypt)>("SM4_decrypt");
  if (!encode || !decode || !sm3 || !sm4_encrypt || !sm4_decrypt) return false;

  const std::string text(4096, 'x');
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::string b64 = encode(data, static_cast<uint32_t>(text.size()));
  if (decode(b64) != text) return false;

  unsigned char digest[32];
  uint32_t len = 32;
  if (sm3(data, static_cast<uint32_t>(text.size()), digest, &len) != 0) return false;
  if (Bytes(digest, digest + 32) != vemo_harden::EvpDigest(EVP_sm3(), data, text.size())) return false;
  if (sm3(nullptr, 0, digest, &len) != -1) return false;  // a refusal path too

  unsigned char block[16], back[16];
  sm4_encrypt(digest, digest + 16, block);
  sm4_decrypt(digest, block, back);
  if (std::memcmp(back, digest + 16, 16) != 0) return false;
  return true;
}

TEST(Reload, LoadingAndUnloadingLeavesNothingBehind) {
  constexpr int kWarmUp = 30;
  constexpr int kCycles = 300;
  long after_warm_up = 0;
  for (int i = 0; i < kCycles; ++i) {
    {
      Library lib;
      ASSERT_TRUE(lib.loaded()) << dlerror();
      ASSERT_TRUE(Exercise(lib)) << "cycle " << i;
    }
    ASSERT_FALSE(StillLoaded()) << "the library stayed mapped after dlclose (cycle " << i << ")";
    if (i + 1 == kWarmUp) after_warm_up = ResidentKiB();
  }
  const long at_end = ResidentKiB();
  ASSERT_GT(after_warm_up, 0);
  std::printf("resident memory after %d cycles: %ld KiB, after %d: %ld KiB\n", kWarmUp, after_warm_up, kCycles,
              at_end);
#if !defined(VEMO_UNDER_ASAN)
  // A leak of one small object per cycle stays below this bound, but
  // LeakSanitizer reports those; what this catches is the loss of whole
  // contexts, providers or mappings per cycle.
  EXPECT_LT(at_end - after_warm_up, 4096) << "resident memory grew by " << at_end - after_warm_up << " KiB";
#endif
}

}  // namespace
