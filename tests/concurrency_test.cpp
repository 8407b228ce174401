// Every family at once from many threads. Each round checks its results
// against OpenSSL or against values computed before the threads started, so a
// race shows as a wrong result as well as under ThreadSanitizer, which runs
// these tests in a build of its own.
#include <vemo_encrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harden_util.h"
#include "test_util.h"

using vemo_harden::Bytes;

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

std::string Hex(const Bytes& b) { return vemo_test::ToHex(b); }

Workload Base64Work() {
  return {"Base64", [](std::mt19937_64& rng) -> std::string {
            const Bytes data = vemo_test::RandomBytes(rng, rng() % 300);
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

Workload Sm3Work() {
  return {"SM3", [](std::mt19937_64& rng) -> std::string {
            const Bytes data = vemo_test::RandomBytes(rng, 1 + rng() % 500);
            unsigned char digest[32];
            uint32_t len = 32;
            if (SM3(data.data(), static_cast<uint32_t>(data.size()), digest, &len) != 0 || len != 32)
              return "SM3 failed";
            if (Bytes(digest, digest + 32) != vemo_harden::EvpDigest(EVP_sm3(), data.data(), data.size()))
              return "SM3 of " + Hex(data);
            return "";
          }};
}

Workload Sm4Work() {
  return {"SM4", [](std::mt19937_64& rng) -> std::string {
            const Bytes key = vemo_test::RandomBytes(rng, 16), block = vemo_test::RandomBytes(rng, 16);
            unsigned char out[16], back[16];
            if (SM4_encrypt(key.data(), block.data(), out) != 0) return "SM4_encrypt result";
            Bytes ref;
            if (!vemo_harden::EvpCipher(EVP_sm4_ecb(), true, key.data(), nullptr, block, ref)) return "EVP SM4";
            ref.resize(16);  // the padding block is not ours
            if (Bytes(out, out + 16) != ref) return "SM4_encrypt of " + Hex(block) + " under " + Hex(key);
            if (SM4_decrypt(key.data(), out, back) != 0 || Bytes(back, back + 16) != block) return "SM4_decrypt";
            return "";
          }};
}

TEST(Concurrency, AllFamiliesAtOnce) {
  const std::vector<Workload> work = {Base64Work(), Sm3Work(), Sm4Work()};
  RunConcurrently(work, 40);
}

}  // namespace
