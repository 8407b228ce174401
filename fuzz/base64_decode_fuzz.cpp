// Base64_decode on arbitrary text, against a plain model of its lenient rules:
// read alphabet characters up to the first "=", the first character outside
// the alphabet or the end; decode whole groups of four; a final group of two
// or three characters gives one or two bytes, a lone character nothing.
#include <vemo_encrypt.h>

#include "fuzz_util.h"

namespace {

int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string Model(const std::string& text) {
  std::vector<int> v;
  for (unsigned char c : text) {
    const int x = Value(c);
    if (x < 0) break;
    v.push_back(x);
  }
  std::string out;
  size_t i = 0;
  for (; i + 4 <= v.size(); i += 4) {
    out += static_cast<char>(v[i] << 2 | v[i + 1] >> 4);
    out += static_cast<char>((v[i + 1] & 15) << 4 | v[i + 2] >> 2);
    out += static_cast<char>((v[i + 2] & 3) << 6 | v[i + 3]);
  }
  const size_t k = v.size() - i;
  if (k >= 2) out += static_cast<char>(v[i] << 2 | v[i + 1] >> 4);
  if (k == 3) out += static_cast<char>((v[i + 1] & 15) << 4 | v[i + 2] >> 2);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A string of exactly the input's size on the heap, so that a read past its
  // end is seen by AddressSanitizer (a short string would sit inside the
  // string object itself).
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = Base64_decode(text);
  VEMO_FUZZ_CHECK(out == Model(text));
  // What decodes, encodes to text that decodes to the same bytes.
  const std::string again =
      Base64_encode(reinterpret_cast<const unsigned char*>(out.data()), static_cast<uint32_t>(out.size()));
  VEMO_FUZZ_CHECK(Base64_decode(again) == out);
  return 0;
}
