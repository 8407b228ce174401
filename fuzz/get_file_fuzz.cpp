// Get_file on arbitrary file content, in text mode (hexadecimal numbers) and
// raw mode. It stores at most count bytes and never writes past them; raw
// mode returns the file's first bytes; text mode reads exactly what a hex
// dump of its result reads back as.
#include <vemo_encrypt.h>

#include "fuzz_util.h"
#include "support/temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const int32_t count = static_cast<int32_t>(in.Byte() << 8 | in.Byte()) - 16;  // negative ones too
  const vemo_fuzz::Bytes content = in.Rest();
  const int32_t raw = mode & 1 ? 1 : static_cast<int32_t>(mode);  // any mode but 1 is text

  const vemo::FilePtr file = vemo_testing::TempFile(content);
  const size_t room = count > 0 ? static_cast<size_t>(count) : 0;
  vemo_fuzz::Bytes buf(room + 16, vemo_fuzz::kMarker);
  const int32_t got = Get_file(file.get(), raw, buf.data(), count);
  VEMO_FUZZ_CHECK(got >= 0 && static_cast<size_t>(got) <= room);
  VEMO_FUZZ_CHECK(vemo_fuzz::AllMarker(buf.data() + got, buf.size() - static_cast<size_t>(got)));
  if (count <= 0) {
    VEMO_FUZZ_CHECK(got == 0 && std::ftell(file.get()) == 0);
    return 0;
  }
  if (raw == 1) {
    const size_t want = content.size() < room ? content.size() : room;
    VEMO_FUZZ_CHECK(static_cast<size_t>(got) == want);
    VEMO_FUZZ_CHECK(want == 0 || std::memcmp(buf.data(), content.data(), want) == 0);
    return 0;
  }
  // What text mode read, written as a hex dump and read back, is the same.
  const vemo::FilePtr dump = vemo_testing::TempFile();
  VEMO_FUZZ_CHECK(Save_file(dump.get(), 0, buf.data(), got) == got);
  std::rewind(dump.get());
  vemo_fuzz::Bytes again(room, 0);
  VEMO_FUZZ_CHECK(Get_file(dump.get(), 0, again.data(), count) == got);
  VEMO_FUZZ_CHECK(got == 0 || std::memcmp(again.data(), buf.data(), static_cast<size_t>(got)) == 0);
  return 0;
}
