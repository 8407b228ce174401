// Text forms of binary data and the options shared by many commands.
#include <vemo_encrypt.h>

#include <algorithm>

#include "cli.h"

namespace vemo_cli {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string ToHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string ToBase64(const Bytes& b) { return Base64_encode(U8(b), static_cast<uint32_t>(b.size())); }

// Hexadecimal text: words of digit pairs (either case) between white space,
// as hex dumps and `xxd -p` write it. A word with an odd number of digits is
// refused rather than guessed at ("1ff" could mean 01 ff or 1f f...).
void HexDecoder::Feed(const char* text, size_t n, Bytes& out) {
  for (size_t i = 0; i < n; ++i, ++position_) {
    const char c = text[i];
    if (IsSpace(c)) {
      if (high_ >= 0) OddWord();
      in_word_ = false;
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) Fail(what_ + ": not hexadecimal (character " + std::to_string(position_ + 1) + ")");
    if (!in_word_) {
      in_word_ = true;
      word_start_ = position_;
    }
    if (high_ < 0) {
      high_ = v;
    } else {
      out += static_cast<char>(high_ << 4 | v);
      high_ = -1;
    }
  }
}

void HexDecoder::Finish() {
  if (high_ >= 0) OddWord();
}

void HexDecoder::OddWord() const {
  Fail(what_ + ": odd number of hexadecimal digits in the word at character " + std::to_string(word_start_ + 1) +
       " (hexadecimal text is digit pairs)");
}

Bytes ParseHex(const std::string& text, const std::string& what) {
  Bytes out;
  out.reserve(text.size() / 2);
  HexDecoder decoder(what);
  decoder.Feed(text.data(), text.size(), out);
  decoder.Finish();
  return out;
}

// The library's decoder is lenient (it stops at the first character outside
// the alphabet); input from outside is checked here first, so that damaged
// text is reported instead of silently cut short. White space (space, tab,
// line breaks, vertical tab, form feed) may come anywhere; "=" padding only
// at the end.
void Base64Decoder::Feed(const char* text, size_t n, Bytes& out) {
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (IsSpace(c)) continue;
    if (c == '=') {
      if (++padding_ > 2) Fail(what_ + ": not Base64 text");
      group_ += c;
      continue;
    }
    if (padding_ > 0 || !IsBase64Char(c)) Fail(what_ + ": not Base64 text");
    group_ += c;
    // Whole groups of four are decoded as they come; a group with padding
    // waits for the end.
    if (group_.size() >= 4096) Flush(out);
  }
}

void Base64Decoder::Flush(Bytes& out) {
  const size_t whole = group_.size() / 4 * 4;
  if (whole == 0) return;
  out += Base64_decode(group_.substr(0, whole));
  group_.erase(0, whole);
}

void Base64Decoder::Finish(Bytes& out) {
  const size_t total = group_.size();
  const size_t body = total - padding_;
  if (total % 4 != 0 || body % 4 == 1) Fail(what_ + ": Base64 text of a wrong length");
  Flush(out);
}

Bytes ParseBase64(const std::string& text, const std::string& what) {
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  Base64Decoder decoder(what);
  decoder.Feed(text.data(), text.size(), out);
  decoder.Finish(out);
  return out;
}

void WriteEncodedPiece(Output& out, const unsigned char* p, size_t n, Form form) {
  switch (form) {
    case Form::kBinary:
      out.Write(p, n);
      return;
    case Form::kHex:
      for (size_t off = 0; off < n; off += 65536) out.Write(ToHex(p + off, std::min<size_t>(65536, n - off)));
      return;
    case Form::kBase64:
      for (size_t off = 0; off < n; off += 3 * 65536) {
        out.Write(Base64_encode(p + off, static_cast<uint32_t>(std::min<size_t>(3 * 65536, n - off))));
      }
      return;
  }
}

void FinishEncoded(Output& out, Form form) {
  if (form != Form::kBinary) out.Write("\n");
}

void EncodedSink::Write(const unsigned char* p, size_t n) {
  if (form_ != Form::kBase64) return WriteEncodedPiece(out_, p, n, form_);
  waiting_.bytes().append(reinterpret_cast<const char*>(p), n);
  const size_t whole = waiting_.size() / 3 * 3;
  WriteEncodedPiece(out_, waiting_.data(), whole, form_);
  waiting_.bytes().erase(0, whole);
}

void EncodedSink::Finish() {
  if (form_ == Form::kBase64) WriteEncodedPiece(out_, waiting_.data(), waiting_.size(), form_);
  FinishEncoded(out_, form_);
}

