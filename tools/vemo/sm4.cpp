// vemo sm4 encrypt | decrypt: messages of any size with the library's
// one-block SM4 functions, chained here in ECB or CBC mode with PKCS#7
// padding, or through the library's CTR and GCM contexts. Input is
// streamed: memory stays bounded whatever its size, except for GCM
// decryption, which holds the message until its tag has been checked.
#include <vemo_encrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "cli.h"

namespace vemo_cli {

namespace {

constexpr size_t kBlock = 16;
// A multiple of the block and of 3, so that Base64 pieces join up.
constexpr size_t kChunk = 48 * 1366;

struct Sm4Args {
  IoPaths io;
  FormFlags form;
  HexKeyOption key;
  HexKeyOption iv;
  std::string mode = "cbc";
  std::string aad;  // hex, GCM only
};

void XorBlock(unsigned char* dst, const unsigned char* a, const unsigned char* b) {
  for (size_t i = 0; i < kBlock; ++i) dst[i] = a[i] ^ b[i];
}

// The chaining state between pieces of one message.
class Chain {
 public:
  // Holds the key by reference, so the key must outlive the chain, but copies the 16 bytes of the
  // IV. A null iv selects ECB.
  Chain(const Secret& key, const Bytes* iv) : key_(key), cbc_(iv != nullptr) {
    if (iv) std::memcpy(chain_, iv->data(), kBlock);
  }
  ~Chain() { WipeBytes(chain_, sizeof chain_); }

  // n is a multiple of the block; out may be in.
  void Encrypt(const unsigned char* in, size_t n, unsigned char* out) {
    unsigned char block[kBlock];
    for (size_t off = 0; off < n; off += kBlock) {
      if (cbc_) {
        XorBlock(block, in + off, chain_);
      } else {
        std::memcpy(block, in + off, kBlock);
      }
      SM4_encrypt(key_.data(), block, out + off);
      // The ciphertext block just written is XORed into the next plaintext block, also across
      // calls, so pieces must come in message order. ECB stores it too but never reads it.
      std::memcpy(chain_, out + off, kBlock);
    }
    WipeBytes(block, sizeof block);
  }

  void Decrypt(const unsigned char* in, size_t n, unsigned char* out) {
    unsigned char next[kBlock];
    for (size_t off = 0; off < n; off += kBlock) {
      // Keep the ciphertext block before decrypting: when out is in, SM4_decrypt overwrites it,
      // and the next block needs it as its chaining value.
      std::memcpy(next, in + off, kBlock);
      SM4_decrypt(key_.data(), in + off, out + off);
      if (cbc_) XorBlock(out + off, out + off, chain_);
      std::memcpy(chain_, next, kBlock);
    }
  }

 private:
  const Secret& key_;
  bool cbc_;
  unsigned char chain_[kBlock] = {0};
};

void Encrypt(Chain& chain, InputFile& in, Output& out, Form form) {
  Secret buffer(Bytes(kChunk + kBlock, '\0'));
  unsigned char* p = U8(buffer.bytes());
  for (;;) {
    size_t n = in.Read(p, kChunk);
    // A read shorter than kChunk is taken as the end of the message, so Read must fill the chunk
    // while input remains. A message of exactly kChunk bytes takes a second round with n = 0,
    // which writes one block of pure padding.
    const bool last = n < kChunk;
    if (last) {
      // pad is 1 to 16, never 0, so the last byte of the message is always a padding count. With n
      // = 20, pad is 12 and 32 bytes are encrypted; with n = 32, pad is 16 and 48 are.
      const size_t pad = kBlock - n % kBlock;
      std::memset(p + n, static_cast<int>(pad), pad);
      n += pad;
    }
    chain.Encrypt(p, n, p);
    WriteEncodedPiece(out, p, n, form);
    if (last) break;
  }
  FinishEncoded(out, form);
}

// Decrypts as the ciphertext arrives, holding the last block back until the
// end shows it is the one with the padding.
class Decryptor {
 public:
  Decryptor(Chain& chain, Output& out) : chain_(chain), out_(out) {}

