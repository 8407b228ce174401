// vemo base64 encode | decode
#include <vemo_encrypt.h>

#include "cli.h"

namespace vemo_cli {

void AddBase64Command(CLI::App& app) {
  auto* group = app.add_subcommand("base64", "Base64 text (standard alphabet, '=' padding, one line)");
  group->require_subcommand(1);

  auto enc = std::make_shared<IoPaths>();
  auto* encode = group->add_subcommand("encode", "bytes to one line of Base64 text");
  AddIoOptions(encode, *enc, "bytes to encode", "the text");
  encode->callback([enc] {
    Bytes data = ReadInput(enc->in, UINT32_MAX / 4 * 3);
    WriteOutput(enc->out, ToBase64(data) + "\n");
  });

  auto dec = std::make_shared<IoPaths>();
  auto* decode = group->add_subcommand("decode", "Base64 text (line breaks allowed) to bytes");
  AddIoOptions(decode, *dec, "text to decode", "the bytes");
  decode->callback([dec] {
    Bytes text = ReadInput(dec->in);
    WriteOutput(dec->out, ParseBase64(text, DisplayName(dec->in)));
  });
}

}  // namespace vemo_cli
