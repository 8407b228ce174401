// The library's Base64 decoding modes for its own use. The exported decoder
// (Base64_decode) is lenient and never fails; PEM bodies need the strict one.
#ifndef VEMO_CODEC_BASE64_H
#define VEMO_CODEC_BASE64_H

#include <cstddef>
#include <cstdint>

#include "frame/wipe.h"

namespace vemo {

// The canonical text of data[0..count): 4 * ceil(count / 3) characters at o.
void Base64EncodeInto(const unsigned char* data, std::size_t count, char* o);
// The lenient decoding (Base64_decode's): the number of bytes the text
// s[0..n) decodes to, with *prefix set to the length of its run of alphabet
// characters (decoding stops at the first other character).
std::size_t Base64DecodedSize(const unsigned char* s, std::size_t n, std::size_t* prefix);
// Decodes s[0..n) leniently into out, which has room for n / 4 * 3 + 2 bytes
// (or exactly the decoded size), and returns the bytes written.
std::size_t Base64DecodeInto(const unsigned char* s, std::size_t n, unsigned char* out);

// Strict decoding of Base64 text that may be split into pieces (the lines of
// a PEM body), with the rules OpenSSL's PEM reader applies to a body:
//  * alphabet characters and "=" count; space, tab, CR and LF are skipped
//    wherever they stand;
//  * "-" ends the text: nothing after it is looked at;
//  * every other character (control characters, bytes of 0x80 and above)
//    is an error;
//  * "=" may only close the last group ("xx==" or "xxx="): an alphabet
//    character after it, or a third "=", is an error;
//  * the characters that count must form whole groups of four.
// Leftover bits in the last character before the padding are not checked.
class StrictBase64Decoder {
 public:
  // Room for at most max_bytes decoded bytes (3/4 of the text suffices).
  explicit StrictBase64Decoder(std::size_t max_bytes) { out_.reserve(max_bytes); }

  // Feeds one piece; false once the text is known to be malformed.
  bool Update(const char* text, std::size_t n);
  // True when the whole text was well formed; the bytes are then in out().
  bool Finish();

  SecureBytes& out() { return out_; }

 private:
  SecureBytes out_;
  uint32_t group_ = 0;     // bits of the current group
  unsigned in_group_ = 0;  // characters of it so far
  unsigned padding_ = 0;   // "=" seen
  bool stopped_ = false;   // "-" seen: the rest is ignored
  bool failed_ = false;
};

}  // namespace vemo

#endif  // VEMO_CODEC_BASE64_H
