// The SM3 computations that SM2 shares: the key derivation of encryption, C3,
// and the user hash Z and message digest e of signatures.

#include <cstring>

#include "frame/load_store.h"
#include "frame/wipe.h"
#include "sm2/curve/point.h"
#include "sm2/sm2.h"
#include "sm3/sm3.h"

namespace vemo::sm2 {

static_assert(kDigestBytes == sm3::kDigestBytes, "SM2 digests are SM3 digests");

// ---- Key derivation -----------------------------------------------------------

namespace {

// Every block of the key derivation hashes the shared point and a counter.
// The library's own form hashes W || ct with W = 0x04 || x2 || y2, 69 bytes:
// W's first 64 bytes fill one SM3 block, compressed once; the second and
// last block holds W's last byte, the counter, the padding 0x80, zeros and
// the message length in bits (big-endian, in its last two bytes here). The
// standard's form hashes x2 || y2 || ct, 68 bytes: x2 || y2 is the first
// block and the last one starts with the counter.
struct KdfTail {
  bool point_byte;  // whether W's last byte leads the last block
  uint32_t bits;    // the message length in bits
};
constexpr size_t kHead = kPublicKeyBytes - 1;
static_assert(kHead == sm3::kBlockBytes, "the point's head is one SM3 block");
constexpr KdfTail kOwnTail{true, (kPublicKeyBytes + 4) * 8};
constexpr KdfTail kStandardTail{false, (2 * kCoordBytes + 4) * 8};
static_assert(kOwnTail.bits < 0x10000 && kStandardTail.bits < 0x10000, "the length fits the block's last two bytes");

// Up to kLanes last blocks at once (sm3::kLanes or sm3::kWideLanes), for
// the counters from `counter` on, from the state after the head: the first
// `bytes` (at most kLanes * 32) bytes of their digests to out.
template <size_t kLanes>
void KdfLanes(const sm3::State& head, const KdfTail& tail, unsigned char w_last, uint32_t counter, unsigned char* out,
              size_t bytes) {
  alignas(64) uint32_t block[16][kLanes] = {};
  alignas(64) uint32_t state[8][kLanes];
  for (size_t l = 0; l < kLanes; ++l) {
    const uint32_t ct = counter + static_cast<uint32_t>(l);
    if (tail.point_byte) {
      block[0][l] = uint32_t{w_last} << 24 | ct >> 8;
      block[1][l] = ct << 24 | 0x800000u;
    } else {
      block[0][l] = ct;
      block[1][l] = 0x80000000u;
    }
    block[15][l] = tail.bits;
    for (size_t i = 0; i < 8; ++i) state[i][l] = head[i];
  }
  if constexpr (kLanes == sm3::kWideLanes) {
    sm3::CompressWideLanes(state, block);
  } else {
    static_assert(kLanes == sm3::kLanes, "one of the two lane counts");
    sm3::CompressLanes(state, block);
  }
  unsigned char digests[kLanes * kDigestBytes];
  unsigned char* to = bytes == sizeof digests ? out : digests;
  for (size_t l = 0; l < kLanes; ++l) {
    for (size_t i = 0; i < 8; ++i) Store32(to + kDigestBytes * l + 4 * i, state[i][l]);
  }
  if (to == digests) {
    std::memcpy(out, digests, bytes);
    SecureWipe(digests, sizeof digests);
  }
  // Of the block words only the first holds a secret (W's last byte, in the
  // own form); the others are the counters, padding and length.
  SecureWipe(block[0], sizeof block[0]);
  SecureWipe(state, sizeof state);
}

// Counters from 3 on are faster side by side even with lanes left empty.
constexpr size_t kMinLaneCounters = 3;

// The key derivation from the 64 bytes `head` (the first SM3 block) and,
// in the own form, the point's last byte w_last.
int KdfFrom(const unsigned char* head_block, const KdfTail& tail, unsigned char w_last, unsigned char* out, size_t klen,
            uint32_t first_counter = 1) {
  if (klen > kKdfMaxBytes) return kKdfTooLong;
  sm3::State head = sm3::kIv;
  sm3::Compress(head.data(), head_block, 1);
  // klen <= 2^30 keeps the counter at or below 2^25: it never wraps (the
  // callers that resume keep first_counter + klen / 32 within that too).
  uint32_t counter = first_counter;
  size_t remaining = klen;
  // Groups of sixteen or eight counters side by side where that is faster;
  // the last group may be partial (sixteen wide for more than eight
  // counters). Fewer counters go one at a time.
  constexpr size_t kGroupBytes = sm3::kLanes * kDigestBytes;
  constexpr size_t kWideGroupBytes = sm3::kWideLanes * kDigestBytes;
  if (remaining >= kMinLaneCounters * kDigestBytes - (kDigestBytes - 1) && sm3::LanesAreFast()) {
    const bool wide = sm3::WideLanesAreFast();
    while (remaining > 0) {
      const bool this_wide = wide && remaining > kGroupBytes;
      const size_t group = this_wide ? kWideGroupBytes : kGroupBytes;
      const size_t bytes = remaining < group ? remaining : group;
      if (this_wide) {
        KdfLanes<sm3::kWideLanes>(head, tail, w_last, counter, out, bytes);
      } else {
        KdfLanes<sm3::kLanes>(head, tail, w_last, counter, out, bytes);
      }
      out += bytes;
      remaining -= bytes;
      counter += static_cast<uint32_t>(group / kDigestBytes);
    }
  }
  unsigned char block[sm3::kBlockBytes] = {};
  const size_t at = tail.point_byte ? 1 : 0;
  block[0] = w_last;
  block[at + 4] = 0x80;
  block[sm3::kBlockBytes - 2] = static_cast<unsigned char>(tail.bits >> 8);
  block[sm3::kBlockBytes - 1] = static_cast<unsigned char>(tail.bits);
  for (; remaining > 0; ++counter) {
    Store32(block + at, counter);
    sm3::State v = head;
    sm3::Compress(v.data(), block, 1);
    unsigned char digest[kDigestBytes];
    for (size_t i = 0; i < 8; ++i) Store32(digest + 4 * i, v[i]);
    const size_t bytes = remaining < kDigestBytes ? remaining : kDigestBytes;
    std::memcpy(out, digest, bytes);
    SecureWipe(digest, sizeof digest);
    SecureWipe(v.data(), sizeof v);
    out += bytes;
    remaining -= bytes;
  }
  SecureWipe(block, sizeof block);
  SecureWipe(head.data(), sizeof head);
  return kKdfOk;
}

}  // namespace

int Kdf(const unsigned char* w, unsigned char* out, size_t klen) { return KdfFrom(w, kOwnTail, w[kHead], out, klen); }

int KdfAt(const unsigned char* w, size_t offset, unsigned char* out, size_t klen) {
  if (offset % kDigestBytes != 0 || offset > kKdfMaxBytes || klen > kKdfMaxBytes - offset) return kKdfTooLong;
  return KdfFrom(w, kOwnTail, w[kHead], out, klen, static_cast<uint32_t>(offset / kDigestBytes) + 1);
}

int KdfStandard(const unsigned char* xy, unsigned char* out, size_t klen) {
  return KdfFrom(xy, kStandardTail, 0, out, klen);
}

void HashC3(const unsigned char* w, const unsigned char* m, size_t len, unsigned char* out) {
  sm3::Hasher h;
  h.Update(w + 1, kCoordBytes);
  h.Update(m, len);
  h.Update(w + 1 + kCoordBytes, kCoordBytes);
  h.Final(out);
}

// Both run eight bytes at a time (unaligned loads through memcpy), then
// byte by byte over the tail: the byte loops alone cost about a cycle a byte,
// which at 1 KiB was a visible part of a decryption.
bool AllZero(const unsigned char* p, size_t len) {
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    acc |= w;
  }
  for (; i < len; ++i) acc |= p[i];
  return acc == 0;
}

