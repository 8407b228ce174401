// vemo aes encrypt | decrypt and vemo des encrypt | decrypt: AES-256 and single
// DES over whole messages, --mode ecb|cbc, PKCS#7 padding always on.
//
// The mode is never chosen silently for an old command line's other meaning:
// AES defaults to CBC and then needs --iv (a line that meant ECB fails and
// says so); DES needs --mode (or the older --cbc), since its CBC takes no IV.
#include <vemo_encrypt.h>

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

// The library takes 32-bit counts and writes up to one block more.
constexpr size_t Limit(const Cipher& c) { return INT32_MAX / c.block * c.block - c.block; }

// Picks one of eight library functions; has_iv doubles as the choice between AES and DES. The AES
// CBC pair takes the key after the input, unlike the others. iv is read only for AES CBC and may
// be empty otherwise.
int32_t Call(const Cipher& c, bool encrypt, bool cbc, const Secret& key, const Bytes& iv, const unsigned char* in,
             int32_t count, unsigned char* out, int32_t* out_length) {
  if (c.has_iv) {
    if (cbc) {
      return encrypt ? Aes_encryptCBC(in, count, key.data(), U8(iv), out, out_length)
                     : Aes_decryptCBC(in, count, key.data(), U8(iv), out, out_length);
    }
    return encrypt ? Aes_encrypt(key.data(), in, count, out, out_length)
                   : Aes_decrypt(key.data(), in, count, out, out_length);
  }
  if (cbc) {
    return encrypt ? Des_encryptCBC(key.data(), in, count, out, out_length)
                   : Des_decryptCBC(key.data(), in, count, out, out_length);
  }
  return encrypt ? Des_encrypt(key.data(), in, count, out, out_length)
                 : Des_decrypt(key.data(), in, count, out, out_length);
}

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

void Run(const Cipher& c, const CipherArgs& args, bool encrypt) {
  OneStandardInput({{"--in", &args.io.in}, {"--key-file", &args.key.file}, {"--iv-file", &args.iv.file}});
  const bool cbc = ChooseCbc(c, args);
  // Load accepts only a key of exactly key_size bytes; Call passes no key length, so nothing later
  // would notice a short one.
  Secret key = args.key.Load(c.key_size);
  Bytes iv;
  if (c.has_iv && cbc) iv = args.iv.Load(16).bytes();

  // For AES this is 2147483616: with one more block the output is 2147483632 bytes, still within
  // int32_t.
  const size_t limit = Limit(c);
  // Hexadecimal text takes two characters for a byte, hence the doubled figure, with 2 to spare
  // for a line break. Base64 text of that length decodes to about 1.5 * limit bytes, so the
  // decoded size is checked again below.
  Input input(args.io.in, encrypt || args.form.form() == Form::kBinary ? limit : 2 * limit + 2);
  Bytes decoded;
  const unsigned char* in = input.data();
  size_t size = input.size();
  if (!encrypt && args.form.form() != Form::kBinary) {
    decoded = DecodeInput(input, args.form.form());
    in = U8(decoded);
    size = decoded.size();
    if (size > limit) Fail(DisplayName(args.io.in) + " is too large");
  }
  // An empty ciphertext is refused too, as even an empty message encrypts to one block of padding.
  if (!encrypt && (size == 0 || size % c.block != 0)) {
    Fail("ciphertext of " + std::to_string(size) + " bytes: " + c.name + " ciphertext is a positive multiple of " +
         std::to_string(c.block) + " bytes" + (args.form.form() == Form::kBinary ? FormHint(in, size) : ""));
  }
  // A valid pointer to pass with a count of 0 when an empty message is encrypted.
  static const unsigned char kNothing[1] = {0};
  // Padding adds between 1 byte and a whole block: under AES, 20 bytes grow to 32, and 32 grow to
  // 48.
  Secret out(Bytes(size + c.block, '\0'));
  int32_t length = 0;
  Progress progress(std::string(c.name) + (encrypt ? " encrypt" : " decrypt"), size);
  int32_t rc =
      Call(c, encrypt, cbc, key, iv, size ? in : kNothing, static_cast<int32_t>(size), U8(out.bytes()), &length);
  if (rc != 0) {
    // The library's DES answers -1 alike for a missing cipher and a bad
    // padding; an encryption of nothing tells them apart.
    if (!c.has_iv && !DesAvailable()) Fail(kDesUnavailable);
    if (!encrypt) Fail("wrong key or damaged data" + (args.form.form() == Form::kBinary ? FormHint(in, size) : ""));
    Fail(std::string(c.name) + " encryption failed");
  }
  // The Output is created only after the cipher has succeeded, so a wrong key does not get this
  // far. What is written is length bytes, not the whole buffer: 32 bytes of ciphertext may decrypt
  // to 20.
  Output result(args.io.out);
  if (encrypt) {
    WriteEncoded(result, U8(out.bytes()), static_cast<size_t>(length), args.form.form());
  } else {
    result.Write(out.bytes().data(), static_cast<size_t>(length));
  }
  result.Commit();
}

void AddCipher(CLI::App& app, const Cipher& c, const char* about) {
  auto* group = app.add_subcommand(c.name, about);
  group->require_subcommand(1);
  const std::string limit = std::to_string(Limit(c));
  for (bool encrypt : {true, false}) {
    // Each command has its own arguments, kept alive by the callback's copy, because parsing fills
    // them after this function has returned.
    auto args = std::make_shared<CipherArgs>();
    auto* cmd = group->add_subcommand(
        encrypt ? "encrypt" : "decrypt",
        std::string(encrypt ? "encrypt a message" : "decrypt a message") + " (at most " + limit + " bytes)");
    AddIoOptions(cmd, args->io, encrypt ? "the plaintext" : "the ciphertext",
                 encrypt ? "the ciphertext" : "the plaintext");
    AddHexKeyOptions(cmd, args->key, "key", c.key_size);
    // Only AES gets the --iv options; for DES args->iv stays empty, and Run never loads it.
    if (c.has_iv) {
      AddModeOption(cmd, args->mode, "block chaining: cbc (the default, needs --iv) or ecb");
      AddHexKeyOptions(cmd, args->iv, "iv", 16);
      cmd->add_flag("--cbc", args->cbc_flag, "the same as --mode cbc");
    } else {
      AddModeOption(cmd, args->mode, "block chaining, required: ecb, or cbc with the library's all-zero IV");
      cmd->add_flag("--cbc", args->cbc_flag, "the same as --mode cbc");
    }
    AddFormFlags(cmd, args->form, encrypt ? "write the ciphertext" : "read the ciphertext");
    // The callback outlives this call and keeps only a pointer, so c must have static storage, as
    // kAes and kDes do.
    const Cipher* cp = &c;
    cmd->callback([cp, args, encrypt] { Run(*cp, *args, encrypt); });
  }
}

}  // namespace

void AddCipherCommands(CLI::App& app) {
  AddCipher(app, kAes, "AES-256 encryption of whole messages, CBC or ECB with PKCS#7 padding");
  AddCipher(app, kDes, "single DES (legacy) encryption of whole messages, ECB or CBC with PKCS#7 padding");
}

}  // namespace vemo_cli
