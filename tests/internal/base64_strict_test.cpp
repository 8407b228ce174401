// The strict Base64 mode that PEM bodies are decoded with, checked against
// OpenSSL's own PEM body decoding (EVP_DecodeUpdate over the whole body, then
// EVP_DecodeFinal; a negative result from either is a failure).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "support/bytes.h"

namespace {

struct Outcome {
  bool ok;
  std::string bytes;
  bool operator==(const Outcome& o) const { return ok == o.ok && (!ok || bytes == o.bytes); }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.ok ? "decoded " + vemo_testing::ToHex(o.bytes) : std::string("refused"));
}

Outcome OpenSsl(const std::string& text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), &EVP_ENCODE_CTX_free);
  EVP_DecodeInit(ctx.get());
  std::vector<unsigned char> out(text.size() + 3);
  int n = 0, tail = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  if (EVP_DecodeUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), out.data() + n, &tail) < 0) {
    return {false, {}};
  }
  return {true, std::string(out.begin(), out.begin() + n + tail)};
}

// Fed in pieces, as the PEM reader feeds lines.
Outcome Ours(const std::string& text, size_t piece) {
  vemo::StrictBase64Decoder d(text.size());
  bool ok = true;
  for (size_t i = 0; i < text.size() && ok; i += piece)
    ok = d.Update(text.data() + i, std::min(piece, text.size() - i));
  ok = ok && d.Finish();
  return {ok, ok ? std::string(d.out().begin(), d.out().end()) : std::string()};
}

TEST(StrictBase64, CasesAgreeWithOpenSsl) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"", true},
      {"Zm9vYmFy", true},
      {"Zm9vYg==", true},
      {"Zm9vYmE=", true},
      {"Zm 9v\tYm\r\nFy\n", true},   // white space anywhere
      {"Zm9vYmFy-anything!", true},  // "-" ends the text
      {"Zm9v-", true},
      {"Zm9vY-", false},  // ends inside a group
      {"Zm9vYg", false},  // no padding: incomplete group
      {"Zm9vY", false},
      {"Zm9vYg=", false},
      {"Zm9vY===", false},      // a third "="
      {"Zm9vYg==Zm9v", false},  // data after padding
      {"Zm9vYg==\n", true},
      {"Zm9vYg=\n=", true},
      {"Zm9vYg== -", true},
      {"Zm9v!mFy", false},      // outside the alphabet
      {"Zm9v\x0bYmFy", false},  // vertical tab is no white space here
      {"Zm9v\xc3\xa9", false},  // bytes of 0x80 and above
      {"Zm8_", false},
      {"Zm9", false},
      {"==", false},
      {"Z===", false},
      {std::string(64, 'A') + "Zm9vYg==", true},  // across OpenSSL's 64-character blocks
      {std::string(60, 'A') + "AB==", true},
      {std::string(60, 'A') + "AB==" + "A", false},
      {std::string(63, 'A') + "=", true},
  };
  for (const auto& c : cases) {
    const Outcome theirs = OpenSsl(c.text);
    EXPECT_EQ(theirs.ok, c.ok) << "OpenSSL on " << c.text;
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, c.text.size() + 1}) {
      EXPECT_EQ(Ours(c.text, piece), theirs) << c.text << " in pieces of " << piece;
    }
  }
}

// Random texts over the characters that matter, agreeing with OpenSSL.
TEST(StrictBase64, RandomTextsAgreeWithOpenSsl) {
  const std::string chars = "AQgw/+z9==== -\n\r\t!\x0b\x80";
  std::mt19937_64 rng(15);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text(rng() % 150, 'A');
    // Mostly alphabet, with the others sprinkled in.
    for (auto& ch : text) ch = rng() % 8 ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"[rng() % 32] : chars[rng() % chars.size()];
    const Outcome theirs = OpenSsl(text);
    accepted += theirs.ok;
    ASSERT_EQ(Ours(text, 1 + rng() % 70), theirs) << text;
  }
  // Both outcomes were exercised.
  EXPECT_GT(accepted, 100);
  EXPECT_LT(accepted, 19900);
}

}  // namespace
