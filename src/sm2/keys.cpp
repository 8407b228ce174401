// SM2 key pairs: SM2_gen_keypair, the random scalars that key generation,
// encryption and signing draw, and the Base64 text of the private key.
#include <vemo_encrypt.h>

#include <openssl/rand.h>

#include <array>
#include <utility>

#include "codec/base64.h"
#include "frame/ct.h"
#include "frame/wipe.h"
#include "sm2/curve/curve.h"
#include "sm2/sm2.h"

namespace vemo::sm2 {

bool RandomScalar(unsigned char k[kCoordBytes]) {
  // n is just below 2^256 (n > 2^256 - 2^225), so a draw is refused with a
  // probability below 2^-31.
  for (;;) {
    if (RAND_priv_bytes(k, static_cast<int>(kCoordBytes)) != 1) return false;
    VEMO_CT_SECRET(k, kCoordBytes);
    // Whether a draw is kept says nothing about the kept value: public.
    if (ct::Public(ec::ScalarInSignRange(k))) return true;
  }
}

namespace {

// The Base64 character of a 6-bit value v by arithmetic: 'A' + v, moved by
// the distance to the next run of the alphabet for each boundary v passes.
// Gt(v, b) is 1 when v > b, computed without a branch.
inline uint32_t Gt(uint32_t v, uint32_t b) { return (b - v) >> 31; }
inline char Base64Char(uint32_t v) {
  const uint32_t c = 'A' + v + 6 * Gt(v, 25) - 75 * Gt(v, 51) - 15 * Gt(v, 61) + 3 * Gt(v, 62);
  return static_cast<char>(c);
}

}  // namespace

std::string Base64Secret(const unsigned char* data, size_t len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t g = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += Base64Char((g >> shift) & 63);
  }
  // The length of the tail is public; only its bytes are secret.
  if (const size_t rest = len - i; rest != 0) {
    const uint32_t g = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
    out += Base64Char(g >> 18);
    out += Base64Char((g >> 12) & 63);
    out += rest == 2 ? Base64Char((g >> 6) & 63) : '=';
    out += '=';
  }
  return out;
}

}  // namespace vemo::sm2

// ---- SM2_gen_keypair ------------------------------------------------------------
//
//  1. Draw d uniformly from [1, n - 2] (d = n - 1 is left out: 1 + d has
//     no inverse mod n, so such a key could never sign).            -6
//  2. P = d*G.
//  3. Public key 0x04 || x || y; both keys as Base64 text moved into the
//     outputs, which are untouched on any failure.
extern "C" VEMO_API int32_t VEMO_CALL SM2_gen_keypair(std::string& public_key_text, std::string& private_key_text) {
  using namespace vemo::sm2;
  using namespace vemo::sm2::keypair;
  vemo::Wiped<std::array<unsigned char, kPrivateKeyBytes>> d;
  if (!RandomScalar(d.get().data())) return kRandomFailed;

  std::array<unsigned char, kPublicKeyBytes> pub{};
  pub[0] = 0x04;
  // d is in [1, n - 2], so d*G is never the point at infinity.
  ec::MulBase(d.get().data(), &pub[1], &pub[1 + kCoordBytes]);
  // The public key is public by definition.
  VEMO_CT_PUBLIC(&pub[1], 2 * kCoordBytes);

  // 65 bytes: 22 groups of four characters, the last one padded.
  std::string pub_text(4 * ((pub.size() + 2) / 3), '\0');
  vemo::Base64EncodeInto(pub.data(), pub.size(), &pub_text[0]);
  std::string pri_text = Base64Secret(d.get().data(), kPrivateKeyBytes);
  public_key_text = std::move(pub_text);
  private_key_text = std::move(pri_text);
  return kOk;
}
