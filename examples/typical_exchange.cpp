// The typical exchange with vemo_encrypt, as an application would write it:
// an SM2 key pair handed out as text, encryption to it and signatures with
// it; then the same with RSA keys in PEM files.
//
// Build against an installed library with CMake (see CMakeLists.txt here) or
// with pkg-config:
//   c++ -std=c++17 typical_exchange.cpp $(pkg-config --cflags --libs vemo_encrypt)
#include <vemo_encrypt.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

const unsigned char* U8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool Check(const char* step, bool ok) {
  std::printf("%-44s %s\n", step, ok ? "ok" : "FAILED");
  return ok;
}

bool Sm2Exchange(const std::string& message) {
  bool ok = true;
  // 1. The receiver makes a key pair: Base64 text, 88 and 44 characters.
  std::string public_text, private_text;
  ok &= Check("SM2 key pair as text",
              SM2_gen_keypair(public_text, private_text) == 0 && public_text.size() == 88 && private_text.size() == 44);

  // 2. The sender turns the public-key text into its 65 bytes and encrypts:
  //    C1 || C2 || C3, 97 bytes longer than the message.
  const std::string public_key = Base64_decode(public_text);
  std::vector<unsigned char> cipher(message.size() + 97);
  uint32_t cipher_length = uint32_t(cipher.size());  // room in, length out
  ok &= Check("SM2 encrypt",
              SM2_encrypt(public_key, U8(message), int32_t(message.size()), cipher.data(), &cipher_length) == 0);

  // 3. The receiver decrypts with its 32 private-key bytes. Only 0 is success.
  const std::string private_key = Base64_decode(private_text);
  std::vector<unsigned char> plain(cipher_length - 97);
  uint32_t plain_length = uint32_t(plain.size());
  ok &= Check("SM2 decrypt",
              SM2_decrypt(private_key, cipher.data(), int32_t(cipher_length), plain.data(), &plain_length) == 0 &&
                  std::string(plain.begin(), plain.begin() + plain_length) == message);

  // 4. Signatures take the same keys as raw bytes: 64 bytes r || s.
  unsigned char signature[64];
  ok &= Check("SM2 sign",
              SM2_sign(U8(message), int32_t(message.size()), U8(public_key), U8(private_key), signature) == 0);
  ok &= Check("SM2 verify", SM2_verify(U8(message), int32_t(message.size()), U8(public_key), signature) == 0);
  return ok;
}

// Read_file returns malloc'd, zero-terminated text, released with free().
std::string ReadText(const std::string& path) {
  char* text = Read_file(path.c_str());
  if (!text) return std::string();
  std::string s(text);
  std::free(text);
  return s;
}

bool RsaExchange(const std::string& message, const std::filesystem::path& dir) {
  bool ok = true;
  const std::string private_path = (dir / "rsa_private.pem").string();
  const std::string public_path = (dir / "rsa_public.pem").string();
  ok &= Check("RSA key pair to PEM files", Gen_rsa_keypair(2048, private_path.c_str(), public_path.c_str()) == 0);
  const std::string private_pem = ReadText(private_path);
  const std::string public_pem = ReadText(public_path);

  unsigned char signature[256];
  uint32_t signature_length = 0;
  ok &= Check("RSA sign (SHA-256)",
              Rsa_sign(private_pem, U8(message), uint32_t(message.size()), signature, &signature_length) == 0);
  ok &= Check("RSA verify",
              Rsa_verify(public_pem, signature, signature_length, U8(message), uint32_t(message.size())) == 0);

  unsigned char cipher[256], plain[256];
  int32_t cipher_length = 0, plain_length = 0;
  ok &=
      Check("RSA encrypt", Rsa_encrypt(public_pem, U8(message), int32_t(message.size()), cipher, &cipher_length) == 0);
  ok &= Check("RSA decrypt", Rsa_decrypt(private_pem, cipher, plain, &plain_length) == 0 &&
                                 std::string(reinterpret_cast<char*>(plain), size_t(plain_length)) == message);
  return ok;
}

}  // namespace

int main() {
  const std::string message = "Meet at the north gate at noon.";
  std::error_code ec;
  const auto dir = std::filesystem::temp_directory_path() / ("vemo-example-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir, ec);

  bool ok = Sm2Exchange(message);
  ok &= RsaExchange(message, dir);
  std::filesystem::remove_all(dir, ec);

  std::printf("%s\n", ok ? "typical exchange: all steps checked out" : "typical exchange: FAILED");
  return ok ? 0 : 1;
}
