// Runs SM2 key generation, signing, verification, encryption and decryption,
// SM4 on every path memcheck's processor runs, and the AES members with
// secret keys and data, in a build whose secrets
// (d, k) are marked undefined for Valgrind's
// memcheck at their source: any branch or memory address that depends on a
// secret is then a memcheck error. scripts/ct-check.sh runs it and requires
// zero errors.
//
// "planted" runs the negative control instead: the same key generation, then
// one branch on the private key, here in the program. Memcheck must report
// it; that shows the marking inside the library reaches memcheck, so the
// check cannot pass for want of marks.
//
// "planted-lookup" runs the other negative control: one table read indexed
// by a secret key byte, which memcheck must report as a secret address.
//
// Outputs the caller receives (the private key text, a decrypted message)
// are the caller's to branch on: the program makes them defined before it
// looks at them, as the caller of a real application would hold them.
#include <vemo_encrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/cpu.h"
#include "frame/ct.h"
#include "sm2/curve/curve.h"
#include "sm2/curve/table_select.h"
#include "sm2/key_files.h"
#include "sm2/standard.h"
#include "sm4/ghash.h"
#include "sm4/modes.h"
#include "sm4/sm4.h"
#include "sm4/tables.h"
#include "support/cpu_override.h"
#include "symmetric/internal.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "ct_check: %s\n", what);
  return 2;
}

// A deliberately secret-dependent branch, compiled only into this program.
__attribute__((noinline)) int PlantedBranch(const std::string& secret_text) {
  volatile int taken = 0;
  if (secret_text[5] > 'M') taken = 1;  // depends on the private key
  return taken;
}

// A deliberately secret-indexed table read, compiled only into this program:
// the lookup the SM4 paths no longer make.
__attribute__((noinline)) int PlantedLookup(const unsigned char* secret_key) {
  volatile int value = vemo::sm4::kSbox[secret_key[3]];
  return value;
}

