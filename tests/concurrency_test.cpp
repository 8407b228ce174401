// Every family at once from many threads. Each round checks its results
// against OpenSSL or against values computed before the threads started, so a
// race shows as a wrong result as well as under ThreadSanitizer, which runs
// these tests in a build of its own.
// RSA_free releases the shared key handles, as a caller does.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "container_fixture.h"
#include "support/bytes.h"
#include "support/openssl_reference.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

using vemo_testing::Bytes;

namespace {

constexpr int kThreads = 16;

// One round of one family's work: returns "" when every result checked out,
// else a description of the first wrong one.
using Round = std::function<std::string(std::mt19937_64&)>;

struct Workload {
  std::string name;
  Round round;
};

// Releases all threads at once, so that first uses race as well.
class StartGate {
 public:
  explicit StartGate(int n) : waiting_(n) {}
  void ArriveAndWait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

// Runs every workload on kThreads threads for the given number of rounds;
// thread t starts with workload t, so that all families are busy at once.
void RunConcurrently(const std::vector<Workload>& work, int rounds) {
  std::vector<std::atomic<int>> failures(work.size());
  std::vector<std::string> first(work.size());
  std::mutex first_mutex;
  StartGate gate(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(static_cast<uint64_t>(t) * 7919 + 1);
      gate.ArriveAndWait();
      for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < work.size(); ++i) {
          const size_t w = (static_cast<size_t>(t) + i) % work.size();
          const std::string why = work[w].round(rng);
          if (!why.empty()) {
            if (failures[w].fetch_add(1) == 0) {
              std::lock_guard<std::mutex> lock(first_mutex);
              first[w] = why;
            }
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t w = 0; w < work.size(); ++w) {
    EXPECT_EQ(failures[w].load(), 0) << work[w].name << ": " << first[w];
  }
}

std::string Hex(const Bytes& b) { return vemo_testing::ToHex(b); }

Workload Base64Work() {
  return {"Base64", [](std::mt19937_64& rng) -> std::string {
            const Bytes data = vemo_testing::RandomBytes(rng, rng() % 300);
            const std::string text = Base64_encode(data.data(), static_cast<uint32_t>(data.size()));
            std::string ref(4 * ((data.size() + 2) / 3) + 1, '\0');
            ref.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&ref[0]), data.data(),
                                                           static_cast<int>(data.size()))));
            if (text != ref) return "Base64_encode of " + Hex(data);
            const std::string back = Base64_decode(text);
            if (Bytes(back.begin(), back.end()) != data) return "Base64_decode of " + text;
            return "";
          }};
}

