/* Loads vemo_encrypt.dll the two ways the bindings do on Windows and looks up
 * every function they declare:
 *   - Python's ctypes (3.8 and later) with a full path:
 *     LoadLibraryExW(path, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS |
 *     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR), where only the system folders and
 *     the DLL's own folder are searched for its dependencies;
 *   - the C# binding: LoadLibraryExW(path, LOAD_WITH_ALTERED_SEARCH_PATH).
 * Each way must load the DLL with the libcrypto beside it, resolve every name
 * given on the command line by GetProcAddress (an undecorated __cdecl export),
 * and give SM3("abc") through the pointer found.
 *   load_check.exe PATH\vemo_encrypt.dll NAME...
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#  define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#  define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

typedef int32_t(__cdecl* Sm3Function)(const unsigned char*, uint32_t, unsigned char*, uint32_t*);
typedef const char*(__cdecl* VersionFunction)(void);

static int check(const wchar_t* path, DWORD flags, const char* how, int count, char** names) {
  HMODULE module = LoadLibraryExW(path, NULL, flags);
  if (!module) {
    printf("%s: the DLL did not load (error %lu)\n", how, (unsigned long)GetLastError());
    return 1;
  }
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    if (!GetProcAddress(module, names[i])) {
      printf("%s: no export named %s\n", how, names[i]);
      ++failures;
    }
  }
  Sm3Function sm3 = (Sm3Function)(void (*)(void))GetProcAddress(module, "SM3");
  VersionFunction version = (VersionFunction)(void (*)(void))GetProcAddress(module, "vemo_version");
  static const unsigned char expected[32] = {0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4,
                                             0x6b, 0xdc, 0x10, 0xe4, 0xe2, 0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2,
                                             0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
  unsigned char digest[32];
  uint32_t length = sizeof digest;
  if (!sm3 || !version || sm3((const unsigned char*)"abc", 3, digest, &length) != 0 || length != 32 ||
      memcmp(digest, expected, 32) != 0) {
    printf("%s: SM3(\"abc\") through the pointer found did not give the published digest\n", how);
    ++failures;
  }
  if (!failures) printf("%s: loaded library %s, %d names resolved, SM3(\"abc\") right\n", how, version(), count);
  FreeLibrary(module);
  return failures != 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: load_check PATH NAME...\n");
    return 2;
  }
  wchar_t path[MAX_PATH];
  if (!MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, path, MAX_PATH)) return 2;
  int failed = check(path, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, "as Python loads it",
                     argc - 2, argv + 2);
  failed |= check(path, LOAD_WITH_ALTERED_SEARCH_PATH, "as C# loads it", argc - 2, argv + 2);
  return failed;
}
