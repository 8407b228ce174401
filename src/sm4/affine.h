// The SM4 S-box as affine maps around an inversion in the field of the AES
// instructions, derived here at compile time from the S-box's definition:
//
//   S(x) = A (A x + c)^-1 + c,  the inverse taken in GF(2^8) modulo
//   x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1, A the circulant matrix of 0xD3
//   (output bit 7 - i is the parity of x AND (0xD3 rotated right by i)),
//   c = 0xD3.
//
// The two fields of order 256 are isomorphic: with b a root of the SM4 field
// polynomial in the AES field (modulo x^8 + x^4 + x^3 + x + 1), the linear map
// F sending x^j to b^j carries SM4-field products to AES-field products, so
//
//   S(x) = A F^-1 inv_AES(F A x + F c) + c.
//
// The vector code evaluates that with GFNI (one affine step, then the
// instruction that inverts and applies the second affine step), or with the
// AES instruction AESENCLAST, whose S-box is M inv_AES(z) + 0x63 with the AES
// matrix M, so the step after it is A F^-1 M^-1 (y + 0x63) + c. Affine steps
// on SSSE3 run as two 16-entry byte shuffles, one per nibble.
#ifndef VEMO_SM4_AFFINE_H
#define VEMO_SM4_AFFINE_H

#include <array>
#include <cstdint>

namespace vemo::sm4::affine {

// A linear map on bytes, as the images of the eight unit vectors.
struct Linear {
  std::array<uint8_t, 8> column{};
};

constexpr uint8_t Apply(const Linear& m, uint8_t x) {
  uint8_t y = 0;
  for (int j = 0; j < 8; ++j) y ^= static_cast<uint8_t>(m.column[j] & (0u - ((x >> j) & 1u)));
  return y;
}

constexpr Linear Compose(const Linear& outer, const Linear& inner) {
  Linear r;
  for (int j = 0; j < 8; ++j) r.column[j] = Apply(outer, inner.column[j]);
  return r;
}

constexpr Linear Invert(const Linear& m) {
  Linear r;
  for (unsigned x = 0; x < 256; ++x) {
    const uint8_t y = Apply(m, static_cast<uint8_t>(x));
    for (int j = 0; j < 8; ++j)
      if (y == (1u << j)) r.column[j] = static_cast<uint8_t>(x);
  }
  return r;
}

// Multiplication in GF(2^8) modulo the polynomial `poly` (degree 8).
constexpr uint8_t Mul(uint8_t a, uint8_t b, unsigned poly) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if ((b >> i) & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<uint8_t>(r);
}

constexpr uint8_t Inverse(uint8_t a, unsigned poly) {
  // a^254, which is 0 for 0.
  uint8_t r = 1;
  for (int i = 0; i < 254; ++i) r = Mul(r, a, poly);
  return r;
}

inline constexpr unsigned kSm4Poly = 0x1f5;
inline constexpr unsigned kAesPoly = 0x11b;
inline constexpr uint8_t kC = 0xd3;

constexpr uint8_t Rotr8(uint8_t x, int n) { return static_cast<uint8_t>((x >> n) | (x << ((8 - n) & 7))); }

constexpr uint8_t Parity(unsigned x) {
  x ^= x >> 4;
  x ^= x >> 2;
  x ^= x >> 1;
  return static_cast<uint8_t>(x & 1);
}

// The circulant matrix of `row`: output bit 7 - i is parity(x & rotr(row, i)).
constexpr Linear Circulant(uint8_t row) {
  Linear m;
  for (int j = 0; j < 8; ++j) {
    uint8_t y = 0;
    for (int i = 0; i < 8; ++i) y |= static_cast<uint8_t>(Parity((1u << j) & Rotr8(row, i)) << (7 - i));
    m.column[j] = y;
  }
  return m;
}

inline constexpr Linear kA = Circulant(0xd3);
// The AES S-box's matrix: bit i is x_i + x_(i+4) + x_(i+5) + x_(i+6) + x_(i+7).
inline constexpr Linear kAesM = Circulant(0xf8);

// The smallest root of the SM4 field polynomial in the AES field.
constexpr uint8_t Sm4PolyRootInAes() {
  for (unsigned b = 2; b < 256; ++b) {
    uint8_t power = 1, sum = 0;
    for (int k = 0; k <= 8; ++k) {
      if ((kSm4Poly >> k) & 1) sum ^= power;
      power = Mul(power, static_cast<uint8_t>(b), kAesPoly);
    }
    if (sum == 0) return static_cast<uint8_t>(b);
  }
  return 0;
}

// F: x^j in the SM4 field to b^j in the AES field.
constexpr Linear FieldMap() {
  Linear m;
  uint8_t power = 1;
  const uint8_t b = Sm4PolyRootInAes();
  for (int j = 0; j < 8; ++j) {
    m.column[j] = power;
    power = Mul(power, b, kAesPoly);
  }
  return m;
}
inline constexpr Linear kF = FieldMap();
inline constexpr Linear kFInv = Invert(kF);

// Before the AES-field inversion: x -> kPre x + kPreC.
inline constexpr Linear kPre = Compose(kF, kA);
inline constexpr uint8_t kPreC = Apply(kF, kC);
// After it: y -> kPost y + kC.
inline constexpr Linear kPost = Compose(kA, kFInv);
// After AESENCLAST's S-box instead: y -> kPostAes y + kPostAesC.
inline constexpr Linear kPostAes = Compose(kPost, Invert(kAesM));
inline constexpr uint8_t kPostAesC = static_cast<uint8_t>(Apply(kPostAes, 0x63) ^ kC);

// A map in the form GF2P8AFFINEQB takes: byte 7 - i of the quadword holds
// the input bits that make output bit i.
constexpr uint64_t GfniMatrix(const Linear& m) {
  uint64_t q = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned row = 0;
    for (int j = 0; j < 8; ++j) row |= ((m.column[j] >> i) & 1u) << j;
    q |= uint64_t(row) << (8 * (7 - i));
  }
  return q;
}
inline constexpr uint64_t kGfniPre = GfniMatrix(kPre);
inline constexpr uint64_t kGfniPost = GfniMatrix(kPost);

