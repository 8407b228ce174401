// Shows Base64, SM3 and SM4 at work through the library's exports.
#include <vemo_encrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Two digits per byte, high half first: 0xab gives 10 and 11, hence "ab", and a 32-byte digest
// becomes 64 characters.
std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Hands ok back unchanged so that main can print a step and fold its result into the total in one
// expression.
bool step(const char* what, bool ok) {
  std::printf("%-48s %s\n", what, ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main() {
  bool all = true;
  const std::string text = "vemo_encrypt demonstration";
  std::string b64 = Base64_encode(reinterpret_cast<const unsigned char*>(text.data()), uint32_t(text.size()));
  // `&=` does not short-circuit, so later steps still run and print after a failure, and one false
  // keeps the exit code at 1.
  all &= step(("Base64: " + b64).c_str(), Base64_decode(b64) == text);

  unsigned char digest[32];
  uint32_t digest_len = sizeof digest;
  const unsigned char abc[] = {'a', 'b', 'c'};
  int rc = SM3(abc, 3, digest, &digest_len);
  all &= step(("SM3(\"abc\") = " + hex(digest, 32).substr(0, 16) + "...").c_str(),
              rc == 0 && hex(digest, 32) == "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");

  const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  unsigned char block[16], back[16];
  // The key doubles as the plaintext block, which is why the decrypted block is compared with key
  // below.
  SM4_encrypt(key, key, block);
  SM4_decrypt(key, block, back);
  all &= step(("SM4 block: " + hex(block, 16)).c_str(),
              hex(block, 16) == "681edf34d206965e86b3e94f536e4246" && std::memcmp(back, key, 16) == 0);

  std::printf("%s\n", all ? "all steps checked out" : "some steps FAILED");
  return all ? 0 : 1;
}
