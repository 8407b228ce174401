// The PEM armour reader behind the RSA key loaders. It finds blocks, labels,
// headers and bodies in exactly the way OpenSSL's PEM_read_bio family does
// for the same text, so that the library's loaders accept and refuse what
// they accepted and refused when OpenSSL read the armour, and hands the body
// (DER) to OpenSSL's fast d2i decoders.
#ifndef VEMO_RSA_PEM_ARMOR_H
#define VEMO_RSA_PEM_ARMOR_H

#include <cstddef>
#include <string_view>

#include "frame/ossl_ptr.h"
#include "frame/wipe.h"

namespace vemo::pem {

// One block: its label (the text between "-----BEGIN " and "-----"), whether
// it carries header lines before its body (as encrypted PEM does), and the
// decoded body.
struct Block {
  std::string_view label;
  std::size_t header_length = 0;  // bytes of the header lines, line ends included
  SecureBytes der;
};

// Reads the blocks of a text one after another. The text is not copied: the
// labels point into it.
class Reader {
 public:
  Reader(const char* text, std::size_t length) : next_(text), end_(text + length) {}

  // The next block. False when no further begin line is found, or when the
  // block that starts is malformed (an end line that does not match, a body
  // that is no Base64, no body); reading ends there, as OpenSSL's does.
  bool Next(Block& block);

 private:
  // One line as OpenSSL's memory BIO hands it out: at most 254 bytes, up to
  // and including the first line feed.
  std::string_view Line();

  const char* next_;
  const char* end_;
};

// Scans the text for the first block whose label `accept` takes, reading
// (and so checking) the blocks before it, as PEM_bytes_read_bio does. False
// when no such block comes before the text ends or a block fails to read.
template <class Accept>
bool FindBlock(const char* text, std::size_t length, Accept accept, Block& block) {
  Reader reader(text, length);
  while (reader.Next(block)) {
    if (accept(block.label)) return true;
  }
  return false;
}

}  // namespace vemo::pem

#endif  // VEMO_RSA_PEM_ARMOR_H
