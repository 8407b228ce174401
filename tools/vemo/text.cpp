// Text forms of binary data and the options shared by many commands.
#include <vemo_encrypt.h>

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

Bytes ParseHex(const std::string& text, const std::string& what) {
  Bytes out;
  out.reserve(text.size() / 2);
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsSpace(c)) continue;
    int v = HexValue(c);
    if (v < 0) Fail(what + ": not hexadecimal (character " + std::to_string(i + 1) + ")");
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  if (high >= 0) Fail(what + ": odd number of hexadecimal digits");
  return out;
}

// The library's decoder is lenient (it stops at the first character outside
// the alphabet); input from outside is checked here first, so that damaged
// text is reported instead of silently cut short.
Bytes ParseBase64(const std::string& text, const std::string& what) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (!IsSpace(c)) clean += c;
  }
  size_t body = clean.size();
  while (body > 0 && clean[body - 1] == '=' && clean.size() - body < 2) --body;
  for (size_t i = 0; i < body; ++i) {
    if (!IsBase64Char(clean[i])) Fail(what + ": not Base64 text");
  }
  if (clean.size() % 4 != 0 || body % 4 == 1) Fail(what + ": Base64 text of a wrong length");
  return Base64_decode(clean);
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
  auto* text = cmd->add_option("--" + name, key.hex, "the " + name + ", " + digits + " hexadecimal digits")
                   ->type_name("HEX");
  auto* file = cmd->add_option("--" + name + "-file", key.file,
                               "file holding the " + name + " as " + digits + " hexadecimal digits")
                   ->type_name("FILE");
  text->excludes(file);
}

}  // namespace vemo_cli
