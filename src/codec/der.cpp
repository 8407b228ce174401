// The strict DER reader and the writer of der.h. Lengths, tags and INTEGER
// values are public structure here: the reader and writer branch on them,
// and no caller passes a secret as an INTEGER (private keys travel as
// OCTET STRINGs, whose content is copied, not examined).
#include "codec/der.h"

#include <cstring>

namespace vemo::der {

Status Reader::Take(uint8_t tag, Reader* content) {
  if (n_ < 2) return kTruncated;
  if (p_[0] != tag) return kWrongTag;
  size_t header = 2;
  size_t length = p_[1];
  if (length & 0x80) {
    const size_t count = length & 0x7f;
    // 0x80 is the indefinite form, which DER does not have; more than four
    // length bytes describe more than any input here can hold.
    if (count == 0 || count > 4) return kBadLength;
    if (n_ < 2 + count) return kTruncated;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | p_[2 + i];
    // The shortest form: no leading zero byte, and the long form only from
    // 128 on.
    if (p_[2] == 0 || length < 0x80) return kBadLength;
    header += count;
  }
  if (length > n_ - header) return kTruncated;
  *content = Reader(p_ + header, length);
  p_ += header + length;
  n_ -= header + length;
  return kOk;
}

Status Reader::TakeUnsigned(uint8_t* out, size_t bytes) {
  Reader v;
  if (const Status st = Take(kInteger, &v); st != kOk) return st;
  const uint8_t* p = v.data();
  size_t n = v.size();
  if (n == 0) return kBadInteger;
  // Minimal: no leading 0x00 unless the next byte has its top bit set, no
  // leading 0xff at all here (a negative value).
  if (p[0] & 0x80) return kBadInteger;
  if (n > 1 && p[0] == 0 && !(p[1] & 0x80)) return kBadInteger;
  if (p[0] == 0 && n > 1) {
    ++p;
    --n;
  }
  if (n > bytes) return kTooLarge;
  std::memset(out, 0, bytes - n);
  std::memcpy(out + (bytes - n), p, n);
  return kOk;
}

Status Reader::TakeExact(const uint8_t* der, size_t len) {
  if (n_ < 1) return kTruncated;
  if (p_[0] != der[0]) return kWrongTag;
  // Taken from a copy: on a mismatch the element stays for the caller.
  Reader rest = *this, content;
  if (const Status st = rest.Take(der[0], &content); st != kOk) return st;
  const size_t taken = static_cast<size_t>(rest.p_ - p_);
  if (taken != len || std::memcmp(p_, der, len) != 0) return kBadValue;
  *this = rest;
  return kOk;
}

size_t HeaderSize(size_t n) {
  if (n < 0x80) return 2;
  size_t bytes = 0;
  for (size_t v = n; v != 0; v >>= 8) ++bytes;
  return 2 + bytes;
}

size_t UnsignedContentSize(const uint8_t* value, size_t bytes) {
  size_t lead = 0;
  while (lead + 1 < bytes && value[lead] == 0) ++lead;
  const size_t n = bytes - lead;
  return n + ((value[lead] & 0x80) ? 1 : 0);
}

uint8_t* PutHeader(uint8_t* at, uint8_t tag, size_t n) {
  *at++ = tag;
  if (n < 0x80) {
    *at++ = static_cast<uint8_t>(n);
    return at;
  }
  const size_t count = HeaderSize(n) - 2;
  *at++ = static_cast<uint8_t>(0x80 | count);
  for (size_t i = count; i > 0; --i) *at++ = static_cast<uint8_t>(n >> (8 * (i - 1)));
  return at;
}

uint8_t* PutElement(uint8_t* at, uint8_t tag, const uint8_t* content, size_t n) {
  at = PutHeader(at, tag, n);
  if (n != 0) std::memcpy(at, content, n);
  return at + n;
}

uint8_t* PutUnsigned(uint8_t* at, const uint8_t* value, size_t bytes) {
  size_t lead = 0;
  while (lead + 1 < bytes && value[lead] == 0) ++lead;
  const size_t n = bytes - lead;
  const bool pad = (value[lead] & 0x80) != 0;
  at = PutHeader(at, kInteger, n + (pad ? 1 : 0));
  if (pad) *at++ = 0;
  std::memcpy(at, value + lead, n);
  return at + n;
}

}  // namespace vemo::der
