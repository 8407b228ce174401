// Key container writer. The keys are checked with the library's own loaders,
// so whatever is written is what InitX509Info will read back; the key-size and
// pairing checks need the RSA handles' fields.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "container_writer.h"

#include <vemo_encrypt.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <memory>
#include <vector>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

#include "vemo/container_key.h"

namespace vemo_tools {
namespace {

// Builds and displays signed, encrypted key containers. WriteContainer reads two PEM files, loads
// them as RSA handles to check size and pairing, then lays out one buffer: information block,
// public key text, optional private key text, signature. The text lengths go into the block before
// signing, because the signature covers them, and the whole buffer is encrypted only after the
// signature has verified. ShowContainer goes the other way, loading a container through CX509 and
// printing its parts. Both return false with a message in error when a step fails.
constexpr std::size_t kInfoSize = sizeof(ST_X509);
// An RSA signature is as long as the modulus, so this follows from kKeyBits: 2048 / 8 = 256. The
// two must change together, along with the error text that spells the numbers out.
constexpr std::size_t kSignatureSize = 256;
constexpr int kKeyBits = 2048;

// Memory that held key text or plaintext is wiped before release.
template <class T>
struct Wiping : std::allocator<T> {
  using value_type = T;
  Wiping() = default;
  template <class U>
  Wiping(const Wiping<U>&) noexcept {}
  // Containers rebind their allocator to other types; without this member they could end up with a
  // plain std::allocator, and the wiping would be lost.
  template <class U>
  struct rebind {
    using other = Wiping<U>;
  };
  // n is the allocated element count, not the vector's size, so spare capacity is wiped too. A
  // growing vector releases its old buffer through here as well, which is why SecretBytes may grow
  // while SecretText may not.
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>::deallocate(p, n);
  }
};
using SecretBytes = std::vector<unsigned char, Wiping<unsigned char>>;

// A string that wipes its characters when it goes; it is sized once and
// never grows, so no unwiped copy is left behind by a reallocation.
struct SecretText {
  std::string text;
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};

struct RsaFree {
  // The handles are held as void pointers, so the cast back to RSA* has to happen here, before
  // RSA_free.
  void operator()(void* key) const noexcept { RSA_free(static_cast<RSA*>(key)); }
};
using RsaPtr = std::unique_ptr<void, RsaFree>;

// Key and block files are small; anything larger is no key file.
constexpr std::streamoff kMaxInputSize = 1 << 20;

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  in.seekg(0, std::ios::end);
  // tellg gives -1 when the seek failed, which the range check below turns into a refusal. A file
  // of exactly 1048576 bytes is still accepted.
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxInputSize) return false;
  in.seekg(0, std::ios::beg);
  // Sizing the string once, before reading, keeps SecretText's no-reallocation rule. An empty file
  // succeeds with empty text; for keys, LooksLikePem then rejects it.
  out.resize(static_cast<std::size_t>(size));
  in.read(&out[0], size);
  return in.gcount() == size;
}

// The library parses PEM text up to its first zero byte, so text with one
// inside would be stored whole but loaded cut.
bool LooksLikePem(const std::string& text) {
  return text.find('\0') == std::string::npos && text.find("-----BEGIN ") != std::string::npos;
}

// Least significant byte first: 451 (0x1C3) is stored as C3 01 00 00.
void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& data, std::string& error) {
#if defined(_WIN32)
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  bool ok = out.is_open();
  if (ok) {
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffered bytes, so the stream state is tested only afterwards; a full
    // disk may show up no earlier than this.
    out.close();
    ok = !out.fail();
  }
  if (!ok) error = "cannot write " + path;
  return ok;
#else
  // The container carries a private key: a new file is readable by its owner
  // only. An existing file keeps its permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    // write may accept only part of the data, so the loop continues from done. An interrupted call
    // is retried; any other failure leaves done short, which the check after the loop detects.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // close may overwrite errno, so the write error is kept first. If all bytes were written, saved
  // stays 0 and the message uses the error from close.
  const int saved = done < data.size() ? errno : 0;
  if (::close(fd) != 0 || done < data.size()) {
    error = "cannot write " + path + ": " + std::strerror(saved != 0 ? saved : errno);
    ::unlink(path.c_str());
    return false;
  }
  return true;
#endif
}

void HexDump(std::ostream& out, const unsigned char* p, std::size_t n) {
  const auto flags = out.flags();
  for (std::size_t row = 0; row < n; row += 16) {
    out << std::hex << std::setfill('0') << std::setw(4) << row << ' ';
    // setw applies to one output only, so it is repeated for each byte. The conversion to unsigned
    // prints a number instead of a character. For 390 bytes the last row starts at 0180 and holds
    // 6 bytes.
    for (std::size_t i = row; i < row + 16 && i < n; ++i) out << ' ' << std::setw(2) << unsigned{p[i]};
    out << '\n';
  }
  out.flags(flags);
}

}  // namespace

