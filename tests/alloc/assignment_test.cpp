// CX509's assignment when memory runs out part-way: the object assigned to
// keeps what it held. This program replaces the global allocation functions
// (which the library's std::string copies use) with ones that can be told to
// fail, so it runs on its own, apart from the other tests.
#define OPENSSL_SUPPRESS_DEPRECATED  // EVP_PKEY_assign takes over the RSA handle
#include <vemo_encrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "container_fixture.h"

namespace {

// Allocations still allowed before the next one fails; negative: no limit.
thread_local long g_allocations_left = -1;

}  // namespace

// GCC takes the malloc and free inside these replacements for a mismatched
// pair of its own built-in new and free.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (g_allocations_left == 0) {
    g_allocations_left = -1;
    throw std::bad_alloc();
  }
  if (g_allocations_left > 0) --g_allocations_left;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using vemo_testing::ContainerOf;
using vemo_testing::KeyPair;

class Assignment : public vemo_testing::TempDirTest {};

// Whether the library's own allocations reach the replacements above. With
// ELF shared libraries they do; a Windows DLL keeps the allocation functions
// it was linked with.
bool LibraryUsesOurAllocator() {
  const unsigned char data[30] = {};
  g_allocations_left = 0;
  bool threw = false;
  try {
    (void)Base64_encode(data, sizeof data);  // 40 characters: beyond any small-string buffer
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  g_allocations_left = -1;
  return threw;
}

// Each allocation of the assignment fails in turn, until one assignment
// gets through: before that, every failed one leaves the target as it was.
// The target holds no private text, so that copying the source's needs new
// memory however the copy is made.
TEST_F(Assignment, FailedCopyLeavesTheTargetAsItWas) {
  if (!LibraryUsesOurAllocator()) {
    GTEST_SKIP() << "the library does not allocate through this program's operator new on this platform";
  }
  const KeyPair& a = vemo_testing::PairA();
  const KeyPair& b = vemo_testing::PairB();
  CX509 target, source;
  const vemo_testing::Bytes public_only =
      vemo_testing::Seal(vemo_testing::SignedBy(vemo_testing::Body(a.public_pem, "", a.seed), a.key.get()));
  ASSERT_EQ(target.InitX509Info(Write("a", public_only).c_str()), 0);
  ASSERT_EQ(source.InitX509Info(Write("b", ContainerOf(b)).c_str()), 0);
  void* const pub = target.GetPubKey();
  ASSERT_NE(pub, nullptr);
  ASSERT_EQ(target.GetPriKey(), nullptr);
  const std::string pub_text = target.GetPubKeyStr();
  const ST_X509 info = target.GetX509Info();

  // Whether a public-key handle still restores what A's private key made.
  void* const pri_a = Rsa_get_pri_key(a.private_pem.c_str());
  ASSERT_NE(pri_a, nullptr);
  const unsigned char in[4] = {1, 2, 3, 4};
  unsigned char block[256];
  int32_t len = 0;
  ASSERT_EQ(Rsa_pri_encrypt(pri_a, in, 4, block, &len), 0);
  auto restores = [&](void* handle) {
    unsigned char back[256];
    int32_t back_len = 0;
    return Rsa_pub_decrypt(handle, block, back, &back_len) == 0 && back_len == 4 && std::memcmp(back, in, 4) == 0;
  };

  int failures = 0;
  for (long allowed = 0; allowed < 32; ++allowed) {
    bool threw = false;
    g_allocations_left = allowed;
    try {
      target = source;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    g_allocations_left = -1;
    if (!threw) break;
    ++failures;
    SCOPED_TRACE(allowed);
    EXPECT_EQ(target.GetPubKey(), pub);
    EXPECT_EQ(target.GetPriKey(), nullptr);
    EXPECT_EQ(target.GetPubKeyStr(), pub_text);
    EXPECT_EQ(target.GetPriKeyStr(), "");
    EXPECT_EQ(std::memcmp(&target.GetX509Info(), &info, sizeof info), 0);
    // Not released by the failed assignment: still A's working key.
    EXPECT_TRUE(restores(target.GetPubKey()));
  }
  EXPECT_GT(failures, 0) << "no allocation of the assignment could be made to fail";
  // The assignment that got through copied the source.
  EXPECT_EQ(target.GetPubKey(), source.GetPubKey());
  EXPECT_EQ(target.GetPriKeyStr(), source.GetPriKeyStr());

  vemo_testing::EvpPkeyPtr release(EVP_PKEY_new());
  ASSERT_TRUE(release);
  EXPECT_EQ(EVP_PKEY_assign(release.get(), EVP_PKEY_RSA, pri_a), 1);  // frees the handle with the EVP_PKEY
}

}  // namespace
