// The four AES members on the library's own code against the same call on
// OpenSSL's EVP (the library's other implementation, forced): the same result,
// out-length and every byte of the output buffer, failures included; on
// success also OpenSSL's EVP called directly. Inputs of 0 to 4096 bytes:
// plaintexts, and for decryption valid ciphertexts, altered or cut short ones
// and raw bytes; in place or not, with a null IV or not; the own code at its
// widest or on the 128-bit instructions alone.
#include <vemo_encrypt.h>

#include <openssl/crypto.h>

#include <algorithm>

#include "fuzz_util.h"
#include "support/cpu_override.h"
#include "support/openssl_reference.h"
#include "symmetric/aes_ni.h"
#include "symmetric/internal.h"

namespace {

using vemo_fuzz::Bytes;

using Member = int32_t (*)(const unsigned char* key, const unsigned char* iv, const unsigned char* in, int32_t n,
                           unsigned char* out, int32_t* len);

const Member kMembers[4] = {
    [](const unsigned char* k, const unsigned char*, const unsigned char* i, int32_t n, unsigned char* o, int32_t* l) {
      return Aes_encrypt(k, i, n, o, l);
    },
    [](const unsigned char* k, const unsigned char*, const unsigned char* i, int32_t n, unsigned char* o, int32_t* l) {
      return Aes_decrypt(k, i, n, o, l);
    },
    [](const unsigned char* k, const unsigned char* v, const unsigned char* i, int32_t n, unsigned char* o,
       int32_t* l) { return Aes_encryptCBC(i, n, k, v, o, l); },
    [](const unsigned char* k, const unsigned char* v, const unsigned char* i, int32_t n, unsigned char* o,
       int32_t* l) { return Aes_decryptCBC(i, n, k, v, o, l); },
};

struct Written {
  int32_t code = 0;
  int32_t len = -7;
  Bytes buffer;
};

Written Call(vemo_testing::AesCode code, Member member, const Bytes& key, const unsigned char* iv, const Bytes& in,
             bool in_place) {
  Written w;
  w.buffer.assign(in.size() + 32, vemo_fuzz::kMarker);
  if (in_place) std::copy(in.begin(), in.end(), w.buffer.begin());
  static const unsigned char kNothing = 0;
  const unsigned char* src = in_place ? w.buffer.data() : in.empty() ? &kNothing : in.data();
  vemo_testing::UseAesCode(code);
  w.code = member(key.data(), iv, src, static_cast<int32_t>(in.size()), w.buffer.data(), &w.len);
  vemo::cpu::ResetForTesting();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vemo::symmetric::aesni::Supported()) return 0;  // nothing to compare on this CPU or build
  vemo_fuzz::Input in(data, size);
  const uint8_t control = in.Byte();
  const unsigned which = control & 3;
  const bool encrypt = which % 2 == 0, cbc = which >= 2;
  const bool in_place = (control & 4) != 0;
  const bool null_iv = (control & 8) != 0;
  const unsigned shape = (control >> 4) & 7;
  // The own code at its widest (256-bit forms where the CPU has them) or with
  // the 128-bit instructions only.
  using vemo_testing::AesCode;
  const AesCode own_code = (control & 0x80) != 0 ? AesCode::kOwnNarrow : AesCode::kAuto;
  const Bytes key = in.Fixed(32);
  const Bytes iv_bytes = in.Fixed(16);
  const size_t length = (size_t{in.Byte()} << 8 | in.Byte()) % 4097;
  const size_t position = size_t{in.Byte()} << 8 | in.Byte();
  const unsigned char flip = static_cast<unsigned char>(in.Byte() | 1);
  const Bytes material = in.Fixed(length);

  static const unsigned char kZero[16] = {};
  const unsigned char* iv = cbc && !null_iv ? iv_bytes.data() : nullptr;
  const unsigned char* evp_iv = cbc ? (iv != nullptr ? iv : kZero) : nullptr;
  const EVP_CIPHER* cipher = vemo_testing::ReferenceCipher(cbc ? "AES-256-CBC" : "AES-256-ECB");

  Bytes input = material;
  if (!encrypt && shape >= 1 && shape <= 4) {
    Bytes ct;
    VEMO_FUZZ_CHECK(vemo_testing::EvpCipher(cipher, true, key.data(), evp_iv, material, ct));
    if (shape == 2) ct[position % ct.size()] ^= flip;
    if (shape == 3) ct[ct.size() - 1 - position % 16] ^= flip;
    if (shape == 4) ct.resize(position % ct.size());
    input = ct;
  } else if (!encrypt && shape >= 5) {
    input.resize(input.size() / 16 * 16);  // raw bytes that reach the padding check
  }

  const Written own = Call(own_code, kMembers[which], key, iv, input, in_place);
  const Written evp = Call(AesCode::kOpenSsl, kMembers[which], key, iv, input, in_place);
  VEMO_FUZZ_CHECK(own.code == evp.code);
  VEMO_FUZZ_CHECK(own.len == evp.len);
  VEMO_FUZZ_CHECK(own.len >= 0 && static_cast<size_t>(own.len) <= input.size() + 16);
  const size_t n = static_cast<size_t>(own.len);
  VEMO_FUZZ_CHECK(
      std::equal(own.buffer.begin(), own.buffer.begin() + static_cast<std::ptrdiff_t>(n), evp.buffer.begin()));
  // Behind the out-length the own code leaves the buffer as it was; so does
  // OpenSSL 3, while 1.1.1 leaves the held-back last block there.
  Bytes before(input.size() + 32, vemo_fuzz::kMarker);
  if (in_place) std::copy(input.begin(), input.end(), before.begin());
  VEMO_FUZZ_CHECK(std::equal(own.buffer.begin() + static_cast<std::ptrdiff_t>(n), own.buffer.end(),
                             before.begin() + static_cast<std::ptrdiff_t>(n)));
  if (OpenSSL_version_num() >= 0x30000000L) VEMO_FUZZ_CHECK(own.buffer == evp.buffer);
  Bytes ref;
  const bool ok = vemo_testing::EvpCipher(cipher, encrypt, key.data(), evp_iv, input, ref);
  VEMO_FUZZ_CHECK((own.code == 0) == ok);
  if (ok) VEMO_FUZZ_CHECK(ref.size() == n && std::equal(ref.begin(), ref.end(), own.buffer.begin()));
  return 0;
}
