// File helpers: hex dump layout and its process-wide column, hexadecimal text
// reading, conversions between the two forms, and the path helpers.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "support/bytes.h"
#include "support/platform.h"
#include "support/scratch_dir.h"
#include "support/temp_file.h"

using vemo_testing::Bytes;

namespace {

namespace fs = std::filesystem;

using File = vemo::FilePtr;
using vemo_testing::StreamContents;
using vemo_testing::TempFile;

// The hex-dump column is process-wide and not exported. This writes single
// bytes to a scratch file until a line ends, which tells the column the
// counter stood at and leaves it at 0, so tests do not depend on their order.
int HexColumn() {
  File f = TempFile();
  const unsigned char b = 0x5a;
  for (int writes = 1; writes <= 16; ++writes) {
    std::fflush(f.get());
    const long before = std::ftell(f.get());
    EXPECT_EQ(Save_file(f.get(), 0, &b, 1), 1);
    std::fflush(f.get());
    if (std::ftell(f.get()) - before == 4) return 16 - writes;  // "5a \n"
  }
  ADD_FAILURE() << "no line feed within 16 hex-dump bytes";
  return -1;
}

std::string Groups(unsigned char value, int n) {
  char group[4];
  std::snprintf(group, sizeof group, "%02x ", value);
  std::string s;
  for (int i = 0; i < n; ++i) s += group;
  return s;
}

const std::string kGap(8, ' ');

TEST(HexDump, SixteenBytesMakeOneLine) {
  ASSERT_EQ(HexColumn(), 0);
  Bytes data(16);
  for (int i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(i);
  File f = TempFile();
  EXPECT_EQ(Save_file(f.get(), 0, data.data(), 16), 16);
  const std::string line = StreamContents(f.get());
  EXPECT_EQ(line, "00 01 02 03 04 05 06 07         08 09 0a 0b 0c 0d 0e 0f \n");
  EXPECT_EQ(line.size(), 57u);
  EXPECT_EQ(HexColumn(), 0);
  // Any mode other than 1 is the hex dump, and digits are lowercase.
  const unsigned char high[] = {0xAB, 0xFF};
  File g = TempFile();
  EXPECT_EQ(Save_file(g.get(), 7, high, 2), 2);
  EXPECT_EQ(StreamContents(g.get()), "ab ff ");
  EXPECT_EQ(HexColumn(), 2);
}

// Calls of 4, 4 and 8 bytes: the gap follows the second call's last byte and
// the line feed the third's, whether the calls share a file or not.
TEST(HexDump, ColumnContinuesAcrossCallsAndFiles) {
  const Bytes a(4, 0xa1), b(4, 0xb2), c(8, 0xc3);
  {
    ASSERT_EQ(HexColumn(), 0);
    File f = TempFile();
    EXPECT_EQ(Save_file(f.get(), 0, a.data(), 4), 4);
    EXPECT_EQ(Save_file(f.get(), 0, b.data(), 4), 4);
    EXPECT_EQ(Save_file(f.get(), 0, c.data(), 8), 8);
    EXPECT_EQ(StreamContents(f.get()), Groups(0xa1, 4) + Groups(0xb2, 4) + kGap + Groups(0xc3, 8) + "\n");
    EXPECT_EQ(HexColumn(), 0);
  }
  {
    ASSERT_EQ(HexColumn(), 0);
    File f1 = TempFile(), f2 = TempFile(), f3 = TempFile();
    EXPECT_EQ(Save_file(f1.get(), 0, a.data(), 4), 4);
    EXPECT_EQ(Save_file(f2.get(), 0, b.data(), 4), 4);
    EXPECT_EQ(Save_file(f3.get(), 0, c.data(), 8), 8);
    EXPECT_EQ(StreamContents(f1.get()), Groups(0xa1, 4));  // a partial line ends without a line feed
    EXPECT_EQ(StreamContents(f2.get()), Groups(0xb2, 4) + kGap);
    EXPECT_EQ(StreamContents(f3.get()), Groups(0xc3, 8) + "\n");
    EXPECT_EQ(HexColumn(), 0);
  }
}

TEST(HexDump, RawWritesLeaveTheColumnAlone) {
  ASSERT_EQ(HexColumn(), 0);
  const Bytes three(3, 0x11), raw = {0x00, '\n', 0xff, 0x20, 0x7f};
  File f = TempFile();
  EXPECT_EQ(Save_file(f.get(), 0, three.data(), 3), 3);
  EXPECT_EQ(Save_file(f.get(), 1, raw.data(), 5), 5);
  EXPECT_EQ(StreamContents(f.get()), Groups(0x11, 3) + std::string(raw.begin(), raw.end()));
  EXPECT_EQ(HexColumn(), 3);
}

TEST(FileStreams, CountsOfZeroOrLessTouchNothing) {
  for (int32_t count : {0, -1, std::numeric_limits<int32_t>::min()}) {
    for (int32_t mode : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "count " << count << " mode " << mode);
      ASSERT_EQ(HexColumn(), 0);
      const Bytes five(5, 0x55);
      File out = TempFile();
      ASSERT_EQ(Save_file(out.get(), 0, five.data(), 5), 5);
      const long written = std::ftell(out.get());
      EXPECT_EQ(Save_file(out.get(), mode, five.data(), count), 0);
      EXPECT_EQ(std::ftell(out.get()), written);
      EXPECT_EQ(StreamContents(out.get()), Groups(0x55, 5));

      File in = TempFile("01 02 03");
      Bytes buffer(4, 0xee);
      EXPECT_EQ(Get_file(in.get(), mode, buffer.data(), count), 0);
      EXPECT_EQ(std::ftell(in.get()), 0);
      EXPECT_EQ(buffer, Bytes(4, 0xee));
      EXPECT_EQ(HexColumn(), 5);
    }
  }
}

TEST(FileStreams, GetFileReadsHexadecimalText) {
  Bytes buffer(8, 0);
  {
    File in = TempFile("1ff 2");
    EXPECT_EQ(Get_file(in.get(), 0, buffer.data(), 8), 2);
    EXPECT_EQ(buffer[0], 0xff);
    EXPECT_EQ(buffer[1], 0x02);
  }
  {
    // White space of any kind between numbers, either case; the first word
    // that is no number ends the read and is left in the stream.
    File in = TempFile("0a\t0B\n\n  7F zz 01");
    EXPECT_EQ(Get_file(in.get(), 0, buffer.data(), 8), 3);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{0x0a, 0x0b, 0x7f}));
    EXPECT_EQ(std::fgetc(in.get()), 'z');
  }
  {
    // The count bounds the read; the next call goes on from there.
    File in = TempFile("01 02 03");
    EXPECT_EQ(Get_file(in.get(), 2, buffer.data(), 2), 2);
    EXPECT_EQ(Get_file(in.get(), 2, buffer.data() + 2, 8), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{1, 2, 3}));
  }
  {
    File in = TempFile("ab\x01\x02");
    Bytes raw(8, 0);
    EXPECT_EQ(Get_file(in.get(), 1, raw.data(), 8), 4);  // raw: short at the end of the file
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 4), (Bytes{'a', 'b', 1, 2}));
  }
}

