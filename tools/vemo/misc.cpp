// vemo rand N, and vemo hex dump | parse (the library's hex-dump writer and
// its hexadecimal-text reader).
#include <vemo_encrypt.h>

#include <cctype>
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

// An input stream: a file opened for the library's stream helpers, or
// standard input.
class InputStream {
 public:
  explicit InputStream(const std::string& path) : path_(path) {
    if (IsStdStream(path)) {
      file_ = stdin;
      return;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
      int err = errno;
      Fail("cannot open '" + path + "': " + std::strerror(err));
    }
  }
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream() {
    if (file_ && file_ != stdin) std::fclose(file_);
  }
  FILE* get() const { return file_; }
  void CheckRead() const {
    if (std::ferror(file_)) Fail("cannot read " + DisplayName(path_));
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

void HexDump(const IoPaths& io) {
  InputStream in(io.in);
  Output out(io.out);
  int32_t count = Change_file_format(in.get(), 1, out.stream(), 0);
  if (count < 0) Fail("cannot write the hex dump");
  in.CheckRead();
  // The dump leaves a partial last line open; close it for the reader.
  if (count % 16 != 0) out.Write("\n");
  out.Commit();
}

void HexParse(const IoPaths& io) {
  InputStream in(io.in);
  Output out(io.out);
  int32_t count = Change_file_format(in.get(), 0, out.stream(), 1);
  if (count < 0) Fail("cannot write the bytes");
  in.CheckRead();
  // The reader stops quietly at the first word that is no hexadecimal number;
  // anything left but white space is an error here.
  int c;
  while ((c = std::fgetc(in.get())) != EOF) {
    if (!std::isspace(c)) {
      Fail(DisplayName(io.in) + ": not hexadecimal text after byte " + std::to_string(count));
    }
  }
  in.CheckRead();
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
  auto* parse = hex->add_subcommand("parse", "hexadecimal numbers separated by white space to bytes");
  AddIoOptions(parse, *pa, "the text", "the bytes");
  parse->callback([pa] { HexParse(*pa); });
}

}  // namespace vemo_cli
