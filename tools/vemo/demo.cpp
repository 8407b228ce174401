// vemo demo: the typical exchange end to end in a temporary folder, one line
// per step; exit 0 only when every step checked out.
#include <vemo_encrypt.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "cli.h"
#include "container_writer.h"

namespace vemo_cli {

namespace {

namespace fs = std::filesystem;

// Lets text go to the library calls, which take unsigned bytes. Only the pointer type changes, so
// the string must outlive every use of the result.
const unsigned char* U8c(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Runs the steps in order and keeps the tally that RunDemo turns into the final result. It holds
// the folder's path but neither creates nor removes the folder.
class Demo {
 public:
  explicit Demo(fs::path dir) : dir_(std::move(dir)) {}

  // Runs one step: it returns what it did, or throws Failure to say what
  // went wrong. Later steps still run.
  void Step(const std::string& name, const std::function<std::string()>& body) {
    // Counted before the body runs, so a step that throws still appears in the total.
    ++steps_;
    std::string detail;
    bool ok = false;
    try {
      detail = body();
      ok = true;
    } catch (const Failure& f) {
      // Only Failure marks a step as failed; another exception type passes through and ends the
      // run. Bodies therefore report trouble through Fail or Expect.
      detail = f.what();
    }
    if (!ok) ++failed_;
    std::printf("%-4s %-28s %s\n", ok ? "ok" : "FAIL", name.c_str(), detail.c_str());
    // Flushed per step, so each line shows as soon as its step ends, even when output goes to a
    // pipe.
    std::fflush(stdout);
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  int steps() const { return steps_; }
  int failed() const { return failed_; }

 private:
  fs::path dir_;
  int steps_ = 0;
  int failed_ = 0;
};

// Turns a false condition into the Failure that Step catches. The message is built before the call
// even when the condition holds, so it must be valid to build in both cases.
void Expect(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

std::string Hex(const unsigned char* p, size_t n) { return ToHex(p, n); }

// Copies the file's text up to its first NUL, then wipes and frees the C buffer, because the same
// helper reads the private key. The returned string is an ordinary one; a caller with secret text
// wraps it in Secret.
std::string ReadText(const std::string& path) {
  char* text = Read_file(path.c_str());
  Expect(text != nullptr, "cannot read " + path);
  std::string s(text);
  WipeBytes(text, s.size());
  std::free(text);
  return s;
}

// Each lambda captures the locals by reference, which works because Step runs it before returning.
// Later steps use the keys, ciphertext and files of earlier ones, so the order matters: the
// container steps need the RSA files, and decryption needs the ciphertext.
int RunDemo() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) Fail("no temporary folder: " + ec.message());
  // Eight random bytes give a 16-digit hex suffix, which keeps the folder names of separate runs
  // apart.
  Bytes tag(8, '\0');
  if (Gen_rand_key(U8(tag), 8) != 0) Fail("the random generator failed");
  dir /= "vemo-demo-" + ToHex(tag);
  // create_directory also returns false when the folder already exists. The run then stops, so the
  // remove_all at the end deletes only a folder this run created.
  if (!fs::create_directory(dir, ec)) Fail("cannot create " + dir.string() + ": " + ec.message());
  std::printf("vemo demo: the typical exchange, in %s\n", dir.string().c_str());

  Demo demo(dir);
  const std::string message = "Transfer 1,000 to account 42 on Friday.";
  const unsigned char* msg = U8c(message.data());
  // The message is 39 bytes long, the figure behind the buffer sizes below.
  const int32_t msg_len = static_cast<int32_t>(message.size());

  // ---- SM2 -------------------------------------------------------------------
  std::string sm2_public_text;
  Secret sm2_private_text;
  demo.Step("SM2 key pair as text", [&] {
    std::string priv;
    int rc = SM2_gen_keypair(sm2_public_text, priv);
    // Moved into Secret before the return code is checked, so text from a call that reports an
    // error is held there too.
    sm2_private_text = Secret(std::move(priv));
    Expect(rc == 0, "SM2_gen_keypair returned " + std::to_string(rc));
    // Base64 turns each 3 bytes, or part of 3, into 4 characters: a 65-byte public key gives 22 *
    // 4 = 88, a 32-byte private key 11 * 4 = 44.
    Expect(sm2_public_text.size() == 88 && sm2_private_text.size() == 44, "key text of the wrong length");
    return "public key " + sm2_public_text.substr(0, 12) + "... (88 characters), private key 44 characters (not shown)";
  });
  // Decoded between steps because several later ones need the bytes. If key generation failed, the
  // size checks in those steps catch unusable results.
  const Bytes sm2_public = Base64_decode(sm2_public_text);
  const Secret sm2_private(Base64_decode(sm2_private_text.bytes()));

  Bytes sm2_cipher;
  demo.Step("SM2 encrypt", [&] {
    // An uncompressed point is the byte 0x04 followed by two 32-byte coordinates, 65 bytes in all.
    Expect(sm2_public.size() == 65 && sm2_public[0] == 0x04, "the public key text does not decode to 65 bytes");
    // The ciphertext adds 97 bytes to the message: 65 for the point C1 and 32 for the SM3 hash C3.
    // For 39 bytes of text that makes 136.
    sm2_cipher.assign(message.size() + 97, '\0');
    uint32_t length = static_cast<uint32_t>(sm2_cipher.size());
    int rc = SM2_encrypt(sm2_public, msg, msg_len, U8(sm2_cipher), &length);
    Expect(rc == 0 && length == message.size() + 97, "SM2_encrypt returned " + std::to_string(rc));
    return std::to_string(message.size()) + "-byte message to " + std::to_string(length) +
           " bytes C1 || C2 || C3, as Base64 " + ToBase64(sm2_cipher).substr(0, 16) + "...";
  });

  demo.Step("SM2 decrypt", [&] {
    // sm2_cipher stays empty until the encrypt step sizes it, so this catches an encrypt step that
    // stopped at its key check.
    Expect(sm2_private.size() == 32 && !sm2_cipher.empty(), "nothing to decrypt");
    Secret plain(Bytes(message.size(), '\0'));
    uint32_t length = static_cast<uint32_t>(plain.size());
    int rc = SM2_decrypt(sm2_private.bytes(), U8(sm2_cipher), static_cast<int32_t>(sm2_cipher.size()),
                         U8(plain.bytes()), &length);
    Expect(rc == 0, "SM2_decrypt returned " + std::to_string(rc));
    Expect(length == message.size() && plain.bytes() == message, "the message did not come back");
    return "the message came back, C3 checked";
  });

  // Declared outside the steps because signing fills it and verification reads it: 32 bytes of r,
  // then 32 of s.
  unsigned char sm2_sig[64];
  demo.Step("SM2 sign", [&] {
    Expect(sm2_private.size() == 32, "no private key");
    int rc = SM2_sign(msg, msg_len, U8(sm2_public), sm2_private.data(), sm2_sig);
    Expect(rc == 0, "SM2_sign returned " + std::to_string(rc));
    return "64-byte signature r || s " + Hex(sm2_sig, 8) + "...";
  });

  demo.Step("SM2 verify", [&] {
    int rc = SM2_verify(msg, msg_len, U8(sm2_public), sm2_sig);
    Expect(rc == 0, "SM2_verify returned " + std::to_string(rc));
    std::string altered = message;
    // Flips the lowest bit of the first character, 'T' to 'U'. The length stays the same, so
    // msg_len still fits and only the content differs.
    altered[0] ^= 1;
    int bad = SM2_verify(U8c(altered.data()), msg_len, U8(sm2_public), sm2_sig);
    Expect(bad != 0, "an altered message verified");
    return "the signature verifies; an altered message does not";
  });

  // ---- RSA -------------------------------------------------------------------
  const std::string rsa_private_path = demo.Path("rsa_private.pem");
  const std::string rsa_public_path = demo.Path("rsa_public.pem");
  // Filled by the key pair step, used by the RSA steps, and compared at the end with what the
  // container gives back.
  Secret rsa_private;
  std::string rsa_public;
  demo.Step("RSA key pair to PEM files", [&] {
    int rc = Gen_rsa_keypair(2048, rsa_private_path.c_str(), rsa_public_path.c_str());
    Expect(rc == 0, "Gen_rsa_keypair returned " + std::to_string(rc));
    rsa_private = Secret(ReadText(rsa_private_path));
    rsa_public = ReadText(rsa_public_path);
    // rfind with position 0 tests only the start of the text, so it acts as a prefix check.
    Expect(rsa_public.rfind("-----BEGIN RSA PUBLIC KEY-----", 0) == 0, "no public key in " + rsa_public_path);
    return "2048 bits, rsa_private.pem and rsa_public.pem";
  });

  demo.Step("RSA sign and verify", [&] {
    unsigned char sig[256];
    uint32_t sig_len = 0;
    int rc = Rsa_sign(rsa_private.bytes(), msg, static_cast<uint32_t>(msg_len), sig, &sig_len);
    // An RSA signature is as long as the modulus: 2048 bits / 8 = 256 bytes.
    Expect(rc == 0 && sig_len == 256, "Rsa_sign returned " + std::to_string(rc));
    rc = Rsa_verify(rsa_public, sig, sig_len, msg, static_cast<uint32_t>(msg_len));
    Expect(rc == 0, "Rsa_verify returned " + std::to_string(rc));
    sig[0] ^= 1;
    Expect(Rsa_verify(rsa_public, sig, sig_len, msg, static_cast<uint32_t>(msg_len)) != 0,
           "an altered signature verified");
    return "256-byte SHA-256 signature verifies; an altered one does not";
  });

  demo.Step("RSA encrypt and decrypt", [&] {
    unsigned char cipher[256];
    int32_t cipher_len = 0;
    int rc = Rsa_encrypt(rsa_public, msg, msg_len, cipher, &cipher_len);
    Expect(rc == 0 && cipher_len == 256, "Rsa_encrypt returned " + std::to_string(rc));
    // The plaintext can't exceed the 256-byte RSA block, so this size always suffices.
    Secret plain(Bytes(256, '\0'));
    int32_t plain_len = 0;
    rc = Rsa_decrypt(rsa_private.bytes(), cipher, U8(plain.bytes()), &plain_len);
    Expect(rc == 0, "Rsa_decrypt returned " + std::to_string(rc));
    // Cut to the reported length before comparing; otherwise the zero bytes after the message
    // would make the strings differ.
    plain.bytes().resize(static_cast<size_t>(plain_len));
    Expect(plain.bytes() == message, "the message did not come back");
    return "PKCS#1 v1.5, 256-byte block; the message came back";
  });

  // ---- symmetric ciphers -----------------------------------------------------
  demo.Step("AES-256 round trip", [&] {
    unsigned char key[32], iv[16];
    Expect(Gen_rand_key(key, 32) == 0 && Gen_rand_key(iv, 16) == 0, "the random generator failed");
    // Leaves a full block of room for padding: 39 bytes padded to a multiple of 16 take 48, and 55
    // are available.
    std::vector<unsigned char> cipher(message.size() + 16), plain(message.size() + 32);
    int32_t cipher_len = 0, plain_len = 0;
    Expect(Aes_encryptCBC(msg, msg_len, key, iv, cipher.data(), &cipher_len) == 0, "Aes_encryptCBC failed");
    Expect(Aes_decryptCBC(cipher.data(), cipher_len, key, iv, plain.data(), &plain_len) == 0, "Aes_decryptCBC failed");
    WipeBytes(key, sizeof key);
    Expect(Bytes(plain.begin(), plain.begin() + plain_len) == message, "the message did not come back");
    return "CBC, random key and IV, " + std::to_string(cipher_len) + " bytes; the message came back";
  });

  demo.Step("DES round trip", [&] {
    unsigned char key[8];
    Expect(Gen_rand_key(key, 8) == 0, "the random generator failed");
    // The same allowance with DES's 8-byte block: 39 bytes pad to 40, and 47 are available.
    std::vector<unsigned char> cipher(message.size() + 8), plain(message.size() + 16);
    int32_t cipher_len = 0, plain_len = 0;
    Expect(Des_encrypt(key, msg, msg_len, cipher.data(), &cipher_len) == 0,
           "Des_encrypt failed (single DES needs OpenSSL's legacy provider module)");
    Expect(Des_decrypt(key, cipher.data(), cipher_len, plain.data(), &plain_len) == 0, "Des_decrypt failed");
    WipeBytes(key, sizeof key);
    Expect(Bytes(plain.begin(), plain.begin() + plain_len) == message, "the message did not come back");
    return "ECB, random key, " + std::to_string(cipher_len) + " bytes; the message came back";
  });

  demo.Step("SM4 round trip", [&] {
    // GB/T 32907-2016, example 1: the key is also the plaintext.
    static const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                           0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    unsigned char block[16], back[16];
    SM4_encrypt(kKey, kKey, block);
    SM4_decrypt(kKey, block, back);
    // Encrypting and decrypting alone would also succeed with a cipher that is wrong in both
    // directions; the published block rules that out.
    Expect(Hex(block, 16) == "681edf34d206965e86b3e94f536e4246", "the published example block differs");
    Expect(std::memcmp(back, kKey, 16) == 0, "the block did not come back");
    return "the published example block " + Hex(block, 16) + " and back";
  });

  // ---- digests ---------------------------------------------------------------
  demo.Step("SM3 of \"abc\"", [&] {
    unsigned char digest[32];
    uint32_t length = sizeof digest;
    SM3(U8c("abc"), 3, digest, &length);
    Expect(length == 32 && Hex(digest, 32) == "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0",
           "not the published digest");
    return Hex(digest, 32) + " as published";
  });

  demo.Step("MD5 of \"abc\"", [&] {
    unsigned char digest[16];
    int32_t length = 0;
    Expect(Md5_sign(U8c("abc"), 3, digest, &length) == 0 && length == 16, "Md5_sign failed");
    Expect(Hex(digest, 16) == "900150983cd24fb0d6963f7d28e17f72", "not the published digest");
    return Hex(digest, 16) + " as published";
  });

  // ---- key container -----------------------------------------------------------
  const std::string container_path = demo.Path("private.key");
  demo.Step("key container written", [&] {
    vemo_tools::ContainerInput input;
    input.private_key_path = rsa_private_path;
    input.public_key_path = rsa_public_path;
    input.output_path = container_path;
    std::string error;
    // Expect takes its message by reference, so it sees the text WriteContainer stores in error,
    // whichever argument is evaluated first.
    Expect(vemo_tools::WriteContainer(input, error), error);
    return "the RSA pair signed and DES-encrypted into private.key";
  });

  demo.Step("key container loaded", [&] {
    CX509 container;
    // Loading comes before every getter below, since it fills the object they read.
    Expect(container.InitX509Info(container_path.c_str()) == 0, "InitX509Info refused the container");
    Expect(container.GetPubKeyStr() == rsa_public, "the public-key text differs");
    Secret private_text(container.GetPriKeyStr());
    Expect(private_text.bytes() == rsa_private.bytes(), "the private-key text differs");
    Expect(container.GetPubKey() != nullptr && container.GetPriKey() != nullptr, "no key handles");
    unsigned char sig[256];
    uint32_t sig_len = 0;
    // Signs with the private text taken from the container and verifies with its public text,
    // which shows that the two halves belong together.
    Expect(Rsa_sign(private_text.bytes(), msg, static_cast<uint32_t>(msg_len), sig, &sig_len) == 0 &&
               Rsa_verify(container.GetPubKeyStr(), sig, sig_len, msg, static_cast<uint32_t>(msg_len)) == 0,
           "the container's keys do not sign and verify");
    return "signature checked, both keys served, and they sign and verify";
  });

  // Runs before the result is decided, so the folder is removed after failed steps too. The error
  // code overload keeps a failed removal from throwing, and the result doesn't depend on it.
  fs::remove_all(dir, ec);
  if (demo.failed() == 0) {
    std::printf("vemo demo: all %d steps checked out\n", demo.steps());
    return kExitOk;
  }
  // A run with one failed step reports "1 of 15 steps did not check out".
  throw Failure(kExitNotVerified,
                std::to_string(demo.failed()) + " of " + std::to_string(demo.steps()) + " steps did not check out");
}

}  // namespace

void AddDemoCommand(CLI::App& app) {
  auto* demo = app.add_subcommand("demo", "run the typical exchange end to end in a temporary folder");
  // The return value is dropped: a failed run leaves the callback as a thrown Failure.
  demo->callback([] { RunDemo(); });
}

}  // namespace vemo_cli
