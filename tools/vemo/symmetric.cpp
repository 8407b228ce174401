// vemo aes encrypt | decrypt and vemo des encrypt | decrypt: AES-256 and single
// DES over messages of any size, streamed through the library's cipher
// contexts, --mode ecb|cbc, PKCS#7 padding always on.
//
// The mode is never chosen silently for an old command line's other meaning:
// AES defaults to CBC and then needs --iv (a line that meant ECB fails and
// says so); DES needs --mode (or the older --cbc), since its CBC takes no IV.
#include <vemo_encrypt.h>

#include <algorithm>
#include <memory>

#include "cli.h"

namespace vemo_cli {

namespace {

struct CipherArgs {
  IoPaths io;
  FormFlags form;
  HexKeyOption key;
  HexKeyOption iv;
  // Empty means --mode was not given. Without --cbc, AES then uses CBC and DES refuses to run.
  std::string mode;
  bool cbc_flag = false;
};

struct Cipher {
  const char* name;
  size_t key_size;
  size_t block;
  bool has_iv;  // AES CBC takes an IV; the library's DES CBC always uses zeros
};

constexpr Cipher kAes{"aes", 32, 16, true};
constexpr Cipher kDes{"des", 8, 8, false};

// The library's cipher context for the command: streamed, the key schedule
// made once, whatever the input's size.
struct ContextFree {
  void operator()(vemo_cipher* c) const { vemo_cipher_free(c); }
};
using Context = std::unique_ptr<vemo_cipher, ContextFree>;

}  // namespace

const char kDesUnavailable[] =
    "DES is unavailable: single DES needs OpenSSL's legacy provider module (ossl-modules/legacy.so; "
    "check OPENSSL_MODULES)";

// Tries an encryption of zero bytes: the padding alone makes one 8-byte block, so a working DES
// returns 0 and a length of 8.
bool DesAvailable() {
  static const unsigned char kKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const unsigned char kNothing[1] = {0};
  unsigned char block[8];
  int32_t length = 0;
  return Des_encrypt(kKey, kNothing, 0, block, &length) == 0 && length == 8;
}

namespace {

// Returns true for CBC. --cbc counts as --mode cbc, so giving both is accepted.
bool ChooseCbc(const Cipher& c, const CipherArgs& args) {
  if (args.cbc_flag && args.mode == "ecb") UsageFail("--cbc contradicts --mode ecb");
  const std::string mode = args.cbc_flag ? "cbc" : args.mode;
  if (c.has_iv) {
    if (mode.empty() && !args.iv.given()) {
      UsageFail("CBC (the default mode) needs --iv or --iv-file; give --mode ecb for ECB");
    }
    if (mode == "cbc" && !args.iv.given()) UsageFail("--mode cbc needs --iv or --iv-file");
    if (mode == "ecb" && args.iv.given()) UsageFail("--mode ecb takes no IV");
    // An empty mode gets here only with an IV, and then means CBC.
    return mode != "ecb";
  }
  if (mode.empty()) UsageFail("give --mode ecb or --mode cbc (DES CBC here uses an all-zero IV)");
  return mode == "cbc";
}

constexpr size_t kPiece = 1 << 16;

// One piece through the context into the sink.
void Push(vemo_cipher* ctx, const unsigned char* p, size_t n, EncodedSink& sink, Secret& scratch) {
  size_t written = 0;
  if (scratch.size() < n + 16) scratch.bytes().resize(n + 16);
  if (vemo_cipher_update(ctx, p, n, U8(scratch.bytes()), scratch.size(), &written) != 0) Fail("cipher failed");
  sink.Write(U8(scratch.bytes()), written);
}

void Run(const Cipher& c, const CipherArgs& args, bool encrypt) {
  OneStandardInput({{"--in", &args.io.in}, {"--key-file", &args.key.file}, {"--iv-file", &args.iv.file}});
  const bool cbc = ChooseCbc(c, args);
  Secret key = args.key.Load(c.key_size);
  Bytes iv;
  if (c.has_iv && cbc) iv = args.iv.Load(16).bytes();
  Context ctx(vemo_cipher_new(c.has_iv ? VEMO_AES256 : VEMO_DES, cbc ? VEMO_CBC : VEMO_ECB,
                              encrypt ? VEMO_ENCRYPT : VEMO_DECRYPT, key.data(), iv.empty() ? nullptr : U8(iv)));
  if (!ctx) {
    if (!c.has_iv && !DesAvailable()) Fail(kDesUnavailable);
    Fail(std::string(c.name) + ": no cipher context");
  }

  InputFile in(args.io.in);
  Output out(args.io.out);
  const long long size = in.RegularSize();
  Progress progress(std::string(c.name) + (encrypt ? " encrypt" : " decrypt"),
                    size > 0 ? static_cast<unsigned long long>(size) : 0);
  const Form form = args.form.form();
  const std::string name = DisplayName(args.io.in);
  HexDecoder hex(name);
  Base64Decoder base64(name);
  Bytes chunk(kPiece, '\0');
  Bytes decoded;
  Bytes head;  // the first bytes, for a hint when they were text
  Secret scratch;
  EncodedSink sink(out, encrypt ? form : Form::kBinary);
  size_t total = 0;  // ciphertext bytes, decrypting
  for (;;) {
    const size_t n = in.Read(&chunk[0], kPiece);
    if (head.empty()) head.assign(chunk, 0, std::min<size_t>(n, 4096));
    if (encrypt || form == Form::kBinary) {
      Push(ctx.get(), U8(chunk), n, sink, scratch);
      total += n;
    } else {
      decoded.clear();
      if (form == Form::kHex) hex.Feed(chunk.data(), n, decoded);
      if (form == Form::kBase64) base64.Feed(chunk.data(), n, decoded);
      Push(ctx.get(), U8(decoded), decoded.size(), sink, scratch);
      total += decoded.size();
    }
    if (n < kPiece) break;
  }
  if (!encrypt && form != Form::kBinary) {
    decoded.clear();
    if (form == Form::kHex) hex.Finish();
    if (form == Form::kBase64) base64.Finish(decoded);
    Push(ctx.get(), U8(decoded), decoded.size(), sink, scratch);
    total += decoded.size();
  }
  const std::string hint = form == Form::kBinary ? FormHint(head) : "";
  if (!encrypt && (total == 0 || total % c.block != 0)) {
    Fail("ciphertext of " + std::to_string(total) + " bytes: " + c.name + " ciphertext is a positive multiple of " +
         std::to_string(c.block) + " bytes" + hint);
  }
  unsigned char last[16];
  size_t written = 0;
  if (vemo_cipher_final(ctx.get(), last, sizeof last, &written) != 0) {
    WipeBytes(last, sizeof last);
    Fail(encrypt ? std::string(c.name) + " encryption failed" : "wrong key or damaged data" + hint);
  }
  sink.Write(last, written);
  WipeBytes(last, sizeof last);
  if (encrypt) sink.Finish();
  out.Commit();
}

void AddCipher(CLI::App& app, const Cipher& c, const char* about) {
  auto* group = app.add_subcommand(c.name, about);
  group->require_subcommand(1);
  for (bool encrypt : {true, false}) {
    auto args = std::make_shared<CipherArgs>();
    auto* cmd = group->add_subcommand(
        encrypt ? "encrypt" : "decrypt",
        std::string(encrypt ? "encrypt a message" : "decrypt a message") + " of any size (streamed)");
    AddIoOptions(cmd, args->io, encrypt ? "the plaintext" : "the ciphertext",
                 encrypt ? "the ciphertext" : "the plaintext");
    AddHexKeyOptions(cmd, args->key, "key", c.key_size);
    if (c.has_iv) {
      AddModeOption(cmd, args->mode, "block chaining: cbc (the default, needs --iv) or ecb");
      AddHexKeyOptions(cmd, args->iv, "iv", 16);
      cmd->add_flag("--cbc", args->cbc_flag, "the same as --mode cbc");
    } else {
      AddModeOption(cmd, args->mode, "block chaining, required: ecb, or cbc with the library's all-zero IV");
      cmd->add_flag("--cbc", args->cbc_flag, "the same as --mode cbc");
    }
    AddFormFlags(cmd, args->form, encrypt ? "write the ciphertext" : "read the ciphertext");
    const Cipher* cp = &c;
    cmd->callback([cp, args, encrypt] { Run(*cp, *args, encrypt); });
  }
}

}  // namespace

void AddCipherCommands(CLI::App& app) {
  AddCipher(app, kAes, "AES-256 encryption of messages of any size (streamed), CBC or ECB with PKCS#7 padding");
  AddCipher(app, kDes,
            "single DES (legacy) encryption of messages of any size (streamed), ECB or CBC with PKCS#7 padding");
}

}  // namespace vemo_cli
