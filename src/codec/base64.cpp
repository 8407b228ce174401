// Base64 codec: canonical RFC 4648 encoding; a lenient decoder that decodes the
// longest acceptable prefix of its input and ignores the rest; and the strict
// decoder that the PEM reader uses for key bodies.
#include "codec/base64.h"

#include <vemo_encrypt.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "frame/state.h"

namespace {

using vemo::kBase64Alphabet;
constexpr uint32_t kBad = 0x01000000u;  // above any 24-bit group: marks a stop character

// kDecodeN[c]: the 6-bit value of character c shifted to its place in a 24-bit
// group for group position N, or kBad for "=" and every character outside the
// alphabet. Indexing by unsigned char makes the tables locale-independent.
constexpr std::array<uint32_t, 256> MakeDecode(int shift) {
  std::array<uint32_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (uint32_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = i << shift;
  return t;
}
alignas(64) constexpr std::array<uint32_t, 256> kDecode0 = MakeDecode(18);
alignas(64) constexpr std::array<uint32_t, 256> kDecode1 = MakeDecode(12);
alignas(64) constexpr std::array<uint32_t, 256> kDecode2 = MakeDecode(6);
alignas(64) constexpr std::array<uint32_t, 256> kDecode3 = MakeDecode(0);

// kPairs[v]: the two characters of a 12-bit value, so that a group of three
// bytes needs two lookups instead of four. Derived from the alphabet.
struct CharPair {
  char c[2];
};
constexpr std::array<CharPair, 4096> MakePairs() {
  std::array<CharPair, 4096> t{};
  for (uint32_t v = 0; v < 4096; ++v) t[v] = CharPair{{kBase64Alphabet[v >> 6], kBase64Alphabet[v & 63]}};
  return t;
}
alignas(64) constexpr std::array<CharPair, 4096> kPairs = MakePairs();

// Classes of characters for the strict decoder: 0..63 alphabet values, then
// the characters with a meaning of their own.
constexpr uint8_t kPad = 64;      // "="
constexpr uint8_t kSkip = 65;     // space, tab, CR, LF
constexpr uint8_t kStop = 66;     // "-"
constexpr uint8_t kInvalid = 67;  // everything else
constexpr std::array<uint8_t, 256> MakeStrict() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  t['='] = kPad;
  t[' '] = t['\t'] = t['\r'] = t['\n'] = kSkip;
  t['-'] = kStop;
  return t;
}
alignas(64) constexpr std::array<uint8_t, 256> kStrict = MakeStrict();

}  // namespace

namespace vemo {

bool StrictBase64Decoder::Update(const char* text, std::size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < n && !stopped_ && !failed_; ++i) {
    const uint8_t v = kStrict[s[i]];
    if (v == kSkip) continue;
    if (v == kStop) {
      stopped_ = true;
      break;
    }
    if (v == kInvalid) {
      failed_ = true;
      break;
    }
    if (v == kPad) {
      if (++padding_ > 2) failed_ = true;
    } else if (padding_ != 0) {
      failed_ = true;  // data after padding
    }
    if (failed_) break;
    group_ = group_ << 6 | (v == kPad ? 0 : v);
    if (++in_group_ == 4) {
      // Padding can only be in this group: nothing but "=" may follow it.
      unsigned char bytes[3] = {static_cast<unsigned char>(group_ >> 16), static_cast<unsigned char>(group_ >> 8),
                                static_cast<unsigned char>(group_)};
      out_.insert(out_.end(), bytes, bytes + 3 - padding_);
      vemo::SecureWipe(bytes, sizeof bytes);
      group_ = 0;
      in_group_ = 0;
    }
  }
  return !failed_;
}

bool StrictBase64Decoder::Finish() {
  group_ = 0;
  return !failed_ && in_group_ == 0;
}

}  // namespace vemo

namespace vemo {

void Base64EncodeInto(const unsigned char* data, size_t count, char* o) {
  const char* a = g_base64_alphabet.data();
  const size_t full = count / 3;
  const size_t rest = count % 3;
  const unsigned char* p = data;
  for (size_t i = 0; i < full; ++i, p += 3, o += 4) {
    const uint32_t g = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    std::memcpy(o, kPairs[g >> 12].c, 2);
    std::memcpy(o + 2, kPairs[g & 0xfff].c, 2);
  }
  if (rest != 0) {
    const uint32_t g = uint32_t(p[0]) << 16 | (rest == 2 ? uint32_t(p[1]) << 8 : 0);
    o[0] = a[g >> 18];
    o[1] = a[(g >> 12) & 63];
    o[2] = rest == 2 ? a[(g >> 6) & 63] : '=';
    o[3] = '=';
  }
}

size_t Base64DecodedSize(const unsigned char* s, size_t n, size_t* prefix) {
  size_t m = 0;
  // Whole groups of four first, as the decoder reads them; then the
  // characters one at a time.
  for (; m + 4 <= n; m += 4) {
    if ((kDecode0[s[m]] | kDecode1[s[m + 1]] | kDecode2[s[m + 2]] | kDecode3[s[m + 3]]) & kBad) break;
  }
  while (m < n && !(kDecode3[s[m]] & kBad)) ++m;
  *prefix = m;
  // A final lone character gives nothing; two give one byte, three two.
  return m / 4 * 3 + (m % 4 >= 2 ? m % 4 - 1 : 0);
}

size_t Base64DecodeInto(const unsigned char* s, size_t n, unsigned char* out) {
  unsigned char* o = out;
  size_t i = 0;
  // Whole groups of four alphabet characters.
  for (; i + 4 <= n; i += 4) {
    const uint32_t g = kDecode0[s[i]] | kDecode1[s[i + 1]] | kDecode2[s[i + 2]] | kDecode3[s[i + 3]];
    if (g & kBad) break;
    o[0] = static_cast<unsigned char>(g >> 16);
    o[1] = static_cast<unsigned char>(g >> 8);
    o[2] = static_cast<unsigned char>(g);
    o += 3;
  }
  // The final, incomplete group: up to three characters before a stop.
  size_t k = 0;
  uint32_t g = 0;
  for (; k < 3 && i + k < n; ++k) {
    const uint32_t v = kDecode3[s[i + k]];
    if (v & kBad) break;
    g |= v << (18 - 6 * k);
  }
  if (k >= 2) *o++ = static_cast<unsigned char>(g >> 16);
  if (k == 3) *o++ = static_cast<unsigned char>(g >> 8);
  return static_cast<size_t>(o - out);
}

}  // namespace vemo

extern "C" {

VEMO_API std::string VEMO_CALL Base64_encode(const unsigned char* data, uint32_t count) {
  std::string out;
  if (count == 0) return out;
  // Computed in 64 bits: with a 32-bit size_t four characters per group of a
  // count near 2^32 would wrap to a small size.
  const uint64_t size = 4 * ((uint64_t{count} + 2) / 3);
  if (size > out.max_size()) throw std::length_error("Base64_encode: result too long");
  out.resize(static_cast<size_t>(size));
  vemo::Base64EncodeInto(data, count, &out[0]);
  return out;
}

VEMO_API std::string VEMO_CALL Base64_decode(const std::string& text) {
  std::string out;
  const size_t n = text.size();
  if (n == 0) return out;
  out.resize(n / 4 * 3 + 2);
  const size_t size = vemo::Base64DecodeInto(reinterpret_cast<const unsigned char*>(text.data()), n,
                                             reinterpret_cast<unsigned char*>(&out[0]));
  out.resize(size);
  return out;
}

}  // extern "C"