// 16-entry shuffle tables of an affine map: low nibble (with the constant)
// and high nibble.
struct NibbleTables {
  std::array<uint8_t, 16> low{}, high{};
};
constexpr NibbleTables Nibbles(const Linear& m, uint8_t c) {
  NibbleTables t;
  for (unsigned n = 0; n < 16; ++n) {
    t.low[n] = static_cast<uint8_t>(Apply(m, static_cast<uint8_t>(n)) ^ c);
    t.high[n] = Apply(m, static_cast<uint8_t>(n << 4));
  }
  return t;
}
inline constexpr NibbleTables kPreNibbles = Nibbles(kPre, kPreC);
inline constexpr NibbleTables kPostAesNibbles = Nibbles(kPostAes, kPostAesC);

// AESENCLAST also applies ShiftRows (byte r of column c moves to column
// c - r); the byte order this shuffle makes first is restored by it.
constexpr std::array<uint8_t, 16> InverseShiftRows() {
  std::array<uint8_t, 16> p{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) p[4 * ((c + r) % 4) + r] = static_cast<uint8_t>(4 * c + r);
  return p;
}
inline constexpr std::array<uint8_t, 16> kInvShiftRows = InverseShiftRows();

// The S-box through the pieces above, for the tests and for no other use.
constexpr uint8_t SboxThroughAesField(uint8_t x) {
  return static_cast<uint8_t>(Apply(kPost, Inverse(static_cast<uint8_t>(Apply(kPre, x) ^ kPreC), kAesPoly)) ^ kC);
}

}  // namespace vemo::sm4::affine

#endif  // VEMO_SM4_AFFINE_H
