#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <clocale>
#include <thread>

#include "support/bytes.h"
#include "support/c_forms.h"

using vemo_testing::Bytes;
using vemo_testing::U8;

namespace {

using vemo_testing::Forms;

// RFC 4648, section 10, through the export and its C form.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Forms* fm : vemo_testing::kBothForms) {
    for (const auto& [plain, text] : cases) {
      EXPECT_EQ(fm->base64_encode(U8(plain), static_cast<uint32_t>(plain.size())), text) << fm->name << " " << plain;
      EXPECT_EQ(fm->base64_decode(text), plain) << fm->name << " " << text;
    }
  }
}

TEST(Base64, EncodeEdges) {
  EXPECT_EQ(Base64_encode(nullptr, 0), "");
  const unsigned char zero = 0;
  EXPECT_EQ(Base64_encode(&zero, 1), "AA==");
  const Bytes pub(65, 0xA5), pri(32, 0x5A);
  const std::string p = Base64_encode(pub.data(), 65), q = Base64_encode(pri.data(), 32);
  EXPECT_EQ(p.size(), 88u);
  EXPECT_EQ(p.substr(86), "U=");
  EXPECT_EQ(q.size(), 44u);
  EXPECT_EQ(q.back(), '=');
}

// The decoder stops at "=", at any character outside the alphabet and at the
// end of the text, and drops an incomplete final group of one character; the
// C form decodes as leniently.
TEST(Base64, LenientDecodingRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"=", ""},
      {" Zm9v", ""},
      {"-Zm9v", ""},
      {"\x80Zm9v", ""},
      {std::string("\0Zm9v", 5), ""},
      {"Zm9v\nYmFy", "foo"},  // line break after the first group
      {"Zm9v\r\nYmFy", "foo"},
      {"Zg==Zm9v", "f"},  // further groups after padding are ignored
      {"Zm8=Zm9v", "fo"},
      {"Zm9vY=mFy", "foo"},  // a lone character before "=" is dropped
      {"Zg", "f"},           // unpadded
      {"Zm8", "fo"},
      {"Zm9vY", "foo"},  // five characters: the fifth is dropped
      {"Zm9vYm", "foob"},
      {"Zh==", "f"},  // non-zero leftover bits are accepted
      {"Zm9=", "fo"},
      {"Zm9v_mFy", "foo"},  // URL-safe alphabet is not accepted
      {"Zm9vYmFy=", "foobar"},
      {"Zm9vYmFy====", "foobar"},
      {std::string("Zm9v\0YmFy", 9), "foo"},
      {"Zm9v\xc3\xa4YmFy", "foo"},
  };
  for (const Forms* fm : vemo_testing::kBothForms) {
    for (const auto& [text, plain] : cases) {
      EXPECT_EQ(fm->base64_decode(text), plain) << fm->name << " " << vemo_testing::ToHex(text);
    }
  }
}

TEST(Base64, NonAsciiStopsDecodingInAnyLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  for (const char* loc : {"C", "C.UTF-8", "en_US.ISO-8859-1", ""}) {
    if (!std::setlocale(LC_ALL, loc)) continue;
    for (int c = 0x80; c < 0x100; ++c) {
      std::string text = "Zm9v";
      text += static_cast<char>(c);
      text += "YmFy";
      EXPECT_EQ(Base64_decode(text), "foo") << loc << " " << c;
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
}

// Every single byte value, alone and after a full group, in every position.
TEST(Base64, EveryByteValueDecodesWithoutOverrun) {
  for (int c = 0; c < 256; ++c) {
    for (size_t pos = 0; pos < 8; ++pos) {
      std::string text = "QUJDREVG";  // "ABCDEF"
      text[pos] = static_cast<char>(c);
      const std::string out = Base64_decode(text);
      // Characters before the first stop decode; nothing after it is looked at.
      const std::string ref = Base64_decode(text.substr(0, pos));
      const bool in_alphabet =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
      if (!in_alphabet) {
        EXPECT_EQ(out, ref) << c << " at " << pos;
      }
      EXPECT_LE(out.size(), 6u);
    }
    // A heap copy of exactly one byte, so AddressSanitizer sees any overrun.
    std::unique_ptr<std::string> one(new std::string(1, static_cast<char>(c)));
    EXPECT_EQ(Base64_decode(*one), "");
  }
}

TEST(Base64, RandomRoundTripsMatchOpenSsl) {
  std::mt19937_64 rng(42);
  for (size_t n = 0; n < 300; ++n) {
    const Bytes data = vemo_testing::RandomBytes(rng, n);
    std::string ref(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&ref[0]), data.data(), static_cast<int>(n));
    ref.resize(static_cast<size_t>(len));
    for (const Forms* fm : vemo_testing::kBothForms) {
      const std::string text = fm->base64_encode(data.data(), static_cast<uint32_t>(n));
      ASSERT_EQ(text, ref) << fm->name << " " << n;
      const std::string back = fm->base64_decode(text);
      ASSERT_EQ(Bytes(back.begin(), back.end()), data) << fm->name << " " << n;
    }
  }
}

TEST(Base64, ConcurrentEncoding) {
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &mismatches] {
      std::mt19937_64 rng(static_cast<uint64_t>(t));
      for (int i = 0; i < 2000; ++i) {
        const Bytes data = vemo_testing::RandomBytes(rng, static_cast<size_t>(rng() % 200));
        const std::string text = Base64_encode(data.data(), static_cast<uint32_t>(data.size()));
        const std::string back = Base64_decode(text);
        if (Bytes(back.begin(), back.end()) != data) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
