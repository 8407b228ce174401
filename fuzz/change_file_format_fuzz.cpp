// Change_file_format on arbitrary input in all four pairs of modes. Raw to
// raw copies; raw to hex dump reads back as the input; text input converts
// exactly the bytes that Get_file reads from it.
#include <vemo_encrypt.h>

#include "fuzz_util.h"
#include "support/temp_file.h"

namespace {

// Everything Get_file reads from the content in the given mode.
vemo_fuzz::Bytes ReadAll(const vemo_fuzz::Bytes& content, int32_t mode) {
  const vemo::FilePtr f = vemo_testing::TempFile(content);
  vemo_fuzz::Bytes out(content.size() + 1, 0);
  const int32_t n = Get_file(f.get(), mode, out.data(), static_cast<int32_t>(out.size()));
  VEMO_FUZZ_CHECK(n >= 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t modes = in.Byte();
  const vemo_fuzz::Bytes content = in.Take(2048);
  const int32_t in_mode = modes & 1 ? 1 : 0;
  const int32_t out_mode = modes & 2 ? 1 : 7;

  const vemo::FilePtr input = vemo_testing::TempFile(content), output = vemo_testing::TempFile();
  const int32_t n = Change_file_format(input.get(), in_mode, output.get(), out_mode);
  const std::string text = vemo_testing::StreamContents(output.get());
  const vemo_fuzz::Bytes written(text.begin(), text.end());
  const vemo_fuzz::Bytes bytes = in_mode == 1 ? content : ReadAll(content, 0);
  VEMO_FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) == bytes.size());
  if (out_mode == 1) {
    VEMO_FUZZ_CHECK(written == bytes);
  } else {
    VEMO_FUZZ_CHECK(ReadAll(written, 0) == bytes);
  }
  return 0;
}