// Random data against OpenSSL's SM3; where the linked OpenSSL has none, one
// of the two published examples of GB/T 32905-2016 against its digest.
Workload Sm3Work() {
  return {"SM3", [](std::mt19937_64& rng) -> std::string {
            Bytes data, ref;
            if (vemo_testing::OpenSslSm3() != nullptr) {
              data = vemo_testing::RandomBytes(rng, 1 + rng() % 500);
              ref = vemo_testing::Sm3(data);
            } else if (rng() % 2 == 0) {
              data = {'a', 'b', 'c'};
              ref = vemo_testing::FromHex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
            } else {
              for (int i = 0; i < 16; ++i) data.insert(data.end(), {'a', 'b', 'c', 'd'});
              ref = vemo_testing::FromHex("debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
            }
            unsigned char digest[32];
            uint32_t len = 32;
            if (SM3(data.data(), static_cast<uint32_t>(data.size()), digest, &len) != 0 || len != 32)
              return "SM3 failed";
            if (Bytes(digest, digest + 32) != ref) return "SM3 of " + Hex(data);
            return "";
          }};
}

Workload Sm4Work() {
  return {"SM4", [](std::mt19937_64& rng) -> std::string {
            // Random blocks against OpenSSL's SM4; where the linked OpenSSL
            // has none, the example of GB/T 32907-2016.
            const bool has_sm4 = vemo_testing::ReferenceCipher("SM4-ECB") != nullptr;
            const Bytes example = vemo_testing::FromHex("0123456789abcdeffedcba9876543210");
            const Bytes key = has_sm4 ? vemo_testing::RandomBytes(rng, 16) : example;
            const Bytes block = has_sm4 ? vemo_testing::RandomBytes(rng, 16) : example;
            unsigned char out[16], back[16];
            if (SM4_encrypt(key.data(), block.data(), out) != 0) return "SM4_encrypt result";
            Bytes ref(16);
            if (!has_sm4) {
              ref = vemo_testing::FromHex("681edf34d206965e86b3e94f536e4246");
            } else if (!vemo_testing::Sm4Block(true, key.data(), block.data(), ref.data())) {
              return "OpenSSL's SM4";
            }
            if (Bytes(out, out + 16) != ref) return "SM4_encrypt of " + Hex(block) + " under " + Hex(key);
            if (SM4_decrypt(key.data(), out, back) != 0 || Bytes(back, back + 16) != block) return "SM4_decrypt";
            return "";
          }};
}

// SM2: each thread makes its own key pairs and round-trips through them, and
// all threads verify and decrypt what was made before they started.
struct Sm2Shared {
  std::string pub, pri;  // binary keys
  Bytes message = Bytes(100, 0x6D);
  Bytes ciphertext, signature;
  Sm2Shared() {
    std::string pub_text, pri_text;
    if (SM2_gen_keypair(pub_text, pri_text) != 0) throw std::runtime_error("SM2_gen_keypair");
    pub = Base64_decode(pub_text);
    pri = Base64_decode(pri_text);
    ciphertext.assign(message.size() + 97, 0);
    uint32_t room = static_cast<uint32_t>(ciphertext.size());
    if (SM2_encrypt(pub, message.data(), static_cast<int32_t>(message.size()), ciphertext.data(), &room) != 0)
      throw std::runtime_error("SM2_encrypt");
    signature.assign(64, 0);
    if (SM2_sign(message.data(), static_cast<int32_t>(message.size()), vemo_testing::U8(pub), vemo_testing::U8(pri),
                 signature.data()) != 0)
      throw std::runtime_error("SM2_sign");
  }
};

Workload Sm2Work(const Sm2Shared& shared) {
  return {"SM2", [&shared](std::mt19937_64& rng) -> std::string {
            std::string pub_text, pri_text;
            if (SM2_gen_keypair(pub_text, pri_text) != 0 || pub_text.size() != 88 || pri_text.size() != 44)
              return "SM2_gen_keypair";
            const std::string pub = Base64_decode(pub_text), pri = Base64_decode(pri_text);
            const Bytes msg = vemo_testing::RandomBytes(rng, 1 + rng() % 200);
            const int32_t n = static_cast<int32_t>(msg.size());
            Bytes ct(msg.size() + 97), back(msg.size());
            uint32_t room = static_cast<uint32_t>(ct.size());
            if (SM2_encrypt(pub, msg.data(), n, ct.data(), &room) != 0 || room != ct.size()) return "SM2_encrypt";
            room = static_cast<uint32_t>(back.size());
            if (SM2_decrypt(pri, ct.data(), static_cast<int32_t>(ct.size()), back.data(), &room) != 0 || back != msg)
              return "SM2_decrypt of a fresh ciphertext";
            unsigned char sig[64];
            if (SM2_sign(msg.data(), n, vemo_testing::U8(pub), vemo_testing::U8(pri), sig) != 0) return "SM2_sign";
            if (SM2_verify(msg.data(), n, vemo_testing::U8(pub), sig) != 0) return "SM2_verify of a fresh signature";
            const int32_t m = static_cast<int32_t>(shared.message.size());
            if (SM2_verify(shared.message.data(), m, vemo_testing::U8(shared.pub), shared.signature.data()) != 0)
              return "SM2_verify of the shared signature";
            if (SM2_verify(msg.data(), n, vemo_testing::U8(shared.pub), sig) != -30) return "SM2_verify, wrong key";
            Bytes shared_back(shared.message.size());
            room = static_cast<uint32_t>(shared_back.size());
            if (SM2_decrypt(shared.pri, shared.ciphertext.data(), static_cast<int32_t>(shared.ciphertext.size()),
                            shared_back.data(), &room) != 0 ||
                shared_back != shared.message)
              return "SM2_decrypt of the shared ciphertext";
            return "";
          }};
}

// RSA: PKCS#1 v1.5 signatures and the private-key operation are
// deterministic, so every thread must produce the bytes OpenSSL made before
// the threads started. The key handles are shared by all threads.
struct RsaShared {
  std::string pri = vemo_testing::TestData("harden/rsa_a_private.pem");
  std::string pub = vemo_testing::TestData("harden/rsa_a_public_pkcs1.pem");
  std::string pub_spki = vemo_testing::TestData("harden/rsa_a_public_spki.pem");
  Bytes message = Bytes(64, 0x52);
  Bytes signature;    // SHA-256, PKCS#1 v1.5, by OpenSSL
  Bytes raw_private;  // RSA_private_encrypt of the message, by OpenSSL
  void* pri_handle = nullptr;
  void* pub_handle = nullptr;

  RsaShared() {
    vemo::BioPtr bio(BIO_new_mem_buf(pri.data(), static_cast<int>(pri.size())));
    vemo_testing::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    signature = vemo_testing::RsaSha256Sign(key.get(), message);
    if (signature.empty()) throw std::runtime_error("EVP_DigestSign");
    raw_private.assign(256, 0);
    if (RSA_private_encrypt(static_cast<int>(message.size()), message.data(), raw_private.data(),
                            const_cast<RSA*>(EVP_PKEY_get0_RSA(key.get())), RSA_PKCS1_PADDING) != 256)
      throw std::runtime_error("RSA_private_encrypt");
    pri_handle = Rsa_get_pri_key(pri.c_str());
    pub_handle = Rsa_get_pub_key(pub_spki.c_str());
    if (!pri_handle || !pub_handle) throw std::runtime_error("key handles");
  }
  RsaShared(const RsaShared&) = delete;
  RsaShared& operator=(const RsaShared&) = delete;
  ~RsaShared() {
    RSA_free(static_cast<RSA*>(pri_handle));
    RSA_free(static_cast<RSA*>(pub_handle));
  }
};

Workload RsaWork(const RsaShared& shared) {
  return {
      "RSA", [&shared](std::mt19937_64& rng) -> std::string {
        const auto& m = shared.message;
        unsigned char sig[256];
        uint32_t sig_len = 0;
        if (Rsa_sign(shared.pri, m.data(), static_cast<uint32_t>(m.size()), sig, &sig_len) != 0 ||
            Bytes(sig, sig + sig_len) != shared.signature)
          return "Rsa_sign";
        if (Rsa_verify(shared.pub, sig, sig_len, m.data(), static_cast<uint32_t>(m.size())) != 0) return "Rsa_verify";
        const Bytes plain = vemo_testing::RandomBytes(rng, 1 + rng() % 245);
        unsigned char ct[256], back[256];
        int32_t len = 0;
        if (Rsa_encrypt(shared.pub_spki, plain.data(), static_cast<int32_t>(plain.size()), ct, &len) != 0 || len != 256)
          return "Rsa_encrypt";
        if (Rsa_decrypt(shared.pri, ct, back, &len) != 0 || Bytes(back, back + len) != plain) return "Rsa_decrypt";
        if (Rsa_pri_encrypt(shared.pri_handle, m.data(), static_cast<int32_t>(m.size()), ct, &len) != 0 ||
            Bytes(ct, ct + len) != shared.raw_private)
          return "Rsa_pri_encrypt on the shared handle";
        if (Rsa_pub_decrypt(shared.pub_handle, ct, back, &len) != 0 || Bytes(back, back + len) != m)
          return "Rsa_pub_decrypt on the shared handle";
        unsigned char md5[16];
        if (Md5_sign(plain.data(), static_cast<uint32_t>(plain.size()), md5, &len) != 0 || len != 16 ||
            Bytes(md5, md5 + 16) != vemo_testing::EvpDigest(EVP_md5(), plain.data(), plain.size()))
          return "Md5_sign";
        unsigned char r1[32], r2[32];
        if (Gen_rand_key(r1, 32) != 0 || Gen_rand_key(r2, 32) != 0 || std::memcmp(r1, r2, 32) == 0)
          return "Gen_rand_key";
        return "";
      }};
}

// AES and DES against OpenSSL (single DES from the test's own legacy
// provider context), and back through the decrypting twin.
Workload SymmetricWork() {
  return {"AES and DES", [](std::mt19937_64& rng) -> std::string {
            const Bytes key = vemo_testing::RandomBytes(rng, 32), iv = vemo_testing::RandomBytes(rng, 16);
            // At least one byte: the DES members refuse a null input pointer.
            const Bytes data = vemo_testing::RandomBytes(rng, 1 + rng() % 300);
            const int32_t n = static_cast<int32_t>(data.size());
            Bytes out(data.size() + 16), back(data.size() + 16), ref;
            int32_t len = 0, back_len = 0;
            struct Pair {
              const char* name;
              const EVP_CIPHER* cipher;
              const unsigned char* iv;
              std::function<int32_t(const Bytes&, int32_t, unsigned char*, int32_t*)> enc, dec;
            };
            static const unsigned char kZero[16] = {};
            const Pair pairs[] = {
                {"Aes_encrypt", EVP_aes_256_ecb(), nullptr,
                 [&](const Bytes& in, int32_t c, unsigned char* o, int32_t* l) {
                   return Aes_encrypt(key.data(), in.data(), c, o, l);
                 },
                 [&](const Bytes& in, int32_t c, unsigned char* o, int32_t* l) {
                   return Aes_decrypt(key.data(), in.data(), c, o, l);
                 }},
                {"Aes_encryptCBC", EVP_aes_256_cbc(), iv.data(),
                 [&](const Bytes& in, int32_t c, unsigned char* o, int32_t* l) {
                   return Aes_encryptCBC(in.data(), c, key.data(), iv.data(), o, l);
                 },
                 [&](const Bytes& in, int32_t c, unsigned char* o, int32_t* l) {
                   return Aes_decryptCBC(in.data(), c, key.data(), iv.data(), o, l);
                 }},
                {"Des_encrypt", vemo_testing::ReferenceCipher("DES-ECB"), nullptr,
                 [&](const Bytes& in, int32_t c, unsigned char* o, int32_t* l) {
                   return Des_encrypt(key.data(), in.data(), c, o, l);
                 },
                 [&](const Bytes& in, int32_t c, unsigned char* o, int32_t* l) {
                   return Des_decrypt(key.data(), in.data(), c, o, l);
                 }},
                {"Des_encryptCBC", vemo_testing::ReferenceCipher("DES-CBC"), kZero,
                 [&](const Bytes& in, int32_t c, unsigned char* o, int32_t* l) {
                   return Des_encryptCBC(key.data(), in.data(), c, o, l);
                 },
                 [&](const Bytes& in, int32_t c, unsigned char* o, int32_t* l) {
                   return Des_decryptCBC(key.data(), in.data(), c, o, l);
                 }},
            };
            for (const Pair& p : pairs) {
              if (!vemo_testing::EvpCipher(p.cipher, true, key.data(), p.iv, data, ref))
                return "EVP for " + std::string(p.name);
              if (p.enc(data, n, out.data(), &len) != 0 || Bytes(out.begin(), out.begin() + len) != ref) return p.name;
              const Bytes ct(out.begin(), out.begin() + len);
              if (p.dec(ct, len, back.data(), &back_len) != 0 || Bytes(back.begin(), back.begin() + back_len) != data)
                return std::string(p.name) + " back through its twin";
            }
            return "";
          }};
}

// File helpers, each thread on files of its own (hex dumps excepted: their
// column is shared by design).
Workload FileWork(const vemo_testing::ScratchDir& dir) {
  return {"files", [&dir](std::mt19937_64& rng) -> std::string {
            const std::string tag = std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
            const std::string a = dir / ("a-" + tag), b = dir / ("b-" + tag);
            const Bytes data = vemo_testing::RandomBytes(rng, rng() % 5000);
            const int32_t n = static_cast<int32_t>(data.size());
            if (Write_binfile(a.c_str(), data.data(), n) != 0) return "Write_binfile";
            Bytes back(data.size() + 10, 0);
            int32_t room = static_cast<int32_t>(back.size());
            if (Read_binfile(a.c_str(), back.data(), &room) != 0 || room != n ||
                !std::equal(data.begin(), data.end(), back.begin()))
              return "Read_binfile";
            char* whole = Read_file_bytes(a.c_str());
            const bool same =
                whole != nullptr && (n == 0 || std::memcmp(whole, data.data(), data.size()) == 0) && whole[n] == '\0';
            std::free(whole);
            if (!same) return "Read_file_bytes";
            std::FILE* out = std::fopen(b.c_str(), "wb");
            if (out == nullptr) return "fopen";
            const int32_t saved = Save_file(out, 1, data.data(), n);
            std::fclose(out);
            if (saved != n) return "Save_file";
            std::FILE* in = std::fopen(b.c_str(), "rb");
            if (in == nullptr) return "fopen";
            std::fill(back.begin(), back.end(), 0);
            const int32_t got = Get_file(in, 1, back.data(), static_cast<int32_t>(back.size()));
            std::fclose(in);
            if (got != n || !std::equal(data.begin(), data.end(), back.begin())) return "Get_file";
            return "";
          }};
}

// Key containers: separate objects loading the same file on every thread,
// each checking what it got and using its key handles.
struct ContainerShared {
  vemo_testing::ScratchDir dir;
  std::string path = dir / "private.key";
  const vemo_testing::KeyPair& pair = vemo_testing::PairA();
  ContainerShared() {
    const Bytes file = vemo_testing::ContainerOf(pair);
    vemo_testing::WriteFile(path, std::string(file.begin(), file.end()));
  }
};

// Signs with the object's private handle and restores with its public one.
std::string UseHandles(CX509& c) {
  static const unsigned char kData[20] = {'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'};
  unsigned char sig[256], back[256];
  int32_t len = 0;
  if (Rsa_pri_encrypt(c.GetPriKey(), kData, sizeof kData, sig, &len) != 0 || len != 256)
    return "Rsa_pri_encrypt with the object's private key";
  if (Rsa_pub_decrypt(c.GetPubKey(), sig, back, &len) != 0 || len != sizeof kData ||
      std::memcmp(back, kData, sizeof kData) != 0)
    return "Rsa_pub_decrypt with the object's public key";
  return "";
}

Workload ContainerWork(const ContainerShared& shared) {
  return {"CX509", [&shared](std::mt19937_64&) -> std::string {
            CX509 c;
            if (c.InitX509Info(shared.path.c_str()) != 0) return "InitX509Info";
            if (c.GetPubKeyStr() != shared.pair.public_pem || c.GetPriKeyStr() != shared.pair.private_pem)
              return "key texts";
            const Bytes block =
                vemo_testing::InfoBlock(static_cast<int32_t>(shared.pair.public_pem.size()),
                                        static_cast<int32_t>(shared.pair.private_pem.size()), shared.pair.seed);
            if (std::memcmp(&c.GetX509Info(), block.data(), block.size()) != 0) return "information block";
            return UseHandles(c);
          }};
}

TEST(Concurrency, AllFamiliesAtOnce) {
  const Sm2Shared sm2;
  const RsaShared rsa;
  ASSERT_NE(vemo_testing::ReferenceCipher("DES-ECB"), nullptr) << "OpenSSL's legacy provider is missing";
  const vemo_testing::ScratchDir dir;
  const ContainerShared container;
  const std::vector<Workload> work = {Base64Work(), Sm3Work(),       Sm4Work(),     Sm2Work(sm2),
                                      RsaWork(rsa), SymmetricWork(), FileWork(dir), ContainerWork(container)};
  RunConcurrently(work, 12);
}

// The DES members fetch their ciphers on first use. Under ctest every test
// runs in a process of its own, so here the first DES calls of the process
// come from many threads at once.
TEST(Concurrency, FirstDesCallsRace) {
  const EVP_CIPHER* const des_ecb = vemo_testing::ReferenceCipher("DES-ECB");
  const EVP_CIPHER* const des_cbc = vemo_testing::ReferenceCipher("DES-CBC");
  ASSERT_NE(des_ecb, nullptr) << "OpenSSL's legacy provider is missing";
  static const unsigned char kZero[8] = {};
  const Bytes key(8, 0x13), data(40, 0x77);
  Bytes ecb, cbc;
  ASSERT_TRUE(vemo_testing::EvpCipher(des_ecb, true, key.data(), nullptr, data, ecb));
  ASSERT_TRUE(vemo_testing::EvpCipher(des_cbc, true, key.data(), kZero, data, cbc));
  std::atomic<int> wrong{0};
  StartGate gate(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      unsigned char out[64];
      int32_t len = 0;
      gate.ArriveAndWait();
      const bool use_cbc = t % 2 == 1;
      const int32_t r = use_cbc ? Des_encryptCBC(key.data(), data.data(), 40, out, &len)
                                : Des_encrypt(key.data(), data.data(), 40, out, &len);
      const Bytes& want = use_cbc ? cbc : ecb;
      if (r != 0 || Bytes(out, out + len) != want) ++wrong;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Copies of one loaded object share its key handles through OpenSSL's
// reference counts: each thread uses its copy, copies and assigns it again,
// and destroys it, while the original goes on another thread. Each key must
// be freed exactly once, after its last user (the sanitizer builds see a
// double free or a use after free).
TEST(Concurrency, ContainerCopiesDestroyedOnManyThreads) {
  const ContainerShared shared;
  auto original = std::make_unique<CX509>();
  ASSERT_EQ(original->InitX509Info(shared.path.c_str()), 0);
  std::vector<std::unique_ptr<CX509>> copies;
  for (int t = 0; t < kThreads; ++t) copies.push_back(std::make_unique<CX509>(*original));
  std::atomic<int> wrong{0};
  std::string first;
  std::mutex first_mutex;
  StartGate gate(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<CX509> mine = std::move(copies[static_cast<size_t>(t)]);
      gate.ArriveAndWait();
      for (int i = 0; i < 5; ++i) {
        CX509 again(*mine);
        CX509 assigned;
        assigned = again;
        std::string why = UseHandles(assigned);
        if (why.empty() && assigned.GetPubKey() != mine->GetPubKey()) why = "a copy holds other handles";
        if (!why.empty() && wrong.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> lock(first_mutex);
          first = why;
        }
      }
      mine.reset();
    });
  }
  gate.ArriveAndWait();
  original.reset();
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0) << first;
}

}  // namespace
