// Loads and unloads the shared library a few hundred times in one process,
// calling exports of every family each time, and checks that the library
// really goes away at each unload and that the process's memory does not
// grow. The sanitizer build runs the same test with LeakSanitizer, which
// reports anything a cycle left behind. This executable must not link the
// library, or it would never be unloaded.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "support/openssl_reference.h"
#include "support/platform.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature. The Clang query
// sits in a nested #if because a preprocessor without __has_feature could not parse the call even
// behind a defined() test.
#  define VEMO_UNDER_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define VEMO_UNDER_ASAN 1
#  endif
#endif

namespace {

using vemo_testing::Bytes;

using vemo_testing::ResidentMemoryKiB;

// The library, loaded for one cycle.
class Library {
 public:
  // RTLD_NOW resolves every symbol during the load, so an unresolved one fails here, where the
  // test prints dlerror, and not in the middle of a cycle. RTLD_LOCAL keeps the library's symbols
  // out of the global lookup scope.
  Library() : handle_(dlopen(VEMO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  // A copy would close the same handle a second time and drop a reference it never took.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  // Ends the cycle. Function pointers obtained from Get dangle from here on, so none may outlive
  // the Library. A failed load leaves a null handle, which is not passed to dlclose.
  ~Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool loaded() const { return handle_ != nullptr; }

  // F is a function type, not a pointer type. A missing name is recorded as a non-fatal failure
  // and null is returned, so one run lists every absent export before Exercise gives up.
  template <class F>
  F* Get(const char* name) {
    void* p = dlsym(handle_, name);
    if (p == nullptr) ADD_FAILURE() << "missing export " << name;
    return reinterpret_cast<F*>(p);
  }

 private:
  void* handle_;
};

// RTLD_NOLOAD yields a handle only if the library is already resident and never loads it. A
// successful probe takes a reference of its own, which has to be closed again or the probe would
// itself keep the library mapped.
bool StillLoaded() {
  void* h = dlopen(VEMO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// The type comes from the header's declaration, so a call through the pointer is checked like a
// direct one. decltype does not evaluate the name and thus creates no link-time reference to the
// library. The lookup uses the bare identifier, which suits only exports whose symbol is
// unmangled.
#define VEMO_GET(lib, name) lib.Get<decltype(name)>(#name)

// One cycle's calls, each with its result checked, the refusal paths
// included; returns what went wrong, or "".
std::string Exercise(Library& lib, const std::string& container_path) {
  auto* encode = VEMO_GET(lib, Base64_encode);
  auto* decode = VEMO_GET(lib, Base64_decode);
  auto* sm3 = VEMO_GET(lib, SM3);
  auto* sm4_encrypt = VEMO_GET(lib, SM4_encrypt);
  auto* sm4_decrypt = VEMO_GET(lib, SM4_decrypt);
  auto* sm2_gen = VEMO_GET(lib, SM2_gen_keypair);
  auto* sm2_encrypt = VEMO_GET(lib, SM2_encrypt);
  auto* sm2_decrypt = VEMO_GET(lib, SM2_decrypt);
  auto* sm2_sign = VEMO_GET(lib, SM2_sign);
  auto* sm2_verify = VEMO_GET(lib, SM2_verify);
  auto* rsa_sign = VEMO_GET(lib, Rsa_sign);
  auto* rsa_verify = VEMO_GET(lib, Rsa_verify);
  auto* rsa_encrypt = VEMO_GET(lib, Rsa_encrypt);
  auto* rsa_decrypt = VEMO_GET(lib, Rsa_decrypt);
  auto* md5 = VEMO_GET(lib, Md5_sign);
  auto* rand_key = VEMO_GET(lib, Gen_rand_key);
  auto* aes_encrypt = VEMO_GET(lib, Aes_encrypt);
  auto* aes_decrypt = VEMO_GET(lib, Aes_decrypt);
  auto* des_encrypt = VEMO_GET(lib, Des_encryptCBC);
  auto* des_decrypt = VEMO_GET(lib, Des_decryptCBC);
  auto* write_bin = VEMO_GET(lib, Write_binfile);
  auto* read_bytes = VEMO_GET(lib, Read_file_bytes);
  // The members of CX509, by their exported names, called with the
  // platform's convention for members (thiscall on 32-bit Windows).
  using New = void VEMO_TEST_MEMBER_CALL(CX509*);
  using Copy = void VEMO_TEST_MEMBER_CALL(CX509*, const CX509*);
  using Init = int32_t VEMO_TEST_MEMBER_CALL(CX509*, const char*);
  using Key = void* VEMO_TEST_MEMBER_CALL(CX509*);
  // Constructors and destructors cannot be named in decltype, hence the mangled symbols and
  // hand-written types: C1 is the complete-object constructor, D1 the complete-object destructor.
  // The destructor shares the type New because both take just the object and return nothing.
  auto* x509_new = lib.Get<New>("_ZN5CX509C1Ev");
  auto* x509_copy = lib.Get<Copy>("_ZN5CX509C1ERKS_");
  auto* x509_delete = lib.Get<New>("_ZN5CX509D1Ev");
  auto* x509_init = lib.Get<Init>("_ZN5CX50912InitX509InfoEPKc");
  auto* x509_pri = lib.Get<Key>("_ZN5CX5099GetPriKeyEv");
  // All pointers are tested before the first call, so nothing below needs its own null check.
  if (!encode || !decode || !sm3 || !sm4_encrypt || !sm4_decrypt || !sm2_gen || !sm2_encrypt || !sm2_decrypt ||
      !sm2_sign || !sm2_verify || !rsa_sign || !rsa_verify || !rsa_encrypt || !rsa_decrypt || !md5 || !rand_key ||
      !aes_encrypt || !aes_decrypt || !des_encrypt || !des_decrypt || !write_bin || !read_bytes || !x509_new ||
      !x509_copy || !x509_delete || !x509_init || !x509_pri)
    return "missing exports";

  const std::string text(4096, 'x');
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const uint32_t n = static_cast<uint32_t>(text.size());
  // 4096 is 3 * 1365 + 1, so the round trip also covers a last Base64 group that is only partly
  // filled.
  if (decode(encode(data, n)) != text) return "Base64";

  unsigned char digest[32];
  uint32_t len = 32;
  if (sm3(data, n, digest, &len) != 0) return "SM3";
  // Against OpenSSL's SM3 where the linked OpenSSL has one, else the
  // published digest of "abc" (GB/T 32905-2016).
  if (const Bytes ref = vemo_testing::Sm3(Bytes(data, data + text.size())); !ref.empty()) {
    if (Bytes(digest, digest + 32) != ref) return "SM3 value";
  } else {
    unsigned char abc_digest[32];
    uint32_t abc_len = 32;
    if (sm3(reinterpret_cast<const unsigned char*>("abc"), 3, abc_digest, &abc_len) != 0 ||
        Bytes(abc_digest, abc_digest + 32) !=
            vemo_testing::FromHex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"))
      return "SM3 value";
  }
  // Null input is refused even with length 0.
  if (sm3(nullptr, 0, digest, &len) != -1) return "SM3 refusal";
  unsigned char block[16], back[16];
  // The 32 digest bytes serve as test material: the first 16 are the key, the last 16 the block to
  // encrypt.
  sm4_encrypt(digest, digest + 16, block);
  sm4_decrypt(digest, block, back);
  if (std::memcmp(back, digest + 16, 16) != 0) return "SM4";

  std::string pub_text, pri_text;
  if (sm2_gen(pub_text, pri_text) != 0) return "SM2_gen_keypair";
  // The generated keys arrive as Base64 text, while the SM2 calls below take the decoded bytes.
  const std::string pub = decode(pub_text), pri = decode(pri_text);
  // The ciphertext is 97 bytes longer than the message, 197 bytes for these 100.
  Bytes ct(100 + 97), msg(100, 0x42), out(100);
  uint32_t room = static_cast<uint32_t>(ct.size());
  if (sm2_encrypt(pub, msg.data(), 100, ct.data(), &room) != 0) return "SM2_encrypt";
  // The length argument carries the room on entry. The variable last described the 197-byte
  // ciphertext buffer, so it is set to the size of out before each decryption.
  room = 100;
  if (sm2_decrypt(pri, ct.data(), static_cast<int32_t>(ct.size()), out.data(), &room) != 0 || out != msg)
    return "SM2_decrypt";
  // One flipped bit in the last byte must turn the same call into the refusal -17.
  ct.back() ^= 1;
  room = 100;
  if (sm2_decrypt(pri, ct.data(), static_cast<int32_t>(ct.size()), out.data(), &room) != -17)
    return "SM2_decrypt refusal";
  unsigned char sig[256];
  if (sm2_sign(msg.data(), 100, vemo_testing::U8(pub), vemo_testing::U8(pri), sig) != 0) return "SM2_sign";
  if (sm2_verify(msg.data(), 100, vemo_testing::U8(pub), sig) != 0) return "SM2_verify";
  // Leaving off the last message byte changes what was signed, so the valid signature must be
  // refused with -30.
  if (sm2_verify(msg.data(), 99, vemo_testing::U8(pub), sig) != -30) return "SM2_verify refusal";

  // Static, so the key files are read in the first cycle only and the strings stay alive across
  // all the loads and unloads.
  static const std::string rsa_pri = vemo_testing::TestData("harden/rsa_a_private.pem");
  static const std::string rsa_pub = vemo_testing::TestData("harden/rsa_a_public_pkcs1.pem");
  uint32_t sig_len = 0;
  if (rsa_sign(rsa_pri, data, 64, sig, &sig_len) != 0 || sig_len != 256) return "Rsa_sign";
  if (rsa_verify(rsa_pub, sig, sig_len, data, 64) != 0) return "Rsa_verify";
  if (rsa_verify(rsa_pub, sig, sig_len, data, 63) != -1) return "Rsa_verify refusal";
  if (rsa_sign("garbage", data, 64, sig, &sig_len) != -1) return "Rsa_sign refusal";
  unsigned char rct[256], rback[256];
  int32_t rlen = 0;
  if (rsa_encrypt(rsa_pub, data, 32, rct, &rlen) != 0) return "Rsa_encrypt";
  if (rsa_decrypt(rsa_pri, rct, rback, &rlen) != 0 || rlen != 32 || std::memcmp(rback, data, 32) != 0)
    return "Rsa_decrypt";
  // An empty key text and an unusable one have different codes: -3 for the empty text in
  // decryption, -2 for the junk in encryption.
  if (rsa_decrypt("", rct, rback, &rlen) != -3 || rsa_encrypt("junk", data, 1, rct, &rlen) != -2) return "RSA refusals";
  int32_t md_len = 0;
  if (md5(data, n, digest, &md_len) != 0 || md_len != 16) return "Md5_sign";
  if (rand_key(digest, 32) != 0 || rand_key(digest, -1) != -1) return "Gen_rand_key";

  unsigned char key[32] = {1, 2, 3};
  // Room for the text and one more 16-byte block, 4112 bytes each.
  Bytes cipher(n + 16), plain(n + 16);
  int32_t clen = 0, plen = 0;
  if (aes_encrypt(key, data, static_cast<int32_t>(n), cipher.data(), &clen) != 0) return "Aes_encrypt";
  if (aes_decrypt(key, cipher.data(), clen, plain.data(), &plen) != 0 || plen != static_cast<int32_t>(n))
    return "Aes_decrypt";
  // 15 bytes are not a whole number of AES blocks.
  if (aes_decrypt(key, cipher.data(), 15, plain.data(), &plen) != -1) return "Aes_decrypt refusal";
  // Single DES builds the library's provider context on first use and
  // releases it at unload.
  if (des_encrypt(key, data, static_cast<int32_t>(n), cipher.data(), &clen) != 0) return "Des_encryptCBC";
  if (des_decrypt(key, cipher.data(), clen, plain.data(), &plen) != 0 || plen != static_cast<int32_t>(n) ||
      std::memcmp(plain.data(), data, n) != 0)
    return "Des_decryptCBC";

  const std::string file = container_path + ".bin";
  if (write_bin(file.c_str(), data, 100) != 0) return "Write_binfile";
  // The returned buffer belongs to the caller and is released with free, so the comparison is
  // stored first. The byte after the 100 read must be a terminating zero.
  char* whole = read_bytes(file.c_str());
  const bool same = whole != nullptr && std::memcmp(whole, data, 100) == 0 && whole[100] == '\0';
  std::free(whole);
  if (!same) return "Read_file_bytes";
  if (read_bytes((file + ".missing").c_str()) != nullptr) return "Read_file_bytes refusal";

  // Raw aligned storage, because declaring a CX509 would make this executable refer to the
  // library's constructor and destructor at link time. The looked-up functions construct and
  // destroy the objects in place.
  alignas(CX509) unsigned char storage[sizeof(CX509)], storage2[sizeof(CX509)];
  auto* c = reinterpret_cast<CX509*>(storage);
  auto* copy = reinterpret_cast<CX509*>(storage2);
  x509_new(c);
  const int32_t loaded = x509_init(c, container_path.c_str());
  const int32_t refused = x509_init(c, file.c_str());  // not a container
  // The copy is made after the refused second load and must still give a private key, so the
  // refusal has to leave the first container's key in the object and the copy has to carry it
  // over.
  x509_copy(copy, c);
  const bool has_key = x509_pri(copy) != nullptr;
  // Results are kept in locals until both objects are destroyed. An early return above would leak
  // them and be counted as a leak of the cycle.
  x509_delete(copy);
  x509_delete(c);
  if (loaded != 0 || refused != -1 || !has_key) return "CX509";
  return "";
}

TEST(Reload, LoadingAndUnloadingLeavesNothingBehind) {
  // Memory is first measured after 30 cycles, when one-time allocations have settled, so the
  // growth covers the remaining 270.
  constexpr int kWarmUp = 30;
  constexpr int kCycles = 300;
  long after_warm_up = 0;
  vemo_testing::ScratchDir dir;
  const std::string container = dir / "private.key";
  {
    const Bytes file = vemo_testing::ContainerOf(vemo_testing::PairA());
    vemo_testing::WriteFile(container, std::string(file.begin(), file.end()));
  }
  for (int i = 0; i < kCycles; ++i) {
    {
      // The inner scope makes the destructor unload the library before StillLoaded looks for it.
      Library lib;
      ASSERT_TRUE(lib.loaded()) << dlerror();
      const std::string why = Exercise(lib, container);
      ASSERT_EQ(why, "") << "cycle " << i;
    }
    // Fatal, because later cycles would only raise and lower a reference count on the same mapping
    // and the memory figures would prove nothing.
    ASSERT_FALSE(StillLoaded()) << "the library stayed mapped after dlclose (cycle " << i << ")";
    if (i + 1 == kWarmUp) after_warm_up = ResidentMemoryKiB();
  }
  // The bound of 4096 KiB below, spread over 270 cycles, allows about 15 KiB of growth per cycle.
  const long at_end = ResidentMemoryKiB();
  ASSERT_GT(after_warm_up, 0);
  std::printf("resident memory after %d cycles: %ld KiB, after %d: %ld KiB\n", kWarmUp, after_warm_up, kCycles, at_end);
#if !defined(VEMO_UNDER_ASAN)
  // A leak of one small object per cycle stays below this bound, but
  // LeakSanitizer reports those; what this catches is the loss of whole
  // contexts, providers or mappings per cycle.
  EXPECT_LT(at_end - after_warm_up, 4096) << "resident memory grew by " << at_end - after_warm_up << " KiB";
#endif
}

}  // namespace