// Text mode reads numbers as the C library's "%x" conversion does: the same
// bytes, and the same characters left in the stream, for every number that
// fits the conversion's 32 bits.
TEST(FileStreams, GetFileReadsNumbersAsFscanfDoes) {
  const char* const texts[] = {"0 1 f0 Ff 0100 1ff 7fffffff ffffffff",
                               " \t\n\v\f\r2a",
                               "+ff -1 -0x2 -ff +0",
                               "0x1f 0XaB 0x 0X 0xz",
                               "00x1",
                               "x1",
                               "0x-1",
                               "+z",
                               "-",
                               "- 1",
                               "12g",
                               "",
                               "  "};
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("text \"") + text + "\"");
    File ours = TempFile(text), theirs = TempFile(text);
    Bytes got(16, 0);
    const int32_t n = Get_file(ours.get(), 0, got.data(), 16);
    Bytes want;
    unsigned int value = 0;
    while (want.size() < 16 && std::fscanf(theirs.get(), "%x", &value) == 1) {
      want.push_back(static_cast<unsigned char>(value & 0xFFu));
    }
    ASSERT_GE(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(vemo_testing::ToHex(got), vemo_testing::ToHex(want));
    EXPECT_EQ(std::ftell(ours.get()), std::ftell(theirs.get()));
    EXPECT_EQ(std::fgetc(ours.get()), std::fgetc(theirs.get()));
  }
}