  void Feed(const unsigned char* p, size_t n) {
    pending_.bytes().append(reinterpret_cast<const char*>(p), n);
    total_ += n;
    if (pending_.size() < 2 * kChunk) return;
    // Sets one block aside and rounds the rest down to whole blocks, so 16 to 31 bytes stay
    // pending. With 131141 bytes pending, 131120 are decrypted and 21 remain.
    const size_t ready = (pending_.size() - kBlock) / kBlock * kBlock;
    Emit(ready);
  }

  void Finish(const std::string& hint) {
    if (total_ == 0 || total_ % kBlock != 0) {
      Fail("ciphertext of " + std::to_string(total_) + " bytes: SM4 ciphertext is a positive multiple of 16 bytes" +
           hint);
    }
    // Emit removes whole blocks and Feed leaves at least one, so once total_ has passed the check
    // pending_ holds a positive multiple of 16 bytes and the subtraction cannot wrap.
    const size_t before_last = pending_.size() - kBlock;
    Emit(before_last);
    unsigned char last[kBlock];
    chain_.Decrypt(U8(pending_.bytes()), kBlock, last);
    // Check the padding without stopping at the first bad byte.
    const size_t pad = last[kBlock - 1];
    // The last byte must be 1 to 16, and the last pad bytes must all equal it. With pad = 3, three
    // bytes are compared and 13 are written; with pad = 16 nothing is written.
    unsigned bad = pad == 0 || pad > kBlock;
    for (size_t i = 1; i <= kBlock; ++i) {
      if (i <= pad) bad |= last[kBlock - i] ^ static_cast<unsigned char>(pad);
    }
    if (bad) {
      WipeBytes(last, sizeof last);
      Fail("wrong key or damaged data (the padding does not check out)" + hint);
    }
    out_.Write(last, kBlock - pad);
    WipeBytes(last, sizeof last);
  }

 private:
  // Decrypts the first n pending bytes, n a multiple of 16, and drops them. This plaintext is
  // written before the padding at the end has been checked; Run calls Commit only once Finish has
  // accepted it.
  void Emit(size_t n) {
    if (n == 0) return;
    Secret plain(Bytes(n, '\0'));
    chain_.Decrypt(U8(pending_.bytes()), n, U8(plain.bytes()));
    out_.Write(plain.bytes());
    pending_.bytes().erase(0, n);
  }

