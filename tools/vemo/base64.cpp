// vemo base64 encode | decode, streamed: memory stays bounded whatever the
// input's size.
#include <vemo_encrypt.h>

#include "cli.h"

namespace vemo_cli {

namespace {

// A multiple of 3, so that the pieces' encodings join into the whole one.
constexpr size_t kEncodeChunk = 3 * 65536;

void Encode(const IoPaths& io) {
  Output out(io.out);
  InputFile in(io.in);
  std::string chunk(kEncodeChunk, '\0');
  for (;;) {
    const size_t n = in.Read(&chunk[0], chunk.size());
    // Reached for empty input, which yields just the line end, and when the size is an exact
    // multiple of kEncodeChunk, since the last full piece does not end the loop.
    if (n == 0) break;
    // A full piece of 196608 bytes becomes 262144 characters without padding, so '=' can appear
    // only after the last piece.
    out.Write(Base64_encode(U8(chunk), static_cast<uint32_t>(n)));
    if (n < chunk.size()) break;
  }
  out.Write("\n");
  out.Commit();
}

void Decode(const IoPaths& io) {
  Output out(io.out);
  InputFile in(io.in);
  Base64Decoder decoder(DisplayName(io.in));
  DecodeStream(in, decoder, out);
  Bytes bytes;
  // Has to run before Commit: a failure at the end of the text then leaves by exception, with the
  // output uncommitted.
  decoder.Finish(bytes);
  out.Write(bytes);
  out.Commit();
}

}  // namespace

void AddBase64Command(CLI::App& app) {
  auto* group = app.add_subcommand("base64", "Base64 text (standard alphabet, '=' padding, one line)");
  group->require_subcommand(1);

  // The callback's copy of the pointer keeps the paths alive after this function returns, as
  // parsing happens later.
  auto enc = std::make_shared<IoPaths>();
  auto* encode = group->add_subcommand("encode", "bytes to one line of Base64 text (any size, streamed)");
  AddIoOptions(encode, *enc, "bytes to encode", "the text");
  encode->callback([enc] { Encode(*enc); });

  auto dec = std::make_shared<IoPaths>();
  auto* decode = group->add_subcommand(
      "decode",
      "Base64 text to bytes; white space (space, tab, line breaks, \\v, \\f) is allowed anywhere, "
      "'=' padding only at the end");
  AddIoOptions(decode, *dec, "text to decode", "the bytes");
  decode->callback([dec] { Decode(*dec); });
}

}  // namespace vemo_cli
