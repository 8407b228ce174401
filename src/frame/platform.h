// Everything in which the library differs between Windows and POSIX systems:
// the default container path and the path rule, scratch memory for secrets,
// creating a file readable by its owner only, the folder the library was
// loaded from, and the Windows entry routine. Family code includes this
// header and has no platform conditionals of its own.
#ifndef VEMO_FRAME_PLATFORM_H
#define VEMO_FRAME_PLATFORM_H

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "frame/wipe.h"

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace vemo::platform {

// The key container read when the caller gives no path: private.key in the
// current folder, written the way the system spells it.
#if defined(_WIN32)
inline constexpr char kDefaultContainerPath[] = ".\\private.key";
#else
inline constexpr char kDefaultContainerPath[] = "./private.key";
#endif

// The longest container path, in bytes without the terminator: the classic
// Windows path limit (MAX_PATH less the terminator), kept on every system so
// that a path behaves alike everywhere.
inline constexpr std::size_t kMaxPathLength = 259;

// Whether the zero-terminated path is at most kMaxPathLength bytes long; reads
// no further than one byte past the limit.
inline bool PathFits(const char* path) {
  for (std::size_t i = 0; i <= kMaxPathLength; ++i) {
    if (path[i] == '\0') return true;
  }
  return false;
}

// Scratch memory that holds secrets (the decrypted key container): committed
// read-write pages from VirtualAlloc on Windows, OpenSSL's allocator
// elsewhere. Wiped before it is released on every system.
inline unsigned char* AllocateSecretScratch(std::size_t size) {
#if defined(_WIN32)
  return static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
  return static_cast<unsigned char*>(OPENSSL_malloc(size));
#endif
}

inline void ReleaseSecretScratch(unsigned char* p, std::size_t size) noexcept {
  if (p == nullptr) return;
  SecureWipe(p, size);
#if defined(_WIN32)
  VirtualFree(p, 0, MEM_RELEASE);
#else
  OPENSSL_free(p);
#endif
}

struct SecretScratchFree {
  std::size_t size;
  void operator()(unsigned char* p) const noexcept { ReleaseSecretScratch(p, size); }
};
using SecretScratch = std::unique_ptr<unsigned char[], SecretScratchFree>;

// Null when the memory cannot be had.
inline SecretScratch NewSecretScratch(std::size_t size) {
  return SecretScratch(AllocateSecretScratch(size), SecretScratchFree{size});
}

// Creates or empties the file for binary writing. With owner_only, a file
// created here is readable and writable by its owner only (mode 0600) on
// POSIX systems; Windows files take the folder's access rules.
inline std::FILE* OpenForWriting(const char* path, bool owner_only) {
#if !defined(_WIN32)
  if (owner_only) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
    return file;
  }
#else
  (void)owner_only;
#endif
  return std::fopen(path, "wb");
}

// The folder holding the loaded library file (without a trailing separator),
// or "" when the system cannot tell.
inline std::string LibraryFolder() {
  static const char anchor = 0;
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          &anchor, &module)) {
    return {};
  }
  char name[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(module, name, sizeof name);
  if (n == 0 || n >= sizeof name) return {};
  std::string path(name, n);
  const std::size_t cut = path.find_last_of("\\/");
#else
  Dl_info info{};
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path(info.dli_fname);
  const std::size_t cut = path.find_last_of('/');
#endif
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace vemo::platform

// The entry routine of the Windows DLL, defined in the one file that sets
// VEMO_PLATFORM_ENTRY_ROUTINE before including this header. The library wants
// no notifications of threads that start and end; process detach needs
// nothing (static destructors release the library's state).
#if defined(_WIN32) && defined(VEMO_PLATFORM_ENTRY_ROUTINE)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif

#endif  // VEMO_FRAME_PLATFORM_H
