// Key container writer. The keys are checked with the library's own
// functions, so whatever is written is what InitX509Info will read back: a
// private key is one that Rsa_sign signs with, a public key one that
// Rsa_encrypt encrypts to, and the pair belongs together when the signature
// verifies.
#include "container_writer.h"

#include <vemo_encrypt.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <vector>

#include "cli.h"
#include "vemo/container_key.h"

namespace vemo_tools {
namespace {

using vemo_cli::Failure;
using vemo_cli::Secret;

constexpr std::size_t kInfoSize = sizeof(ST_X509);
constexpr std::size_t kSignatureSize = 256;
constexpr std::size_t kMaxBlock = 16384 / 8;
const unsigned char kNothing[1] = {0};

// Key and block files are small; anything larger is no key file.
constexpr std::size_t kMaxInputSize = 1 << 20;

bool ReadWhole(const std::string& path, std::string& out) {
  try {
    out = vemo_cli::ReadInput(path, kMaxInputSize);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

// The library parses PEM text up to its first zero byte, so text with one
// inside would be stored whole but loaded cut.
bool LooksLikePem(const std::string& text) {
  return text.find('\0') == std::string::npos && text.find("-----BEGIN ") != std::string::npos;
}

// The key's size in bytes, or 0 when the text holds no key of its kind:
// signing nothing, or encrypting nothing, gives one block.
std::size_t PrivateBlockSize(const std::string& pem) {
  if (!LooksLikePem(pem)) return 0;
  unsigned char block[kMaxBlock];
  uint32_t length = 0;
  return Rsa_sign(pem, kNothing, 0, block, &length) == 0 ? length : 0;
}

std::size_t PublicBlockSize(const std::string& pem) {
  if (!LooksLikePem(pem)) return 0;
  unsigned char block[kMaxBlock];
  int32_t length = 0;
  return Rsa_encrypt(pem, kNothing, 0, block, &length) == 0 && length > 0 ? static_cast<std::size_t>(length) : 0;
}

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Through a temporary file renamed into place: a failure leaves no file. The
// container carries a private key, so the file is readable by its owner only.
bool WriteFile(const std::string& path, const std::vector<unsigned char>& data, bool replace, std::string& error) {
  try {
    vemo_cli::AtomicFile file(path, /*secret=*/true, replace);
    if (std::fwrite(data.data(), 1, data.size(), file.stream()) != data.size()) {
      throw Failure(vemo_cli::kExitInput, "cannot write '" + path + "'");
    }
    file.Commit();
    return true;
  } catch (const Failure& f) {
    error = f.what();
    return false;
  }
}

void HexDump(std::ostream& out, const unsigned char* p, std::size_t n) {
  const auto flags = out.flags();
  for (std::size_t row = 0; row < n; row += 16) {
    out << std::hex << std::setfill('0') << std::setw(4) << row << ' ';
    for (std::size_t i = row; i < row + 16 && i < n; ++i) out << ' ' << std::setw(2) << unsigned{p[i]};
    out << '\n';
  }
  out.flags(flags);
}

}  // namespace

bool WriteContainer(const ContainerInput& input, std::string& error) {
  Secret private_holder;
  std::string public_text;
  if (!ReadWhole(input.private_key_path, private_holder.bytes())) {
    error = "cannot read private key file " + input.private_key_path;
    return false;
  }
  const std::string& private_text = private_holder.bytes();
  if (!ReadWhole(input.public_key_path, public_text)) {
    error = "cannot read public key file " + input.public_key_path;
    return false;
  }
  const std::size_t private_size = PrivateBlockSize(private_text);
  if (private_size == 0) {
    error = input.private_key_path + " holds no unencrypted RSA private key in PEM form";
    return false;
  }
  const std::size_t public_size = PublicBlockSize(public_text);
  if (public_size == 0) {
    error = input.public_key_path + " holds no RSA public key in PEM form";
    return false;
  }
  if (private_size != kSignatureSize || public_size != kSignatureSize) {
    error = "the keys must be 2048-bit RSA (a container's signature is 256 bytes); " +
            (private_size != kSignatureSize ? input.private_key_path + " holds a " + std::to_string(8 * private_size)
                                            : input.public_key_path + " holds a " + std::to_string(8 * public_size)) +
            "-bit key";
    return false;
  }

  ST_X509 info{};
  if (!input.info_path.empty()) {
    std::string block;
    if (!ReadWhole(input.info_path, block)) {
      error = "cannot read information block file " + input.info_path;
      return false;
    }
    if (block.size() != kInfoSize) {
      error = "the information block must be exactly 390 bytes; " + input.info_path + " has " +
              std::to_string(block.size());
      return false;
    }
    std::memcpy(&info, block.data(), kInfoSize);
  }
  const std::size_t stored_private = input.include_private_text ? private_text.size() : 0;
  // The lengths are stored little-endian whatever the host's order.
  unsigned char* block = reinterpret_cast<unsigned char*>(&info);
  PutLe32(block + offsetof(ST_X509, public_key_length), static_cast<uint32_t>(public_text.size()));
  PutLe32(block + offsetof(ST_X509, private_key_length), static_cast<uint32_t>(stored_private));

  // Sized once, so that no copy of the private text is left behind by a
  // reallocation; the holder wipes it at the end.
  Secret plain_holder;
  std::string& plain = plain_holder.bytes();
  plain.reserve(kInfoSize + public_text.size() + stored_private + kSignatureSize);
  plain.assign(reinterpret_cast<const char*>(block), kInfoSize);
  plain += public_text;
  plain.append(private_text, 0, stored_private);
  const std::size_t signed_length = plain.size();
  plain.resize(signed_length + kSignatureSize);
  unsigned char* plain_bytes = reinterpret_cast<unsigned char*>(&plain[0]);
  uint32_t signature_length = 0;
  const int32_t signed_rc = Rsa_sign(private_text, plain_bytes, static_cast<uint32_t>(signed_length),
                                     plain_bytes + signed_length, &signature_length);
  if (signed_rc != 0 || signature_length != kSignatureSize) {
    error = "signing failed";
    return false;
  }
  // The container loads only when its signature verifies with the public key
  // it carries: that is the check that the two keys are one pair.
  if (Rsa_verify(public_text, plain_bytes + signed_length, signature_length, plain_bytes,
                 static_cast<uint32_t>(signed_length)) != 0) {
    error = input.public_key_path + " is not the public half of " + input.private_key_path;
    return false;
  }

  std::vector<unsigned char> sealed(plain.size() + 8);
  int32_t sealed_length = 0;
  unsigned char key[sizeof vemo::kContainerKey];
  std::memcpy(key, vemo::kContainerKey, sizeof key);
  const int32_t sealed_rc =
      Des_encrypt(key, plain_bytes, static_cast<int32_t>(plain.size()), sealed.data(), &sealed_length);
  vemo_cli::WipeBytes(key, sizeof key);
  if (sealed_rc != 0) {
    error = "encryption failed";
    return false;
  }
  sealed.resize(static_cast<std::size_t>(sealed_length));
  return WriteFile(input.output_path, sealed, input.replace, error);
}

bool UsesDevelopmentContainerKey() {
  static const unsigned char kDevelopment[8] = {'0', '0', '0', '0', '0', '0', 0, 0};
  return std::memcmp(vemo::kContainerKey, kDevelopment, sizeof kDevelopment) == 0;
}

bool ShowContainer(const char* path, bool show_private, std::ostream& out, std::string& error) {
  CX509 container;
  const std::string shown = path != nullptr ? path : "private.key in the current directory";
  if (container.InitX509Info(path) != 0) {
    error =
        "cannot load " + shown + ": missing, not made under this build's container key, or altered since it was signed";
    return false;
  }
  ST_X509& info = container.GetX509Info();
  const std::string public_text = container.GetPubKeyStr();
  Secret private_holder(container.GetPriKeyStr());
  const std::string& private_text = private_holder.bytes();
  out << "container: " << shown << '\n'
      << "public key text: " << public_text.size() << " bytes\n"
      << "private key text: " << private_text.size() << " bytes, "
      << (container.GetPriKey() != nullptr ? "loads as an RSA private key" : "no usable private key") << '\n'
      << "information block (390 bytes):\n";
  HexDump(out, reinterpret_cast<const unsigned char*>(&info), sizeof info);
  out << "public key:\n" << public_text;
  if (show_private) out << "private key:\n" << private_text;
  return true;
}

}  // namespace vemo_tools