bool WriteContainer(const ContainerInput& input, std::string& error) {
  SecretText private_holder, public_holder;
  const std::string& private_text = private_holder.text;
  const std::string& public_text = public_holder.text;
  if (!ReadWhole(input.private_key_path, private_holder.text)) {
    error = "cannot read private key file " + input.private_key_path;
    return false;
  }
  if (!ReadWhole(input.public_key_path, public_holder.text)) {
    error = "cannot read public key file " + input.public_key_path;
    return false;
  }
  // Text that fails the PEM check never reaches the loader; the null handle leads to the same
  // message as a key the loader rejects.
  RsaPtr private_key(LooksLikePem(private_text) ? Rsa_get_pri_key(private_text.c_str()) : nullptr);
  if (!private_key) {
    error = input.private_key_path + " holds no unencrypted RSA private key in PEM form";
    return false;
  }
  RsaPtr public_key(LooksLikePem(public_text) ? Rsa_get_pub_key(public_text.c_str()) : nullptr);
  if (!public_key) {
    error = input.public_key_path + " holds no RSA public key in PEM form";
    return false;
  }
  const RSA* pri = static_cast<const RSA*>(private_key.get());
  const RSA* pub = static_cast<const RSA*>(public_key.get());
  // This has to come before signing: the buffer reserves exactly 256 bytes for the signature, and
  // a larger key would produce a longer one.
  if (RSA_bits(pri) != kKeyBits || RSA_bits(pub) != kKeyBits) {
    error = "the keys must be 2048-bit RSA (a container's signature is 256 bytes); " +
            (RSA_bits(pri) != kKeyBits ? input.private_key_path + " holds a " + std::to_string(RSA_bits(pri))
                                       : input.public_key_path + " holds a " + std::to_string(RSA_bits(pub))) +
            "-bit key";
    return false;
  }
  // Equal modulus and public exponent make the two a pair. Without this check, a container could
  // carry a public key that does not match its signature.
  if (BN_cmp(RSA_get0_n(pri), RSA_get0_n(pub)) != 0 || BN_cmp(RSA_get0_e(pri), RSA_get0_e(pub)) != 0) {
    error = input.public_key_path + " is not the public half of " + input.private_key_path;
    return false;
  }

  // Zero-initialized, so without an information file every field except the two lengths set below
  // stays zero.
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
  // Leaving the private text out only affects what is stored; the key still signs the container.
  // The stored length is then 0.
  const std::size_t stored_private = input.include_private_text ? private_text.size() : 0;
  // The lengths are stored little-endian whatever the host's order.
  unsigned char* block = reinterpret_cast<unsigned char*>(&info);
  // Written after the optional block is copied in, so lengths found in a supplied file are
  // replaced by the real ones.
  PutLe32(block + offsetof(ST_X509, public_key_length), static_cast<uint32_t>(public_text.size()));
  PutLe32(block + offsetof(ST_X509, private_key_length), static_cast<uint32_t>(stored_private));

  SecretBytes plain(block, block + kInfoSize);
  plain.insert(plain.end(), public_text.begin(), public_text.end());
  plain.insert(plain.end(), private_text.begin(), private_text.begin() + static_cast<std::ptrdiff_t>(stored_private));
  const std::size_t signed_length = plain.size();
  // Resized before the call below takes its pointers, since a resize may move the buffer. With
  // texts of 451 and 1704 bytes, signed_length is 390 + 451 + 1704 = 2545, the signature fills
  // offsets 2545 to 2800, and the total is 2801.
  plain.resize(signed_length + kSignatureSize);
  uint32_t signature_length = 0;
  const int32_t signed_rc = Rsa_sign(private_text, plain.data(),
                                     static_cast<uint32_t>(signed_length), plain.data() + signed_length,
                                     &signature_length);
  if (signed_rc != 0 || signature_length != kSignatureSize) {
    error = "signing failed";
    return false;
  }
  // Checks the signature against the public text as it will be stored, before anything is
  // encrypted or an output file is touched.
  if (Rsa_verify(public_text, plain.data() + signed_length,
                 signature_length, plain.data(), static_cast<uint32_t>(signed_length)) != 0) {
    error = "the signature does not verify with the public key";
    return false;
  }

  // Eight spare bytes leave room for one more DES block of padding; sealed_length later trims the
  // buffer to what was produced.
  std::vector<unsigned char> sealed(plain.size() + 8);
  int32_t sealed_length = 0;
  unsigned char key[sizeof vemo::kContainerKey];
  std::memcpy(key, vemo::kContainerKey, sizeof key);
  const int32_t sealed_rc =
      Des_encrypt(key, plain.data(), static_cast<int32_t>(plain.size()), sealed.data(), &sealed_length);
  // Done before the result is examined, so the local key copy is wiped on the failure path too.
  OPENSSL_cleanse(key, sizeof key);
  if (sealed_rc != 0) {
    error = "encryption failed";
    return false;
  }
  sealed.resize(static_cast<std::size_t>(sealed_length));
  return WriteFile(input.output_path, sealed, error);
}

bool ShowContainer(const char* path, bool show_private, std::ostream& out, std::string& error) {
  CX509 container;
  // A null path is passed on to InitX509Info unchanged; this text serves only the messages.
  const std::string shown = path != nullptr ? path : "private.key in the current directory";
  if (container.InitX509Info(path) != 0) {
    error = "cannot load " + shown +
            ": missing, not made under this build's container key, or altered since it was signed";
    return false;
  }
  ST_X509& info = container.GetX509Info();
  const std::string public_text = container.GetPubKeyStr();
  SecretText private_holder;
  private_holder.text = container.GetPriKeyStr();
  const std::string& private_text = private_holder.text;
  out << "container: " << shown << '\n'
      << "public key text: " << public_text.size() << " bytes\n"
      << "private key text: " << private_text.size() << " bytes, "
      << (container.GetPriKey() != nullptr ? "loads as an RSA private key" : "no usable private key") << '\n'
      << "information block (390 bytes):\n";
  HexDump(out, reinterpret_cast<const unsigned char*>(&info), sizeof info);
  out << "public key:\n" << public_text;
  // show_private controls only the key text itself; its size and whether it loads are printed
  // either way.
  if (show_private) out << "private key:\n" << private_text;
  return true;
}

}  // namespace vemo_tools