// A number too long for 32 bits still gives the low 8 bits of its value (of
// the negated value after a minus sign).
TEST(FileStreams, GetFileKeepsTheLowBitsOfLongNumbers) {
  File in = TempFile("123456789abcdef12 -fffffffffffffff01 " + std::string(300, '0') + "7f 10000000000000000000000ab");
  Bytes got(8, 0);
  EXPECT_EQ(Get_file(in.get(), 0, got.data(), 8), 4);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0x12, 0xff, 0x7f, 0xab}));
}

TEST(FileStreams, HexDumpReadsBackByteForByte) {
  std::mt19937_64 rng(5);
  const Bytes data = vemo_testing::RandomBytes(rng, 100);
  ASSERT_EQ(HexColumn(), 0);
  File f = TempFile();
  ASSERT_EQ(Save_file(f.get(), 0, data.data(), 100), 100);
  std::rewind(f.get());
  Bytes back(200, 0);
  EXPECT_EQ(Get_file(f.get(), 0, back.data(), 200), 100);
  back.resize(100);
  EXPECT_EQ(back, data);
  EXPECT_EQ(HexColumn(), 4);
}

TEST(FileStreams, ChangeFileFormatModePairs) {
  Bytes raw(20);
  for (int i = 0; i < 20; ++i) raw[i] = static_cast<unsigned char>(0xf0 + i * 3);
  const std::string raw_text(raw.begin(), raw.end());
  std::string dump;
  for (int i = 0; i < 20; ++i) dump += Groups(raw[i], 1) + (i == 7 ? kGap : "") + (i == 15 ? "\n" : "");

  ASSERT_EQ(HexColumn(), 0);
  {
    File in = TempFile(raw_text), out = TempFile();
    EXPECT_EQ(Change_file_format(in.get(), 1, out.get(), 0), 20);  // raw to hex dump
    EXPECT_EQ(StreamContents(out.get()), dump);
    EXPECT_EQ(StreamContents(out.get()).find('\n'), 56u);
    EXPECT_EQ(HexColumn(), 4);
  }
  {
    File in = TempFile(dump), out = TempFile();
    EXPECT_EQ(Change_file_format(in.get(), 0, out.get(), 1), 20);  // hex text to raw
    EXPECT_EQ(StreamContents(out.get()), raw_text);
    EXPECT_EQ(HexColumn(), 0);
  }
  {
    File in = TempFile(raw_text), out = TempFile();
    EXPECT_EQ(Change_file_format(in.get(), 1, out.get(), 1), 20);  // raw copy
    EXPECT_EQ(StreamContents(out.get()), raw_text);
  }
  {
    File in = TempFile("f0\nF3 f6 F9 fc ff 2 5 8 b e 11 14 17 1a 1d 20 23 26 29 xyz"), out = TempFile();
    EXPECT_EQ(Change_file_format(in.get(), 0, out.get(), 0), 20);  // hex text re-laid out
    EXPECT_EQ(StreamContents(out.get()), dump);
    EXPECT_EQ(HexColumn(), 4);
  }
  {
    File in = TempFile(), out = TempFile();
    EXPECT_EQ(Change_file_format(in.get(), 1, out.get(), 0), 0);
    EXPECT_EQ(StreamContents(out.get()), "");
    EXPECT_EQ(HexColumn(), 0);
  }
}

class PathHelpers : public testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.Path(name); }
  std::string Make(const char* name, const std::string& content) const { return dir_.Write(name, content); }
  static std::string Slurp(const std::string& p) { return vemo_testing::ReadFile(p); }
  const vemo_testing::ScratchDir dir_;
};

TEST_F(PathHelpers, ChangeFileFormatReportsAWriteFailure) {
  const std::string blocked = Make("blocked", "x");
  for (int32_t out_mode : {1, 0}) {
    File in = TempFile("01 02"), out(std::fopen(blocked.c_str(), "rb"));  // not writable
    ASSERT_TRUE(out);
    EXPECT_EQ(Change_file_format(in.get(), 0, out.get(), out_mode), -1) << out_mode;
  }
  EXPECT_EQ(HexColumn(), 0);
}

