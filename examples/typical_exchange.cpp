// The typical exchange with vemo_encrypt, as an application would write it.
// Build against an installed library with CMake (see CMakeLists.txt here) or
// with pkg-config:
//   c++ -std=c++17 typical_exchange.cpp $(pkg-config --cflags --libs vemo_encrypt)
#include <vemo_encrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool Check(const char* step, bool ok) {
  std::printf("%-40s %s\n", step, ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main() {
  bool ok = true;
  const std::string message = "Meet at the north gate at noon.";

  // Digest: SM3 always gives 32 bytes; success shows in the out-length.
  unsigned char digest[32];
  uint32_t digest_length = sizeof digest;
  SM3(Bytes(message), uint32_t(message.size()), digest, &digest_length);
  ok &= Check("SM3 digest of the message", digest_length == 32);

  // Text form for carrying binary data: Base64.
  std::string text = Base64_encode(digest, digest_length);
  ok &= Check("Base64 round trip of the digest", Base64_decode(text) == std::string(reinterpret_cast<char*>(digest), 32));

  // SM4 works on single 16-byte blocks; modes and padding are the caller's.
  const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  unsigned char block[16], back[16];
  std::memcpy(block, message.data(), 16);
  SM4_encrypt(key, block, block);
  SM4_decrypt(key, block, back);
  ok &= Check("SM4 block round trip", std::memcmp(back, message.data(), 16) == 0);

  std::printf("%s\n", ok ? "typical exchange: all steps checked out" : "typical exchange: FAILED");
  return ok ? 0 : 1;
}
