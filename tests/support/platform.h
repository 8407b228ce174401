// What the tests need from the system, on POSIX systems and on Windows: on
// Windows, the few POSIX calls the tests make (mkdtemp, setenv, unsetenv,
// sysconf, dlopen and its companions) are provided here over the Windows API,
// so that test code stays written against one interface. This header belongs
// to the tests only; the library has its own platform header.
#ifndef VEMO_TESTS_SUPPORT_PLATFORM_H
#define VEMO_TESTS_SUPPORT_PLATFORM_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <direct.h>
#  include <io.h>
#  include <process.h>
#  include <windows.h>
// After windows.h; GetProcessMemoryInfo from kernel32, not psapi.dll.
#  ifndef PSAPI_VERSION
#    define PSAPI_VERSION 2
#  endif
#  include <psapi.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#endif

namespace vemo_testing {

// Files have POSIX permission bits (mode 0600 and the like) only on POSIX
// systems; tests of them skip elsewhere with this reason.
#if defined(_WIN32)
inline constexpr bool kPosixFileModes = false;
#else
inline constexpr bool kPosixFileModes = true;
#endif
inline constexpr char kNoPosixFileModes[] = "Windows files have no POSIX permission bits (mode 0600 and the like)";

// Whether a directory opens like a file (which then reads as empty or fails
// to read): on POSIX systems it does, on Windows it does not open at all.
#if defined(_WIN32)
inline constexpr bool kDirectoriesOpenAsFiles = false;
#else
inline constexpr bool kDirectoriesOpenAsFiles = true;
#endif

// Whether a test can make a file that the test itself cannot read: a POSIX
// file with mode 0 denies reading to anyone but root; on Windows chmod only
// sets the read-only attribute, which does not prevent reading.
inline bool CanDenyReading() {
#if defined(_WIN32)
  return false;
#else
  return ::geteuid() != 0;
#endif
}
inline constexpr char kCannotDenyReading[] =
    "a file cannot be made unreadable to its owner here (root, or Windows where chmod sets only read-only)";

// Resident memory of this process in KiB, or -1 when it cannot be read.
inline long ResidentMemoryKiB() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
#else
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (n != 2) return -1;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
#endif
}

// An anonymous read-write temporary file, removed when it is closed. The
// tmpfile() of Windows' C runtime makes its files in the root of the current
// drive under names that test processes running side by side collide on;
// this one takes a name of its own in the temporary folder.
inline std::FILE* OpenAnonymousTempFile() {
#if defined(_WIN32)
  char dir[MAX_PATH + 1], name[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  if (GetTempFileNameA(dir, "vmo", 0, name) == 0) return nullptr;  // creates the file
  std::FILE* f = std::fopen(name, "w+bD");                         // D: deleted on close
  if (f == nullptr) std::remove(name);
  return f;
#else
  return std::tmpfile();
#endif
}

// Calling convention of CX509's members when they are called through plain
// function pointers: thiscall on 32-bit Windows (this in ECX, the callee
// removes the arguments), the ordinary convention everywhere else.
#if defined(_WIN32) && defined(__i386__)
#  define VEMO_TEST_MEMBER_CALL __attribute__((thiscall))
#else
#  define VEMO_TEST_MEMBER_CALL
#endif

}  // namespace vemo_testing

#if defined(_WIN32)

// ---- POSIX calls over the Windows API -----------------------------------

// Replaces the trailing "XXXXXX" with random characters and creates that
// folder; the template on success, null with errno set otherwise.
inline char* mkdtemp(char* tmpl) {
  const std::size_t n = std::strlen(tmpl);
  if (n < 6 || std::strcmp(tmpl + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = n - 6; i < n; ++i) tmpl[i] = kChars[random() % (sizeof kChars - 1)];
    if (_mkdir(tmpl) == 0) return tmpl;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

#  ifndef _SC_PAGESIZE
#    define _SC_PAGESIZE 30
#  endif
inline long sysconf(int name) {
  if (name != _SC_PAGESIZE) return -1;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<long>(info.dwPageSize);
}

// dlopen and friends: RTLD_NOLOAD returns an already loaded module (taking a
// reference, as on POSIX) and null otherwise; the other flags have no
// counterpart and are ignored.
#  define RTLD_LAZY 0x1
#  define RTLD_NOW 0x2
#  define RTLD_LOCAL 0x0
#  define RTLD_GLOBAL 0x100
#  define RTLD_NOLOAD 0x4

namespace vemo_testing::detail {
inline std::string& DlError() {
  static thread_local std::string text;
  return text;
}
inline void SetDlError(const char* what) {
  DlError() = std::string(what) + ": Windows error " + std::to_string(GetLastError());
}
}  // namespace vemo_testing::detail

inline void* dlopen(const char* path, int flags) {
  HMODULE module = nullptr;
  if (flags & RTLD_NOLOAD) {
    if (!GetModuleHandleExA(0, path, &module)) module = nullptr;
    return module;
  }
  module = LoadLibraryA(path);
  if (module == nullptr) vemo_testing::detail::SetDlError(path);
  return module;
}

inline void* dlsym(void* handle, const char* name) {
  FARPROC p = GetProcAddress(static_cast<HMODULE>(handle), name);
  if (p == nullptr) vemo_testing::detail::SetDlError(name);
  void* out;
  static_assert(sizeof out == sizeof p, "function and data pointers differ in size");
  std::memcpy(&out, &p, sizeof out);
  return out;
}

inline int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1; }

inline char* dlerror() {
  std::string& text = vemo_testing::detail::DlError();
  return text.empty() ? nullptr : &text[0];
}

#endif  // _WIN32

#endif  // VEMO_TESTS_SUPPORT_PLATFORM_H
