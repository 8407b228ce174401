// The library's only global state.
#ifndef VEMO_FRAME_STATE_H
#define VEMO_FRAME_STATE_H

#include <atomic>
#include <cstdint>
#include <string>

namespace vemo {

// The 64 characters of the RFC 4648 Base64 alphabet, in value order.
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The alphabet as a library-wide string: filled during the library's static
// initialisation, released by the destructor that the runtime registers for
// it, so it is freed when the library is unloaded.
extern const std::string g_base64_alphabet;

// Bytes on the current hex-dump line (0..15 between writes). Shared by all
// hex-dump output of the process. Each read and write is a relaxed atomic
// access, so concurrent dumps are no data race; they are still not
// synchronised with each other (lines may break in the wrong places).
extern std::atomic<int32_t> g_hex_dump_column;

}  // namespace vemo

#endif  // VEMO_FRAME_STATE_H