void XorBytes(unsigned char* out, const unsigned char* a, const unsigned char* b, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    x ^= y;
    std::memcpy(out + i, &x, sizeof x);
  }
  for (; i < len; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

// ---- User hash Z and message digest e ----------------------------------------

namespace {

// The parameters of the SM2 recommended curve that Z hashes, big-endian,
// from the words the curve arithmetic uses (a = -3 is p - 3).
struct CoordBytes {
  unsigned char v[kCoordBytes] = {};
};
constexpr CoordBytes BigEndian(const uint64_t (&w)[4]) {
  CoordBytes r{};
  for (size_t i = 0; i < kCoordBytes; ++i) r.v[i] = static_cast<unsigned char>(w[3 - i / 8] >> (8 * (7 - i % 8)));
  return r;
}
constexpr uint64_t kCurveAWords[4] = {ec::PrimeP::kWords[0] - 3, ec::PrimeP::kWords[1], ec::PrimeP::kWords[2],
                                      ec::PrimeP::kWords[3]};
constexpr unsigned char kZPrefix[2] = {0x00, 0x08};
constexpr CoordBytes kCurveA = BigEndian(kCurveAWords);
constexpr CoordBytes kCurveB = BigEndian(ec::kCurveB);
constexpr CoordBytes kCurveXG = BigEndian(ec::kBaseX);
constexpr CoordBytes kCurveYG = BigEndian(ec::kBaseY);

constexpr int32_t kHashNoArgument = -1;

// The first two SM3 blocks of Z's input are the same for every key:
// 0x00 0x08 || a || b || xG and the first 30 bytes of yG. Their state is
// computed at compile time.
constexpr size_t kZFixedBytes = 2 * sm3::kBlockBytes;
struct ZFixed {
  unsigned char bytes[kZFixedBytes] = {};
  constexpr ZFixed() {
    size_t at = 0;
    for (unsigned char c : kZPrefix) bytes[at++] = c;
    for (const unsigned char* word : {kCurveA.v, kCurveB.v, kCurveXG.v, kCurveYG.v}) {
      for (size_t i = 0; i < kCoordBytes && at < kZFixedBytes; ++i) bytes[at++] = word[i];
    }
  }
};
constexpr ZFixed kZFixed;
constexpr sm3::State kZMidstate =
    sm3::CompressPlain(sm3::CompressPlain(sm3::kIv, kZFixed.bytes), kZFixed.bytes + sm3::kBlockBytes);
constexpr size_t kYGTail = sizeof kZPrefix + 4 * kCoordBytes - kZFixedBytes;  // bytes of yG after the two blocks
static_assert(kYGTail == 2, "Z's fixed part ends two bytes before the end of yG");

}  // namespace

int32_t UserHash(const unsigned char* public_key, unsigned char* z) {
  if (public_key == nullptr || z == nullptr) return kHashNoArgument;
  sm3::Hasher h(kZMidstate, kZFixedBytes);
  h.Update(kCurveYG.v + kCoordBytes - kYGTail, kYGTail);
  h.Update(public_key + 1, 2 * kCoordBytes);  // xA || yA
  h.Final(z);
  return 0;
}

void UserHashWithId(const unsigned char* public_key, const unsigned char* id, size_t id_bytes, unsigned char* z) {
  // ENTL: the identity's length in bits, two bytes big-endian (the caller
  // keeps id_bytes at or below 8191).
  const size_t bits = 8 * id_bytes;
  const unsigned char entl[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  sm3::Hasher h;
  h.Update(entl, sizeof entl);
  if (id_bytes != 0) h.Update(id, id_bytes);  // id may be null when empty
  for (const unsigned char* word : {kCurveA.v, kCurveB.v, kCurveXG.v, kCurveYG.v}) h.Update(word, kCoordBytes);
  h.Update(public_key + 1, 2 * kCoordBytes);
  h.Final(z);
}

int32_t MessageDigest(const unsigned char* public_key, const unsigned char* message, size_t length, unsigned char* e) {
  unsigned char z[kDigestBytes];
  if (const int32_t rc = UserHash(public_key, z); rc != 0) return rc;
  sm3::Hasher h;
  h.Update(z, sizeof z);
  h.Update(message, length);
  h.Final(e);
  return 0;
}

}  // namespace vemo::sm2
