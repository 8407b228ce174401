// A fixed SM2 key pair for the fuzz targets: the private key is a constant,
// the public key d*G is computed with OpenSSL's generic curve arithmetic.
#ifndef VEMO_FUZZ_SM2_KEYS_H
#define VEMO_FUZZ_SM2_KEYS_H

#include <cstdlib>
#include <string>

#include "support/sm2_curve_model.h"

namespace vemo_fuzz {

struct Sm2Keys {
  std::string pub;  // 65 bytes, 0x04 || X || Y
  std::string pri;  // 32 bytes

  Sm2Keys() {
    static const unsigned char kD[32] = {0x3f, 0x49, 0x2a, 0x61, 0x0d, 0x8e, 0x27, 0x95, 0x11, 0xc4, 0x5b,
                                         0x70, 0x9e, 0x03, 0xb6, 0x4d, 0x88, 0x2f, 0x19, 0xe1, 0x55, 0x6a,
                                         0xd3, 0x0c, 0x47, 0xbe, 0x92, 0x14, 0x7b, 0xc8, 0x36, 0x5d};
    pri.assign(reinterpret_cast<const char*>(kD), sizeof kD);
    // d*G on the curve built from its published parameters, which every
    // OpenSSL build has.
    const vemo_testing::Sm2CurveModel model;
    unsigned char out[65] = {0x04};
    if (!model.Mul(kD, nullptr, nullptr, out + 1, out + 33)) std::abort();
    pub.assign(reinterpret_cast<const char*>(out), sizeof out);
  }
};

inline const Sm2Keys& FixedSm2Keys() {
  static const Sm2Keys keys;
  return keys;
}

}  // namespace vemo_fuzz

#endif  // VEMO_FUZZ_SM2_KEYS_H