  Chain& chain_;
  Output& out_;
  Secret pending_;
  size_t total_ = 0;
};

// Every piece of the input as the form decodes it, in order. Binary input
// whose first 64 bytes or more all read as hex or Base64 text is refused
// before any of it is consumed: real ciphertext looks like that about once in
// 2^120, so such input is text that needed --hex or --base64, and nothing of
// its "plaintext" is written. Returns the first bytes read, for a hint.
template <class Consume>
Bytes ForEachDecoded(InputFile& in, Form form, const std::string& name, Consume consume) {
  HexDecoder hex(name);
  Base64Decoder base64(name);
  Bytes chunk(kChunk, '\0');
  Bytes decoded;
  Bytes head;
  for (;;) {
    const size_t n = in.Read(&chunk[0], kChunk);
    if (n == 0) break;
    if (head.empty()) {
      head.assign(chunk, 0, std::min<size_t>(n, 4096));
      if (form == Form::kBinary && head.size() >= 64 && !FormHint(head).empty()) {
        Fail(name + " is not binary SM4 ciphertext" + FormHint(head));
      }
    }
    if (form == Form::kBinary) {
      consume(U8(chunk), n);
    } else {
      decoded.clear();
      if (form == Form::kHex) hex.Feed(chunk.data(), n, decoded);
      if (form == Form::kBase64) base64.Feed(chunk.data(), n, decoded);
      consume(U8(decoded), decoded.size());
    }
    if (n < kChunk) break;
  }
  decoded.clear();
  if (form == Form::kHex) hex.Finish();
  if (form == Form::kBase64) base64.Finish(decoded);
  consume(U8(decoded), decoded.size());
  return head;
}

void Decrypt(Chain& chain, InputFile& in, Output& out, Form form, const std::string& name) {
  Decryptor decryptor(chain, out);
  const Bytes head = ForEachDecoded(in, form, name, [&](const unsigned char* p, size_t n) { decryptor.Feed(p, n); });
  decryptor.Finish(form == Form::kBinary ? FormHint(head) : "");
}

Bytes ParseHexOption(const std::string& option, const std::string& hex) {
  Bytes out;
  auto nibble = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    UsageFail(option + " takes hexadecimal digits");
  };
  if (hex.size() % 2 != 0) UsageFail(option + " takes an even number of hexadecimal digits");
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

struct CipherFree {
  void operator()(vemo_cipher* c) const { vemo_cipher_free(c); }
};

// CTR and GCM through the library's contexts. GCM encryption appends the
// 16-byte tag; GCM decryption checks it before writing anything.
void RunStream(const Sm4Args& args, bool encrypt) {
  const bool gcm = args.mode == "gcm";
  if (!args.iv.given())
    UsageFail(gcm ? "--mode gcm needs --iv or --iv-file (12 bytes)" : "--mode ctr needs --iv or --iv-file (16 bytes)");
  if (!gcm && !args.aad.empty()) UsageFail("--aad is for --mode gcm");
  Secret key = args.key.Load(16);
  const Bytes iv = args.iv.Load(gcm ? 12 : 16).bytes();
  const Bytes aad = ParseHexOption("--aad", args.aad);
  InputFile in(args.io.in);
  Output out(args.io.out);
  const Form form = args.form.form();
  if (gcm && !encrypt) {
    Secret message;
    ForEachDecoded(in, form, DisplayName(args.io.in), [&](const unsigned char* p, size_t n) {
      message.bytes().append(reinterpret_cast<const char*>(p), n);
    });
    if (message.size() < 16)
      Fail("GCM ciphertext ends in its 16-byte tag: " + std::to_string(message.size()) + " bytes are too few");
    Secret plain(Bytes(message.size() - 16, '\0'));
    size_t written = 0;
    const int32_t rc = vemo_aead_open(VEMO_SM4, key.data(), U8(iv), iv.size(), U8(aad), aad.size(), U8(message.bytes()),
                                      message.size(), U8(plain.bytes()), plain.size(), &written);
    if (rc != 0)
      Fail("wrong key, IV or additional data, or damaged data (the GCM tag does not check out); nothing written");
    out.Write(plain.bytes());
    out.Commit();
    return;
  }
  std::unique_ptr<vemo_cipher, CipherFree> ctx(
      vemo_cipher_new(VEMO_SM4, gcm ? VEMO_GCM : VEMO_CTR, encrypt ? VEMO_ENCRYPT : VEMO_DECRYPT, key.data(), U8(iv)));
  if (!ctx) Fail("the SM4 context could not be made");
  if (gcm && vemo_cipher_aad(ctx.get(), U8(aad), aad.size()) != 0) Fail("the additional data was refused");
  Secret buffer(Bytes(kChunk, '\0'));
  // Encryption's text forms go through one sink, so that the pieces and the
  // tag form one unbroken Base64 text whatever their lengths.
  EncodedSink sink(out, encrypt ? form : Form::kBinary);
  auto crypt = [&](const unsigned char* p, size_t n) {
    size_t written = 0;
    if (n == 0) return;
    vemo_cipher_update(ctx.get(), p, n, U8(buffer.bytes()), buffer.size(), &written);
    sink.Write(U8(buffer.bytes()), written);
  };
  if (encrypt) {
    Secret chunk(Bytes(kChunk, '\0'));
    for (;;) {
      const size_t n = in.Read(&chunk.bytes()[0], kChunk);
      crypt(chunk.data(), n);
      if (n < kChunk) break;
    }
    unsigned char tag[16];
    size_t written = 0;
    if (vemo_cipher_final(ctx.get(), tag, sizeof tag, &written) != 0) Fail("the SM4 context failed");
    sink.Write(tag, written);
    sink.Finish();
  } else {
    ForEachDecoded(in, form, DisplayName(args.io.in), [&](const unsigned char* p, size_t n) {
      for (size_t done = 0; done < n; done += kChunk) crypt(p + done, std::min(kChunk, n - done));
    });
  }
  out.Commit();
}

void Run(const Sm4Args& args, bool encrypt) {
  if (args.mode == "ctr" || args.mode == "gcm") {
    OneStandardInput({{"--in", &args.io.in}, {"--key-file", &args.key.file}, {"--iv-file", &args.iv.file}});
    RunStream(args, encrypt);
    return;
  }
  if (!args.aad.empty()) UsageFail("--aad is for --mode gcm");
  OneStandardInput({{"--in", &args.io.in}, {"--key-file", &args.key.file}, {"--iv-file", &args.iv.file}});
  const bool cbc = args.mode == "cbc";
  if (cbc && !args.iv.given()) UsageFail("--mode cbc needs --iv or --iv-file");
  if (!cbc && args.iv.given()) UsageFail("--mode ecb takes no IV");
  Secret key = args.key.Load(16);
  Bytes iv;
  if (cbc) iv = args.iv.Load(16).bytes();
  Chain chain(key, cbc ? &iv : nullptr);

  InputFile in(args.io.in);
  Output out(args.io.out);
  if (encrypt) {
    Encrypt(chain, in, out, args.form.form());
  } else {
    Decrypt(chain, in, out, args.form.form(), DisplayName(args.io.in));
  }
  out.Commit();
}

}  // namespace

void AddSm4Command(CLI::App& app) {
  auto* group = app.add_subcommand("sm4",
                                   "SM4 encryption of messages of any size (streamed): CBC or ECB with PKCS#7 "
                                   "padding, CTR, or GCM with its tag");
  group->require_subcommand(1);
  for (bool encrypt : {true, false}) {
    auto args = std::make_shared<Sm4Args>();
    auto* cmd =
        group->add_subcommand(encrypt ? "encrypt" : "decrypt", encrypt ? "encrypt a message" : "decrypt a message");
    AddIoOptions(cmd, args->io, encrypt ? "the plaintext" : "the ciphertext",
                 encrypt ? "the ciphertext" : "the plaintext");
    AddHexKeyOptions(cmd, args->key, "key", 16);
    AddHexKeyOptions(cmd, args->iv, "iv", 16);
    cmd->add_option("--mode", args->mode,
                    "cbc (the default, needs --iv), ecb, ctr (--iv: the first 16-byte counter block) or gcm (--iv of "
                    "12 bytes, --aad; the 16-byte tag follows the ciphertext, and decryption writes nothing unless it "
                    "checks out)")
        ->type_name("ecb|cbc|ctr|gcm")
        ->transform(CLI::IsMember({"ecb", "cbc", "ctr", "gcm"}, CLI::ignore_case));
    cmd->add_option("--aad", args->aad, "GCM's additional data, authenticated but not encrypted (hexadecimal)")
        ->type_name("HEX");
    AddFormFlags(cmd, args->form, encrypt ? "write the ciphertext" : "read the ciphertext");
    cmd->callback([args, encrypt] { Run(*args, encrypt); });
  }
  const char* timing =
      "Timing: SM4 here looks up no table at positions that depend on the key or the data and takes no branch on\n"
      "them (the CPU's GFNI or AES instructions where present, otherwise a bitsliced S-box).";
  group->footer(timing);
  for (CLI::App* sub : group->get_subcommands({})) sub->footer(timing);
}

}  // namespace vemo_cli