void WriteEncoded(Output& out, const unsigned char* p, size_t n, Form form) {
  WriteEncodedPiece(out, p, n, form);
  FinishEncoded(out, form);
}

Bytes DecodeInput(const Input& in, Form form) {
  const char* text = reinterpret_cast<const char*>(in.data());
  Bytes out;
  switch (form) {
    case Form::kBinary:
      out.assign(text, in.size());
      break;
    case Form::kHex: {
      out.reserve(in.size() / 2);
      HexDecoder decoder(DisplayName(in.path()));
      decoder.Feed(text, in.size(), out);
      decoder.Finish();
      break;
    }
    case Form::kBase64: {
      out.reserve(in.size() / 4 * 3 + 3);
      Base64Decoder decoder(DisplayName(in.path()));
      decoder.Feed(text, in.size(), out);
      decoder.Finish(out);
      break;
    }
  }
  return out;
}

std::string FormHint(const unsigned char* p, size_t n) {
  if (n == 0) return "";
  bool hex = true;
  bool base64 = true;
  bool any = false;
  for (size_t i = 0; i < n && (hex || base64); ++i) {
    const char c = static_cast<char>(p[i]);
    if (IsSpace(c)) continue;
    any = true;
    if (HexValue(c) < 0) hex = false;
    if (!IsBase64Char(c) && c != '=') base64 = false;
  }
  if (!any) return "";
  if (hex) return " (it looks like hexadecimal text: give --hex)";
  if (base64) return " (it looks like Base64 text: give --base64)";
  return "";
}

Bytes Encode(const Bytes& data, Form form) {
  switch (form) {
    case Form::kHex:
      return ToHex(data) + "\n";
    case Form::kBase64:
      return ToBase64(data) + "\n";
    case Form::kBinary:
      break;
  }
  return data;
}

Bytes Decode(const Bytes& data, Form form, const std::string& what) {
  switch (form) {
    case Form::kHex:
      return ParseHex(data, what);
    case Form::kBase64:
      return ParseBase64(data, what);
    case Form::kBinary:
      break;
  }
  return data;
}

void AddModeOption(CLI::App* cmd, std::string& mode, const std::string& about) {
  cmd->add_option("--mode", mode, about)
      ->type_name("ecb|cbc")
      ->transform(CLI::IsMember({"ecb", "cbc"}, CLI::ignore_case));
}

void OneStandardInput(std::initializer_list<std::pair<const char*, const std::string*>> inputs) {
  std::string first;
  for (const auto& input : inputs) {
    if (*input.second != "-") continue;  // empty: not given
    if (first.empty()) {
      first = input.first;
    } else {
      UsageFail(std::string("standard input is given for two inputs (") + first + " and " + input.first +
                "); give all but one as files");
    }
  }
}

void AddFormFlags(CLI::App* cmd, FormFlags& flags, const std::string& what) {
  auto* hex = cmd->add_flag("--hex", flags.hex, what + " as hexadecimal text");
  auto* b64 = cmd->add_flag("--base64", flags.base64, what + " as Base64 text");
  hex->excludes(b64);
}

void AddIoOptions(CLI::App* cmd, IoPaths& io, const std::string& in_what, const std::string& out_what) {
  cmd->add_option("--in", io.in, in_what + " (default: standard input)")->type_name("FILE");
  cmd->add_option("--out", io.out, out_what + " (default: standard output)")->type_name("FILE");
}

Secret HexKeyOption::Load(size_t size) const {
  const std::string what = "--" + name;
  if (hex.empty() && file.empty()) UsageFail(what + " or " + what + "-file is required");
  Secret text = file.empty() ? Secret(hex) : ReadSecretInput(file, 1 << 16);
  Secret key(ParseHex(text.bytes(), file.empty() ? what : "'" + file + "'"));
  if (key.size() != size) {
    Fail(what + ": " + std::to_string(key.size()) + " bytes given, " + std::to_string(size) + " needed (" +
         std::to_string(2 * size) + " hexadecimal digits)");
  }
  return key;
}

void AddHexKeyOptions(CLI::App* cmd, HexKeyOption& key, const std::string& name, size_t size) {
  key.name = name;
  const std::string digits = std::to_string(2 * size);
  auto* text =
      cmd->add_option("--" + name, key.hex, "the " + name + ", " + digits + " hexadecimal digits")->type_name("HEX");
  auto* file = cmd->add_option("--" + name + "-file", key.file,
                               "file holding the " + name + " as " + digits + " hexadecimal digits")
                   ->type_name("FILE");
  text->excludes(file);
}

}  // namespace vemo_cli
