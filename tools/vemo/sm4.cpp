// vemo sm4 encrypt | decrypt: whole messages with the library's one-block SM4
// functions, chained here in ECB or CBC mode with PKCS#7 padding.
#include <vemo_encrypt.h>

#include <cstring>

#include "cli.h"

namespace vemo_cli {

namespace {

constexpr size_t kBlock = 16;

struct Sm4Args {
  IoPaths io;
  FormFlags form;
  HexKeyOption key;
  HexKeyOption iv;
  std::string mode = "cbc";
};

void XorBlock(unsigned char* dst, const unsigned char* a, const unsigned char* b) {
  for (size_t i = 0; i < kBlock; ++i) dst[i] = a[i] ^ b[i];
}

Bytes Encrypt(const Secret& key, const Bytes* iv, const Secret& plain) {
  const size_t pad = kBlock - plain.size() % kBlock;
  Secret padded(plain.bytes() + Bytes(pad, static_cast<char>(pad)));
  Bytes out(padded.size(), '\0');
  unsigned char chain[kBlock] = {0};
  if (iv) std::memcpy(chain, iv->data(), kBlock);
  for (size_t off = 0; off < padded.size(); off += kBlock) {
    unsigned char block[kBlock];
    if (iv) {
      XorBlock(block, padded.data() + off, chain);
    } else {
      std::memcpy(block, padded.data() + off, kBlock);
    }
    SM4_encrypt(key.data(), block, U8(out) + off);
    std::memcpy(chain, U8(out) + off, kBlock);
    WipeBytes(block, sizeof block);
  }
  return out;
}

Secret Decrypt(const Secret& key, const Bytes* iv, const Bytes& cipher) {
  if (cipher.empty() || cipher.size() % kBlock != 0) {
    Fail("ciphertext of " + std::to_string(cipher.size()) + " bytes: SM4 ciphertext is a positive multiple of 16 bytes");
  }
  Secret plain(Bytes(cipher.size(), '\0'));
  unsigned char* p = U8(plain.bytes());
  for (size_t off = 0; off < cipher.size(); off += kBlock) {
    SM4_decrypt(key.data(), U8(cipher) + off, p + off);
    if (iv) XorBlock(p + off, p + off, off == 0 ? U8(*iv) : U8(cipher) + off - kBlock);
  }
  // Check the padding without stopping at the first bad byte.
  const size_t pad = p[plain.size() - 1];
  unsigned bad = pad == 0 || pad > kBlock;
  for (size_t i = 1; i <= kBlock; ++i) {
    if (i <= pad) bad |= p[plain.size() - i] ^ static_cast<unsigned char>(pad);
  }
  if (bad) Fail("wrong key or damaged data (the padding does not check out)");
  plain.bytes().resize(plain.size() - pad);
  return plain;
}

void Run(const Sm4Args& args, bool encrypt) {
  OneStandardInput({{"--in", &args.io.in}, {"--key-file", &args.key.file}, {"--iv-file", &args.iv.file}});
  const bool cbc = args.mode == "cbc";
  if (cbc && !args.iv.given()) UsageFail("--mode cbc needs --iv or --iv-file");
  if (!cbc && args.iv.given()) UsageFail("--mode ecb takes no IV");
  Secret key = args.key.Load(16);
  Bytes iv;
  if (cbc) iv = args.iv.Load(16).bytes();
  const Bytes* ivp = cbc ? &iv : nullptr;

  if (encrypt) {
    Secret plain = ReadSecretInput(args.io.in);
    Output out(args.io.out);
    out.Write(Encode(Encrypt(key, ivp, plain), args.form.form()));
    out.Commit();
  } else {
    Bytes cipher = Decode(ReadInput(args.io.in), args.form.form(), DisplayName(args.io.in));
    Secret plain = Decrypt(key, ivp, cipher);
    Output out(args.io.out);
    out.Write(plain.bytes());
    out.Commit();
  }
}

}  // namespace

void AddSm4Command(CLI::App& app) {
  auto* group = app.add_subcommand("sm4", "SM4 encryption of whole messages, ECB or CBC with PKCS#7 padding");
  group->require_subcommand(1);
  for (bool encrypt : {true, false}) {
    auto args = std::make_shared<Sm4Args>();
    auto* cmd = group->add_subcommand(encrypt ? "encrypt" : "decrypt",
                                      encrypt ? "encrypt a message" : "decrypt a message");
    AddIoOptions(cmd, args->io, encrypt ? "the plaintext" : "the ciphertext",
                 encrypt ? "the ciphertext" : "the plaintext");
    AddHexKeyOptions(cmd, args->key, "key", 16);
    AddHexKeyOptions(cmd, args->iv, "iv", 16);
    AddModeOption(cmd, args->mode, "block chaining: cbc (the default, needs --iv) or ecb");
    AddFormFlags(cmd, args->form, encrypt ? "write the ciphertext" : "read the ciphertext");
    cmd->callback([args, encrypt] { Run(*args, encrypt); });
  }
}

}  // namespace vemo_cli
