// Helpers shared by the fuzz targets.
#ifndef VEMO_FUZZ_FUZZ_UTIL_H
#define VEMO_FUZZ_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/bytes.h"

// A failed check is a finding: it aborts, which libFuzzer reports as a crash
// and saves the input that led to it.
#define VEMO_FUZZ_CHECK(cond)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace vemo_fuzz {

using Bytes = vemo_testing::Bytes;

// Splits one fuzz input into fields from the front.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}

  size_t remaining() const { return n_; }

  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }

  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }

  // Exactly n bytes, zero-filled when the input runs out.
  Bytes Fixed(size_t n) {
    Bytes out(n, 0);
    const size_t k = n < n_ ? n : n_;
    if (k != 0) std::memcpy(out.data(), p_, k);
    p_ += k;
    n_ -= k;
    return out;
  }

  // Up to n bytes: as many as remain.
  Bytes Take(size_t n) {
    const size_t k = n < n_ ? n : n_;
    Bytes out(p_, p_ + k);
    p_ += k;
    n_ -= k;
    return out;
  }

  Bytes Rest() { return Take(n_); }

 private:
  const uint8_t* p_;
  size_t n_;
};

inline std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Fills a buffer with a marker so that a check can tell which bytes a call
// wrote.
constexpr unsigned char kMarker = 0xA5;

inline bool AllMarker(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != kMarker) return false;
  return true;
}

}  // namespace vemo_fuzz

#endif  // VEMO_FUZZ_FUZZ_UTIL_H
