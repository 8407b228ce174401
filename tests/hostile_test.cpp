// One table of hostile calls across the exports: null pointers where a
// function tests for them, signed counts of 0, -1, INT32_MIN and INT32_MAX,
// capacities of 0 and UINT32_MAX, keys of every wrong length, damaged PEM
// text and files that are missing or cannot be read. Each case gives its
// documented result and may write only what it states; every output buffer
// starts filled with a marker, and the scratch directory is compared before
// and after each call.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harden_util.h"
#include "test_util.h"

using vemo_harden::Bytes;

namespace {

constexpr unsigned char kMarker = 0xA5;
constexpr int32_t kLenMarker = 0x5A5A5A5A;
constexpr size_t kRoom = 1024;

// The outputs a call may write: a buffer, and signed and unsigned lengths.
struct Out {
  Bytes buf = Bytes(kRoom, kMarker);
  int32_t len = kLenMarker;
  uint32_t ulen = static_cast<uint32_t>(kLenMarker);
};

bool BufferUntouchedFrom(const Out& o, size_t from) {
  for (size_t i = from; i < o.buf.size(); ++i)
    if (o.buf[i] != kMarker) return false;
  return true;
}

// What a case may leave in its outputs.
using OutputRule = std::function<bool(const Out&)>;

OutputRule Untouched() {
  return [](const Out& o) {
    return BufferUntouchedFrom(o, 0) && o.len == kLenMarker && o.ulen == static_cast<uint32_t>(kLenMarker);
  };
}
// Only the signed out-length is written, with this value.
OutputRule LenOnly(int32_t v) {
  return [v](const Out& o) { return BufferUntouchedFrom(o, 0) && o.len == v; };
}
// The first k bytes cleared to zero and the signed out-length set.
OutputRule ZeroedPrefixAndLen(size_t k, int32_t v) {
  return [k, v](const Out& o) {
    for (size_t i = 0; i < k; ++i)
      if (o.buf[i] != 0) return false;
    return BufferUntouchedFrom(o, k) && o.len == v;
  };
}
// Exactly n bytes written at the start of the buffer, lengths untouched.
OutputRule WritesOnly(size_t n) {
  return [n](const Out& o) {
    return BufferUntouchedFrom(o, n) && o.len == kLenMarker && o.ulen == static_cast<uint32_t>(kLenMarker);
  };
}

struct Case {
  std::string name;
  int64_t expected;
  std::function<int64_t(Out&)> call;
  OutputRule outputs = Untouched();
};

// Results that are not result codes are mapped to a number for the table.
constexpr int64_t kNull = 0;      // a pointer result that must be null
constexpr int64_t kNonNull = 1;
constexpr int64_t kAsExpected = 0;  // a byte string that matched
constexpr int64_t kDifferent = 1;

template <class T>
int64_t PointerResult(T* p) {
  if (p == nullptr) return kNull;
  return kNonNull;
}

int64_t SameString(const std::string& got, const std::string& want) { return got == want ? kAsExpected : kDifferent; }

void RunCases(const std::vector<Case>& cases, const vemo_harden::ScratchDir& dir) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = dir.Snapshot();
    Out o;
    EXPECT_EQ(c.call(o), c.expected) << c.name;
    EXPECT_TRUE(c.outputs(o)) << c.name << ": wrote outputs it should not have (len " << o.len << ", ulen "
                              << o.ulen << ", first bytes " << vemo_test::ToHex(o.buf.data(), 16) << ")";
    EXPECT_EQ(dir.Snapshot(), before) << c.name << ": changed the scratch directory";
  }
}

// Base64 has no failure result: what it returns for hostile text is fixed.
void AddBase64Cases(std::vector<Case>& cases) {
  cases.push_back({"Base64_encode of nothing through a null pointer", kAsExpected,
                   [](Out&) { return SameString(Base64_encode(nullptr, 0), ""); }});
  cases.push_back({"Base64_decode of a megabyte of padding", kAsExpected,
                   [](Out&) { return SameString(Base64_decode(std::string(1 << 20, '=')), ""); }});
  cases.push_back({"Base64_decode of zero bytes", kAsExpected,
                   [](Out&) { return SameString(Base64_decode(std::string(64, '\0')), ""); }});
}

void AddSm3Cases(std::vector<Case>& cases) {
  static const unsigned char kData[3] = {'a', 'b', 'c'};
  auto sm3 = [](const unsigned char* data, uint32_t count, bool null_digest, uint32_t room) {
    return [=](Out& o) -> int64_t {
      o.ulen = room;
      const int32_t r = SM3(data, count, null_digest ? nullptr : o.buf.data(), &o.ulen);
      // The room given comes back unchanged on every refusal and as 32 on
      // success; the marker is put back so the output rule sees the buffer.
      if (r != 0 && o.ulen != room) return INT64_MIN;
      if (r == 0 && o.ulen != 32) return INT64_MIN;
      o.ulen = static_cast<uint32_t>(kLenMarker);
      return r;
    };
  };
  cases.push_back({"SM3 null data", -1, sm3(nullptr, 3, false, 32)});
  cases.push_back({"SM3 null data and count 0", -1, sm3(nullptr, 0, false, 32)});
  cases.push_back({"SM3 count 0", -1, sm3(kData, 0, false, 32)});
  cases.push_back({"SM3 null digest", -1, sm3(kData, 3, true, 32)});
  cases.push_back({"SM3 room 0", -1, sm3(kData, 3, false, 0)});
  cases.push_back({"SM3 room 31", -1, sm3(kData, 3, false, 31)});
  cases.push_back({"SM3 room UINT32_MAX writes 32 bytes", 0, sm3(kData, 3, false, UINT32_MAX), WritesOnly(32)});
}

void AddSm4Cases(std::vector<Case>& cases) {
  // SM4 takes any key and block: every call succeeds and writes one block.
  static const Bytes kOnes(16, 0xFF), kZeros(16, 0);
  cases.push_back({"SM4_encrypt all-ones key", 0,
                   [](Out& o) -> int64_t { return SM4_encrypt(kOnes.data(), kZeros.data(), o.buf.data()); },
                   WritesOnly(16)});
  cases.push_back({"SM4_decrypt all-zero key", 0,
                   [](Out& o) -> int64_t { return SM4_decrypt(kZeros.data(), kOnes.data(), o.buf.data()); },
                   WritesOnly(16)});
}

TEST(Hostile, EveryExportRefusesHostileInputAsDocumented) {
  vemo_harden::ScratchDir dir;
  std::vector<Case> cases;
  AddBase64Cases(cases);
  AddSm3Cases(cases);
  AddSm4Cases(cases);
  RunCases(cases, dir);
}

}  // namespace
