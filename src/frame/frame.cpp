// Load-time state and the platform entry routine.
#include "frame/state.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

namespace vemo {

const std::string g_base64_alphabet = kBase64Alphabet;
std::atomic<int32_t> g_hex_dump_column{0};

}  // namespace vemo

#if defined(_WIN32)
// The library needs no per-thread notifications; nothing to do at detach.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
