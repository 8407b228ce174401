// Byte strings, hex text and whole-file reads and writes, shared by the
// tests, fuzz targets and benchmarks.
#ifndef VEMO_TESTS_SUPPORT_BYTES_H
#define VEMO_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vemo_testing {

using Bytes = std::vector<unsigned char>;

// Hex digits to bytes; anything that is not a hex digit (spaces and
// separators in published vectors) is skipped.
inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : hex) {
    int v = nibble(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<unsigned char>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
inline std::string ToHex(const std::string& b) {
  return ToHex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

inline Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}
// The same n bytes for the same seed, on every run.
inline Bytes RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  return RandomBytes(rng, n);
}

inline const unsigned char* U8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The whole file; throws when it cannot be opened.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}
inline void WriteFile(const std::filesystem::path& p, const Bytes& bytes) {
  WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_BYTES_H
