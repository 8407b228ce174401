// vemo sm3 [FILE...] and vemo md5 [FILE...]: one "HEX  NAME" line per file, as the common digest
// tools print them; "-" or no file reads standard input.
#include <vemo_encrypt.h>

#include "cli.h"

namespace vemo_cli {

namespace {

struct DigestArgs {
  std::vector<std::string> files;
};

using DigestFn = std::string (*)(const Bytes& data, const std::string& name);

std::string Sm3Hex(const Bytes& data, const std::string& name) {
  // The library's SM3 takes at least one byte.
  if (data.empty()) Fail(DisplayName(name) + ": empty input (SM3 here needs at least one byte)");
  if (data.size() > UINT32_MAX) Fail(DisplayName(name) + " is too large");
  unsigned char digest[32];
  uint32_t length = sizeof digest;
  SM3(U8(data), static_cast<uint32_t>(data.size()), digest, &length);
  if (length != 32) Fail(DisplayName(name) + ": SM3 failed");
  return ToHex(digest, sizeof digest);
}

std::string Md5Hex(const Bytes& data, const std::string& name) {
  if (data.size() > UINT32_MAX) Fail(DisplayName(name) + " is too large");
  static const unsigned char kNothing[1] = {0};
  unsigned char digest[16];
  int32_t length = 0;
  if (Md5_sign(data.empty() ? kNothing : U8(data), static_cast<uint32_t>(data.size()), digest, &length) != 0 ||
      length != 16) {
    Fail(DisplayName(name) + ": MD5 failed");
  }
  return ToHex(digest, sizeof digest);
}

// Digests every file even when one fails; each failure is reported on its
// own line as it happens, and the exit code is then that of an input error.
void RunDigest(const std::string& command, const DigestArgs& args, DigestFn fn) {
  std::vector<std::string> files = args.files;
  if (files.empty()) files.push_back("-");
  bool failed = false;
  for (const std::string& name : files) {
    try {
      std::string line = fn(ReadInput(name, UINT32_MAX), name) + "  " + name + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    } catch (const Failure& f) {
      std::fflush(stdout);
      std::fprintf(stderr, "vemo %s: %s\n", command.c_str(), f.what());
      failed = true;
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Fail("cannot write standard output");
  if (failed) throw Failure(kExitInput, "");  // already reported
}

void AddDigest(CLI::App& app, const char* name, const char* about, DigestFn fn) {
  auto args = std::make_shared<DigestArgs>();
  auto* cmd = app.add_subcommand(name, about);
  cmd->add_option("files", args->files, "files to digest; '-' or none for standard input")->type_name("FILE");
  cmd->callback([args, fn, name] { RunDigest(name, *args, fn); });
}

}  // namespace

void AddDigestCommands(CLI::App& app) {
  AddDigest(app, "sm3", "SM3 digests of files, one 'HEX  NAME' line each", Sm3Hex);
  AddDigest(app, "md5", "MD5 digests (legacy: not for security) of files, one 'HEX  NAME' line each", Md5Hex);
}

}  // namespace vemo_cli