TEST_F(PathHelpers, ReadBinfile) {
  const std::string ten = Make("ten", std::string("0123\0"
                                                  "56789",
                                                  10));
  struct Case {
    int32_t room;
    int32_t count;
  } cases[] = {{64, 10}, {10, 10}, {4, 4}, {0, 0}, {-3, 0}};
  for (const Case& c : cases) {
    Bytes buffer(64, 0xee);
    int32_t count = c.room;
    EXPECT_EQ(Read_binfile(ten.c_str(), buffer.data(), &count), 0) << c.room;
    EXPECT_EQ(count, c.count) << c.room;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.count), std::string("0123\0"
                                                                                 "56789",
                                                                                 10)
                                                                         .substr(0, c.count));
    EXPECT_EQ(buffer[c.count], 0xee) << "nothing stored past what was read";
  }
  Bytes buffer(4, 0xee);
  int32_t count = 4;
  EXPECT_EQ(Read_binfile(Make("empty", "").c_str(), buffer.data(), &count), 0);
  EXPECT_EQ(count, 0);
  count = 4;
  EXPECT_EQ(Read_binfile(Path("missing").c_str(), buffer.data(), &count), -1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(buffer, Bytes(4, 0xee));
}

// A file too large for the library's 32-bit sizes (sparse, so it costs no
// disk): the path helpers read into the room given, and the whole-file
// readers refuse it instead of returning a length nobody can express.
TEST_F(PathHelpers, FilesBeyondThirtyTwoBitSizes) {
  const std::string big = Make("big", "head");
  std::error_code ec;
  fs::resize_file(big, (uint64_t{1} << 31) + 16, ec);
  if (ec) GTEST_SKIP() << "cannot make a large sparse file here: " << ec.message();
  Bytes buffer(8, 0xee);
  int32_t count = 6;
  EXPECT_EQ(Read_binfile(big.c_str(), buffer.data(), &count), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(buffer, (Bytes{'h', 'e', 'a', 'd', 0, 0, 0xee, 0xee}));
  EXPECT_EQ(Read_file_bytes(big.c_str()), nullptr);
  EXPECT_EQ(Read_file(big.c_str()), nullptr);
}

TEST_F(PathHelpers, WriteBinfile) {
  const std::string p = Make("out", std::string(100, 'x'));
  const Bytes data = {1, 0, 2, 0, 3};
  EXPECT_EQ(Write_binfile(p.c_str(), data.data(), 5), 0);
  EXPECT_EQ(Slurp(p), std::string("\1\0\2\0\3", 5));
  EXPECT_EQ(Write_binfile(p.c_str(), data.data(), 0), 0);
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_EQ(Write_binfile(Path("no/such/dir").c_str(), data.data(), 5), -1);
}

// A full disk shows only when the buffered bytes are flushed at close; that
// is a failure, not a written file.
TEST_F(PathHelpers, WriteBinfileReportsAFullDisk) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Bytes data(10, 0x42);
  EXPECT_EQ(Write_binfile("/dev/full", data.data(), 10), -1);
  EXPECT_EQ(Write_binfile("/dev/full", data.data(), 0), 0);  // nothing to write, nothing lost
}

// Writes that fail on a full device are reported: at once on an unbuffered
// stream, and by the flush that ends a conversion on a buffered one (each
// byte then only reaches the stream's buffer).
TEST(FileStreams, WritesToAFullDeviceAreReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Bytes data(20, 0x42);
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    File unbuffered(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(unbuffered);
    ASSERT_EQ(std::setvbuf(unbuffered.get(), nullptr, _IONBF, 0), 0);
    EXPECT_EQ(Save_file(unbuffered.get(), mode, data.data(), 20), 0);

    // A raw write larger than the stream's buffer fails before it returns.
    File buffered(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(buffered);
    const Bytes big(1 << 20, 0x42);
    if (mode == 1) {
      EXPECT_LT(Save_file(buffered.get(), 1, big.data(), static_cast<int32_t>(big.size())), 1 << 20);
    }

    File in = TempFile("01 02 03"), out(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(out);
    EXPECT_EQ(Change_file_format(in.get(), 0, out.get(), mode), -1);
  }
  EXPECT_EQ(HexColumn(), 3);  // the three bytes of the conversion to a hex dump
  EXPECT_EQ(HexColumn(), 0);
}

TEST_F(PathHelpers, ReadWholeFiles) {
  const std::string with_zeros("a\0b\0\0c", 6);
  const std::string p = Make("zeros", with_zeros), e = Make("empty", "");
  for (auto* read : {&Read_file, &Read_file_bytes}) {
    std::unique_ptr<char, decltype(&std::free)> got(read(p.c_str()), &std::free);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got.get(), 7), with_zeros + '\0');

    std::unique_ptr<char, decltype(&std::free)> empty(read(e.c_str()), &std::free);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty.get()[0], '\0');

    EXPECT_EQ(read(Path("missing").c_str()), nullptr);
  }
}

}  // namespace
