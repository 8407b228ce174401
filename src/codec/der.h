// A strict DER reader and a small writer, for the ASN.1 structures the
// library reads and writes: SM2 ciphertexts and signatures in their standard
// forms and the key files (SubjectPublicKeyInfo, PKCS#8, SEC 1).
//
// The reader accepts DER only: definite lengths in their shortest form, no
// trailing bytes where a caller asks for the end, and INTEGERs in their
// minimal two's-complement encoding. Every refusal has its own code, so a
// caller can say what was wrong with the input.
#ifndef VEMO_CODEC_DER_H
#define VEMO_CODEC_DER_H

#include <cstddef>
#include <cstdint>

namespace vemo::der {

enum Tag : uint8_t {
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kObjectId = 0x06,
  kSequence = 0x30,
  kContext0 = 0xa0,  // [0] EXPLICIT, constructed
  kContext1 = 0xa1,  // [1] EXPLICIT, constructed
};

enum Status : int {
  kOk = 0,
  kTruncated = 1,   // the input ends inside an element (or no element is left)
  kWrongTag = 2,    // another element than the one the structure has here
  kBadLength = 3,   // indefinite, or not in its shortest form, or over 2^32
  kBadInteger = 4,  // an INTEGER that is empty, not minimal or negative
  kTooLarge = 5,    // an INTEGER above the range the caller reads
  kTrailing = 6,    // bytes after the end of the structure
  kBadValue = 7,    // well-formed, but a value the structure does not allow
};

// A view of DER bytes that elements are taken from, front to back.
class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}

  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // The tag of the next element; 0 when none is left.
  uint8_t PeekTag() const { return n_ ? p_[0] : 0; }

  // Takes the next element, which must carry `tag`; its content to *content.
  Status Take(uint8_t tag, Reader* content);
  // Takes a non-negative INTEGER of at most `bytes` magnitude bytes (1 to
  // 32), to out[0 .. bytes-1], big-endian and left-padded with zeros.
  Status TakeUnsigned(uint8_t* out, size_t bytes);
  // The next element must be the given DER bytes exactly (tag, length and
  // content), as for an object identifier; on kBadValue nothing is taken.
  Status TakeExact(const uint8_t* der, size_t len);
  // kTrailing unless everything was taken.
  Status End() const { return n_ == 0 ? kOk : kTrailing; }

 private:
  const uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

// ---- Writing ----------------------------------------------------------------
//
// Elements are written front to back into a caller's buffer; the caller
// computes the sizes first with the Size functions, so nothing is written
// past `room` and nothing needs to grow.

// Bytes of a tag and length header for a content of n bytes.
size_t HeaderSize(size_t n);
// Bytes of a whole element with n content bytes.
inline size_t ElementSize(size_t n) { return HeaderSize(n) + n; }
// Content bytes of the minimal INTEGER for a big-endian unsigned value.
size_t UnsignedContentSize(const uint8_t* value, size_t bytes);

// Writes a header at `at`; returns the position after it.
uint8_t* PutHeader(uint8_t* at, uint8_t tag, size_t n);
// Writes a whole element; returns the position after it.
uint8_t* PutElement(uint8_t* at, uint8_t tag, const uint8_t* content, size_t n);
// Writes the minimal INTEGER of a big-endian unsigned value.
uint8_t* PutUnsigned(uint8_t* at, const uint8_t* value, size_t bytes);

}  // namespace vemo::der

#endif  // VEMO_CODEC_DER_H
