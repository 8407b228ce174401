// Load-time state and the platform entry routine.
#include "frame/state.h"

// This file holds the Windows entry routine.
#define VEMO_PLATFORM_ENTRY_ROUTINE
#include "frame/platform.h"

namespace vemo {

const std::string g_base64_alphabet = kBase64Alphabet;
std::atomic<int32_t> g_hex_dump_column{0};

}  // namespace vemo
