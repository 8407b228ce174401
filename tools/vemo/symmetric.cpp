// vemo aes encrypt | decrypt and vemo des encrypt | decrypt: AES-256 and single
// DES over whole messages, ECB or --cbc, PKCS#7 padding always on.
#include <vemo_encrypt.h>

#include "cli.h"

namespace vemo_cli {

namespace {

struct CipherArgs {
  IoPaths io;
  FormFlags form;
  HexKeyOption key;
  HexKeyOption iv;
  bool cbc = false;
};

struct Cipher {
  const char* name;
  size_t key_size;
  size_t block;
  bool has_iv;  // AES CBC takes an IV; the library's DES CBC always uses zeros
};

constexpr Cipher kAes{"aes", 32, 16, true};
constexpr Cipher kDes{"des", 8, 8, false};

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

void Run(const Cipher& c, const CipherArgs& args, bool encrypt) {
  if (c.has_iv) {
    if (args.cbc && !args.iv.given()) UsageFail("--cbc needs --iv or --iv-file");
    if (!args.cbc && args.iv.given()) UsageFail("--iv goes with --cbc");
  }
  Secret key = args.key.Load(c.key_size);
  Bytes iv;
  if (c.has_iv && args.cbc) iv = args.iv.Load(16).bytes();

  const size_t limit = INT32_MAX - c.block;
  Secret in = encrypt ? ReadSecretInput(args.io.in, limit)
                      : Secret(Decode(ReadInput(args.io.in), args.form.form(), DisplayName(args.io.in)));
  if (!encrypt && (in.size() == 0 || in.size() % c.block != 0)) {
    Fail("ciphertext of " + std::to_string(in.size()) + " bytes: " + c.name + " ciphertext is a positive multiple of " +
         std::to_string(c.block) + " bytes");
  }
  if (in.size() > limit) Fail(DisplayName(args.io.in) + " is too large");
  static const unsigned char kNothing[1] = {0};
  Secret out(Bytes(in.size() + c.block, '\0'));
  int32_t length = 0;
  int32_t rc = Call(c, encrypt, args.cbc, key, iv, in.size() ? in.data() : kNothing, static_cast<int32_t>(in.size()),
                    U8(out.bytes()), &length);
  if (rc != 0) {
    if (!encrypt) Fail("wrong key or damaged data");
    Fail(std::string(c.name) + " encryption failed" +
         (c.has_iv ? "" : " (single DES needs OpenSSL's legacy provider module)"));
  }
  out.bytes().resize(static_cast<size_t>(length));
  WriteOutput(args.io.out, encrypt ? Encode(out.bytes(), args.form.form()) : out.bytes());
}

void AddCipher(CLI::App& app, const Cipher& c, const char* about) {
  auto* group = app.add_subcommand(c.name, about);
  group->require_subcommand(1);
  for (bool encrypt : {true, false}) {
    auto args = std::make_shared<CipherArgs>();
    auto* cmd = group->add_subcommand(encrypt ? "encrypt" : "decrypt", encrypt ? "encrypt a message" : "decrypt a message");
    AddIoOptions(cmd, args->io, encrypt ? "the plaintext" : "the ciphertext", encrypt ? "the ciphertext" : "the plaintext");
    AddHexKeyOptions(cmd, args->key, "key", c.key_size);
    if (c.has_iv) {
      cmd->add_flag("--cbc", args->cbc, "CBC mode with --iv (default: ECB)");
      AddHexKeyOptions(cmd, args->iv, "iv", 16);
    } else {
      cmd->add_flag("--cbc", args->cbc, "CBC mode with an all-zero IV (default: ECB)");
    }
    AddFormFlags(cmd, args->form, encrypt ? "write the ciphertext" : "read the ciphertext");
    const Cipher* cp = &c;
    cmd->callback([cp, args, encrypt] { Run(*cp, *args, encrypt); });
  }
}

}  // namespace

void AddCipherCommands(CLI::App& app) {
  AddCipher(app, kAes, "AES-256 encryption of whole messages, ECB or CBC with PKCS#7 padding");
  AddCipher(app, kDes, "single DES (legacy) encryption of whole messages, ECB or CBC with PKCS#7 padding");
}

}  // namespace vemo_cli
