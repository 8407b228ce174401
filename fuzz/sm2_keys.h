// A fixed SM2 key pair for the fuzz targets: the private key is a constant,
// the public key d*G is computed with OpenSSL.
#ifndef VEMO_FUZZ_SM2_KEYS_H
#define VEMO_FUZZ_SM2_KEYS_H

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdlib>
#include <string>

namespace vemo_fuzz {

struct Sm2Keys {
  std::string pub;  // 65 bytes, 0x04 || X || Y
  std::string pri;  // 32 bytes

  Sm2Keys() {
    static const unsigned char kD[32] = {0x3f, 0x49, 0x2a, 0x61, 0x0d, 0x8e, 0x27, 0x95, 0x11, 0xc4, 0x5b,
                                         0x70, 0x9e, 0x03, 0xb6, 0x4d, 0x88, 0x2f, 0x19, 0xe1, 0x55, 0x6a,
                                         0xd3, 0x0c, 0x47, 0xbe, 0x92, 0x14, 0x7b, 0xc8, 0x36, 0x5d};
    pri.assign(reinterpret_cast<const char*>(kD), sizeof kD);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* p = group ? EC_POINT_new(group) : nullptr;
    BIGNUM* d = BN_bin2bn(kD, 32, nullptr);
    unsigned char out[65];
    if (!p || !d || !EC_POINT_mul(group, p, d, nullptr, nullptr, nullptr) ||
        EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, out, sizeof out, nullptr) != 65)
      std::abort();
    pub.assign(reinterpret_cast<const char*>(out), sizeof out);
    BN_free(d);
    EC_POINT_free(p);
    EC_GROUP_free(group);
  }
};

inline const Sm2Keys& FixedSm2Keys() {
  static const Sm2Keys keys;
  return keys;
}

}  // namespace vemo_fuzz

#endif  // VEMO_FUZZ_SM2_KEYS_H
