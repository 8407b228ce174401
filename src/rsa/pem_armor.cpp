// PEM armour, read line by line with the rules of OpenSSL's PEM reader (the
// same in 1.1.1 and every 3.x), so that the same text gives the same block:
//  * lines come as OpenSSL's memory BIO hands them out: at most 254 bytes, a
//    longer line arriving as several;
//  * each line loses its trailing white space (every byte up to ' ', compared
//    as `char` as OpenSSL compares it), CR included;
//  * text before a begin line is skipped; a begin line is "-----BEGIN ",
//    the label and "-----"; a UTF-8 byte-order mark at the start of the first
//    line read is dropped;
//  * a line with a colon before any blank line starts a header, which a
//    blank line ends; without a header every line up to the end line is body,
//    of any lengths; after a header the body lines are 64 characters, the
//    last one shorter;
//  * the end line must be "-----END ", the same label and "-----";
//  * the body is strict Base64 (see codec/base64.h) and must not be empty.
#include "rsa/pem_armor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/base64.h"

namespace vemo::pem {
namespace {

constexpr std::size_t kMaxLine = 254;     // OpenSSL reads lines into 255 bytes
constexpr std::size_t kBodyLineEnd = 65;  // 64 characters and the line end
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kTail = "-----";
constexpr unsigned char kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The line without its trailing white space and line end.
std::string_view Trimmed(std::string_view line) {
  std::size_t n = line.size();
  while (n > 0 && line[n - 1] <= ' ') --n;
  return line.substr(0, n);
}

std::size_t TotalLength(const std::vector<std::string_view>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.size() + 1;  // each kept with its line end
  return n;
}

}  // namespace

std::string_view Reader::Line() {
  std::size_t n = std::min(static_cast<std::size_t>(end_ - next_), kMaxLine);
  if (const void* lf = std::memchr(next_, '\n', n))
    n = static_cast<std::size_t>(static_cast<const char*>(lf) - next_) + 1;
  const std::string_view line(next_, n);
  next_ += n;
  return line;
}

bool Reader::Next(Block& block) {
  block = Block{};
  // The begin line.
  for (bool first = true;; first = false) {
    std::string_view line = Line();
    if (line.empty()) return false;
    if (first && line.size() > 3 && std::memcmp(line.data(), kUtf8Bom, 3) == 0) line.remove_prefix(3);
    const std::string_view t = Trimmed(line);
    if (t.size() >= kBegin.size() + kTail.size() && StartsWith(t, kBegin) && EndsWith(t, kTail)) {
      block.label = t.substr(kBegin.size(), t.size() - kBegin.size() - kTail.size());
      break;
    }
  }

  // Header lines and body lines, up to the end line. Lines go to `before`
  // until a blank line, then to `after`; without a header, `before` is the
  // body.
  enum class Part { kMaybeHeader, kInHeader, kAfterHeader } part = Part::kMaybeHeader;
  std::vector<std::string_view> before, after;
  std::vector<std::string_view>* lines = &before;
  bool partial = false;  // the last line was the first 254 bytes of a longer one
  bool last_body_line = false;
  for (;;) {
    const std::string_view line = Line();
    if (line.empty()) return false;  // no end line
    const bool continues = partial;
    partial = line.size() == kMaxLine && line.back() != '\n';
    if (part == Part::kMaybeHeader && line.find(':') != std::string_view::npos) part = Part::kInHeader;
    const std::string_view t = Trimmed(line);
    if (t.empty()) {
      // The line end of a long line is no blank line.
      if (continues) continue;
      if (part == Part::kAfterHeader) return false;  // a second blank line
      part = Part::kAfterHeader;
      lines = &after;
      continue;
    }
    if (StartsWith(t, kEnd)) {
      const std::string_view rest = t.substr(kEnd.size());
      if (rest.size() != block.label.size() + kTail.size() || !StartsWith(rest, block.label) ||
          !EndsWith(rest, kTail)) {
        return false;
      }
      break;
    }
    if (last_body_line) return false;  // a short body line that was not the last
    lines->push_back(t);
    if (part == Part::kAfterHeader) {
      const std::size_t length = t.size() + 1;
      if (length > kBodyLineEnd) return false;
      if (length < kBodyLineEnd) last_body_line = true;
    }
  }

  const bool no_header = part == Part::kMaybeHeader;
  const std::vector<std::string_view>& body = no_header ? before : after;
  block.header_length = no_header ? 0 : TotalLength(before);
  if (body.empty()) return false;

  StrictBase64Decoder decoder(TotalLength(body) / 4 * 3 + 3);
  for (const auto& l : body) {
    if (!decoder.Update(l.data(), l.size())) return false;
  }
  if (!decoder.Finish() || decoder.out().empty()) return false;
  block.der = std::move(decoder.out());
  return true;
}

}  // namespace vemo::pem
