// vemo rand N, and vemo hex dump | parse (the library's hex-dump writer and
// its hexadecimal-text reader).
#include <vemo_encrypt.h>

#include <cerrno>
#include <cstring>

#include "cli.h"

namespace vemo_cli {

namespace {

struct RandArgs {
  int32_t count = 0;
  std::string out = "-";
  FormFlags form;
};

void Rand(const RandArgs& args) {
  // Random bytes are usually keys: a file gets the owner-only mode.
  Output out(args.out, /*secret=*/true);
  Secret bytes(Bytes(static_cast<size_t>(args.count), '\0'));
  if (Gen_rand_key(U8(bytes.bytes()), args.count) != 0) Fail("the random generator failed");
  Secret text(Encode(bytes.bytes(), args.form.form()));
  out.Write(text.bytes());
  out.Commit();
}

void HexDump(const IoPaths& io) {
  Output out(io.out);
  InputFile in(io.in);
  int32_t count = Change_file_format(in.get(), 1, out.stream(), 0);
  if (count < 0) Fail("cannot write the hex dump");
  if (std::ferror(in.get())) Fail("cannot read " + DisplayName(io.in));
  // The dump leaves a partial last line open; close it for the reader.
  if (count % 16 != 0) out.Write("\n");
  out.Commit();
}

// The tool's one reading of hexadecimal text (digit pairs, white space
// anywhere between words), streamed. The library's own reader takes each
// word as one number and keeps its low byte, so "48656c6c6f" would come out
// as one byte: it is not used here.
void HexParse(const IoPaths& io) {
  Output out(io.out);
  InputFile in(io.in);
  HexDecoder decoder(DisplayName(io.in));
  DecodeStream(in, decoder, out);
  decoder.Finish();
  out.Commit();
}

}  // namespace

void AddMiscCommands(CLI::App& app) {
  auto ra = std::make_shared<RandArgs>();
  auto* rand = app.add_subcommand("rand", "N random bytes from OpenSSL's generator");
  rand->add_option("count", ra->count, "how many bytes")->required()->check(CLI::Range(1, 1 << 30));
  rand->add_option("--out", ra->out, "the bytes, created readable by you only (default: standard output)")
      ->type_name("FILE");
  AddFormFlags(rand, ra->form, "write the bytes");
  rand->callback([ra] { Rand(*ra); });

  auto* hex = app.add_subcommand("hex", "hex dumps of files and their reading back");
  hex->require_subcommand(1);
  auto da = std::make_shared<IoPaths>();
  auto* dump = hex->add_subcommand("dump", "bytes to a hex dump: 16 bytes a line, \"%02x \" each, a gap after 8");
  AddIoOptions(dump, *da, "the bytes", "the dump");
  dump->callback([da] { HexDump(*da); });
  auto pa = std::make_shared<IoPaths>();
  auto* parse = hex->add_subcommand(
      "parse", "hexadecimal text to bytes: digit pairs, either case, white space between words (hex dumps, xxd -p)");
  AddIoOptions(parse, *pa, "the text", "the bytes");
  parse->callback([pa] { HexParse(*pa); });
}

}  // namespace vemo_cli