// SM4 on each path memcheck can run (GFNI and AVX-512 it cannot: the
// constant-time script scans their machine code instead): the single-block
// exports, the key schedule, runs of blocks and CBC both ways, key, IV and
// data secret.
int RunSm4() {
  namespace s4 = vemo::sm4;
  for (s4::Path path : {s4::Path::kPortable, s4::Path::kAesNi, s4::Path::kAesNiAvx2}) {
    if (!vemo_testing::UseSm4Path(path)) {
      std::printf("ct_check: SM4 %s skipped: memcheck's processor does not run it\n", s4::PathName(path));
      continue;
    }
    unsigned char key[16], data[16 * 37], out[16 * 37];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 29 + 7);
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(i * 3 + 1);
    VEMO_CT_SECRET(key, sizeof key);
    VEMO_CT_SECRET(data, sizeof data);
    if (SM4_encrypt(key, data, out) != 0 || SM4_decrypt(key, out, out) != 0) return Fail("SM4 single block");
    uint32_t rk[32];
    s4::ExpandKey(key, rk);
    for (size_t blocks : {1, 3, 4, 8, 16, 37}) {
      s4::CryptBlocks(rk, data, out, blocks);
      s4::ReverseRoundKeys(rk);
      s4::CryptBlocks(rk, out, out, blocks);
      s4::ReverseRoundKeys(rk);
    }
    // CBC both ways, the IV secret too.
    unsigned char iv[16], chain[16];
    for (size_t i = 0; i < sizeof iv; ++i) iv[i] = static_cast<unsigned char>(i * 13 + 2);
    VEMO_CT_SECRET(iv, sizeof iv);
    std::memcpy(chain, iv, sizeof iv);
    s4::CbcEncrypt(rk, chain, out, out, 37);
    s4::ReverseRoundKeys(rk);
    std::memcpy(chain, iv, sizeof iv);
    s4::CbcDecrypt(rk, chain, out, out, 37);
    s4::ReverseRoundKeys(rk);
    // The round trip is the caller's to check: the result made public.
    VEMO_CT_PUBLIC(out, sizeof out);
    VEMO_CT_PUBLIC(data, sizeof data);
    if (std::memcmp(out, data, sizeof out) != 0) return Fail("SM4 round trip");
    std::printf("ct_check: SM4 single blocks, key schedule, runs of blocks and CBC ran on %s\n", s4::PathName(path));
  }
  // CTR and GCM (on the automatic block path), GHASH both ways: key, IV,
  // additional data and text secret.
  for (bool portable_ghash : {false, true}) {
    if (!vemo_testing::UseGhashPortable(portable_ghash)) {
      std::printf("ct_check: GHASH by PCLMULQDQ skipped: memcheck's processor does not run it\n");
      continue;
    }
    unsigned char key[16], iv[16], aad[21], text[200], out[200], back[200], tag[16];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 17 + 3);
    for (size_t i = 0; i < sizeof iv; ++i) iv[i] = static_cast<unsigned char>(i * 5 + 9);
    for (size_t i = 0; i < sizeof aad; ++i) aad[i] = static_cast<unsigned char>(i * 7);
    for (size_t i = 0; i < sizeof text; ++i) text[i] = static_cast<unsigned char>(i * 11 + 5);
    VEMO_CT_SECRET(key, sizeof key);
    VEMO_CT_SECRET(iv, sizeof iv);
    VEMO_CT_SECRET(aad, sizeof aad);
    VEMO_CT_SECRET(text, sizeof text);
    s4::Ctr(key, iv).Update(text, out, 77);
    s4::Ctr(key, iv).Update(text, out, sizeof text);
    for (size_t iv_len : {12, 16}) {
      if (!s4::GcmSeal(key, iv, iv_len, aad, sizeof aad, text, sizeof text, out, tag)) return Fail("GcmSeal");
      if (!s4::GcmOpen(key, iv, iv_len, aad, sizeof aad, out, sizeof text, tag, 16, back)) return Fail("GcmOpen");
      tag[3] ^= 1;
      if (s4::GcmOpen(key, iv, iv_len, aad, sizeof aad, out, sizeof text, tag, 16, back)) return Fail("bad tag");
    }
    VEMO_CT_PUBLIC(back, sizeof back);
    VEMO_CT_PUBLIC(text, sizeof text);
    if (std::memcmp(back, text, sizeof text) != 0) return Fail("GCM round trip");
  }
  vemo::cpu::ResetForTesting();
  std::printf("ct_check: SM4-CTR and SM4-GCM ran, GHASH by PCLMULQDQ and by the portable multiplication\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool planted = argc > 1 && std::strcmp(argv[1], "planted") == 0;
  if (argc > 1 && std::strcmp(argv[1], "planted-lookup") == 0) {
    unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    VEMO_CT_SECRET(key, sizeof key);
    std::printf("planted lookup read: %d\n", PlantedLookup(key));
    return 0;
  }

  std::string pub_text, pri_text;
  if (SM2_gen_keypair(pub_text, pri_text) != 0) return Fail("SM2_gen_keypair");
  if (planted) {
    std::printf("planted branch taken: %d\n", PlantedBranch(pri_text));
    return 0;
  }
  VEMO_CT_PUBLIC(pri_text.data(), pri_text.size());
  const std::string pub = Base64_decode(pub_text), pri = Base64_decode(pri_text);
  if (pub.size() != 65 || pri.size() != 32) return Fail("key sizes");
  const auto* pub_b = reinterpret_cast<const unsigned char*>(pub.data());
  const auto* pri_b = reinterpret_cast<const unsigned char*>(pri.data());

  // The SM2 flows on the arithmetic this processor gets, and again on the
  // mulx/adx code where the build has it: memcheck's virtual processor hides
  // ADX, so the automatic choice under memcheck is the plain code.
  auto run_sm2 = [&]() -> int {
    for (size_t len : {1, 32, 100, 300}) {
      std::vector<unsigned char> m(len);
      for (size_t i = 0; i < len; ++i) m[i] = static_cast<unsigned char>(i * 7 + len);
      const auto count = static_cast<int32_t>(len);

      unsigned char sig[64];
      if (SM2_sign(m.data(), count, pub_b, pri_b, sig) != 0) return Fail("SM2_sign");
      if (SM2_verify(m.data(), count, pub_b, sig) != 0) return Fail("SM2_verify");

      std::vector<unsigned char> c(len + 97), back(len);
      uint32_t clen = static_cast<uint32_t>(c.size());
      if (SM2_encrypt(pub, m.data(), count, c.data(), &clen) != 0) return Fail("SM2_encrypt");
      uint32_t mlen = static_cast<uint32_t>(back.size());
      if (SM2_decrypt(pri, c.data(), static_cast<int32_t>(clen), back.data(), &mlen) != 0) return Fail("SM2_decrypt");
      if (mlen != len || back != m) return Fail("round trip");
      // A wrong C3: the rejection must not depend on where the bytes differ.
      c.back() ^= 1;
      mlen = static_cast<uint32_t>(back.size());
      if (SM2_decrypt(pri, c.data(), static_cast<int32_t>(clen), back.data(), &mlen) != -17) return Fail("bad C3");
    }
    // The standard's forms: encryption in every encoding, decryption (and
    // a wrong C3), a signature with an identity, the private key's files.
    namespace sm2std = vemo::sm2::standard;
    for (size_t len : {1, 33, 300}) {
      std::vector<unsigned char> m(len, static_cast<unsigned char>(len)), c2(len), back(len);
      unsigned char x[32], y[32], c3[32];
      if (sm2std::EncryptParts(pub_b + 1, m.data(), len, nullptr, x, y, c3, c2.data()) != sm2std::kOk)
        return Fail("standard encryption");
      for (auto form : {sm2std::CipherForm::kDer, sm2std::CipherForm::kC1C3C2, sm2std::CipherForm::kC1C2C3}) {
        std::vector<unsigned char> c(sm2std::CiphertextSize(form, x, y, len));
        sm2std::WriteCiphertext(form, x, y, c3, c2.data(), len, c.data());
        sm2std::CipherParts parts;
        if (sm2std::ParseCiphertext(form, c.data(), c.size(), &parts) != sm2std::kOk ||
            sm2std::DecryptParts(pri_b, parts, back.data()) != sm2std::kOk || back != m)
          return Fail("standard decryption");
        c.back() ^= 1;  // C2's or C3's last byte
        if (sm2std::ParseCiphertext(form, c.data(), c.size(), &parts) != sm2std::kOk ||
            sm2std::DecryptParts(pri_b, parts, back.data()) != sm2std::kDecryptFailed)
          return Fail("standard decryption, damaged");
      }
      unsigned char e[32], rs[64];
      const unsigned char id[] = "1234567812345678";
      if (sm2std::MessageDigest(pub_b, id, 16, m.data(), len, e) != sm2std::kOk ||
          sm2std::SignDigest(pri_b, e, nullptr, rs) != sm2std::kOk || sm2std::VerifyDigest(pub_b, e, rs) != sm2std::kOk)
        return Fail("standard signature");
    }
    {
      namespace keys = vemo::sm2::keys;
      keys::Key key;
      key.is_private = true;
      std::memcpy(key.d, pri_b, 32);
      std::memcpy(key.pub, pub_b, 65);
      VEMO_CT_SECRET(key.d, 32);
      for (auto kind : {keys::FileKind::kPkcs8, keys::FileKind::kSec1}) {
        for (bool pem : {false, true}) {
          std::vector<unsigned char> file(keys::KeyFileSize(kind, pem));
          keys::WriteKeyFile(kind, pem, key, file.data());
        }
      }
    }
    {
      // The C functions that derive the public key from the private one.
      unsigned char out[256];
      size_t len = 0;
      const unsigned char m[3] = {'a', 'b', 'c'};
      if (vemo_sm2_sign_standard(pri_b, 32, nullptr, 0, "id", 2, m, 3, VEMO_SM2_SIG_DER, out, sizeof out, &len) != 0)
        return Fail("vemo_sm2_sign_standard");
      for (int kind : {VEMO_SM2_KEY_PKCS8_PEM, VEMO_SM2_KEY_SEC1_DER, VEMO_SM2_KEY_TEXT}) {
        if (vemo_sm2_key_write(kind, pri_b, 32, out, sizeof out, &len) != 0) return Fail("vemo_sm2_key_write");
      }
    }
    std::printf("ct_check: SM2 key generation, signing, verification, encryption and decryption ran (%s)\n",
                vemo::sm2::ec::ArithPathName());
    return 0;
  };
  namespace ec = vemo::sm2::ec;
  if (const int rc = run_sm2(); rc != 0) return rc;
  namespace cpu = vemo::cpu;
  if (!ec::UsesAdx()) {
    // memcheck's processor hides ADX; its code runs under memcheck all the
    // same.
    cpu::OverrideForTesting(cpu::Feature::kBmi2, cpu::Override::kForced);
    cpu::OverrideForTesting(cpu::Feature::kAdx, cpu::Override::kForced);
    if (ec::UsesAdx()) {
      if (const int rc = run_sm2(); rc != 0) return rc;
    }
    cpu::ResetForTesting();
  }
#if defined(VEMO_SM2_X64)
  // The table reads on 64-bit limbs: AVX2 where memcheck's processor shows
  // it (the runs above), and SSE2, which every x86-64 processor runs.
  if (sizeof(ec::DefaultLimb) == 8) {
    namespace vs = ec::vector_select;
    std::printf("ct_check: table reads by %s above; again by SSE2\n", vs::UsesAvx2() ? "AVX2" : "SSE2");
    cpu::OverrideForTesting(cpu::Feature::kAvx2, cpu::Override::kMasked);
    const int rc = run_sm2();
    cpu::ResetForTesting();
    if (rc != 0) return rc;
  }
#endif

  if (const int rc = RunSm4(); rc != 0) return rc;

  if (!vemo::symmetric::OwnAesActive()) {
    std::printf("ct_check: AES skipped: the library's own AES does not run in this build or on this CPU\n");
    return 0;
  }
  unsigned char key[32], iv[16];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 13 + 1);
  for (size_t i = 0; i < sizeof iv; ++i) iv[i] = static_cast<unsigned char>(i * 5 + 3);
  VEMO_CT_SECRET(key, sizeof key);
  for (size_t len : {0, 15, 16, 100, 300}) {
    std::vector<unsigned char> m(len), c(len + 16), back(len + 16);
    for (size_t i = 0; i < len; ++i) m[i] = static_cast<unsigned char>(i * 11 + len);
    VEMO_CT_SECRET(m.data(), len);
    const auto count = static_cast<int32_t>(len);
    const auto padded = static_cast<int32_t>(len / 16 * 16 + 16);
    int32_t clen = 0, mlen = 0;
    if (Aes_encrypt(key, m.data(), count, c.data(), &clen) != 0 || clen != padded) return Fail("Aes_encrypt");
    if (Aes_decrypt(key, c.data(), clen, back.data(), &mlen) != 0 || mlen != count) return Fail("Aes_decrypt");
    c[static_cast<size_t>(clen) - 1] ^= 0x40;  // the padding no longer holds
    if (Aes_decrypt(key, c.data(), clen, back.data(), &mlen) != -1) return Fail("Aes_decrypt, bad padding");
    if (Aes_encryptCBC(m.data(), count, key, iv, c.data(), &clen) != 0 || clen != padded) return Fail("CBC");
    if (Aes_decryptCBC(c.data(), clen, key, iv, back.data(), &mlen) != 0 || mlen != count) return Fail("CBC back");
  }
  std::printf("ct_check: AES encryption and decryption, ECB and CBC, ran on the library's own code\n");
  return 0;
}
