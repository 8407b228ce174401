// CX509: loading key containers, what an object holds after each kind of
// failure, and how copies share and release their RSA handles.
#define OPENSSL_SUPPRESS_DEPRECATED  // the handles CX509 hands out are RSA objects
#include "container_fixture.h"
#include "support/c_forms.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <climits>
#include <set>

using vemo_testing::Body;
using vemo_testing::Bytes;
using vemo_testing::ContainerOf;
using vemo_testing::InfoBlock;
using vemo_testing::PairA;
using vemo_testing::PairB;
using vemo_testing::PutLe32;
using vemo_testing::Seal;
using vemo_testing::SignedBy;

namespace {

const RSA* Rsa(void* handle) { return static_cast<const RSA*>(handle); }

// Whether a handle holds the key of a pair (same modulus and exponent).
bool SameKey(void* handle, const vemo_testing::KeyPair& pair) {
  const RSA* expected = EVP_PKEY_get0_RSA(pair.key.get());
  return handle != nullptr && BN_cmp(RSA_get0_n(Rsa(handle)), RSA_get0_n(expected)) == 0 &&
         BN_cmp(RSA_get0_e(Rsa(handle)), RSA_get0_e(expected)) == 0;
}

Bytes InfoBytes(CX509& c) {
  const auto* p = reinterpret_cast<const unsigned char*>(&c.GetX509Info());
  return Bytes(p, p + sizeof(ST_X509));
}

// Records when RSA objects are really freed (their last reference dropped),
// through an ex-data slot whose free callback OpenSSL runs at that moment.
class FreeWatch {
 public:
  FreeWatch() {
    index_ = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_RSA, 0, nullptr, nullptr, nullptr, &OnFree);
    EXPECT_GE(index_, 0);
  }
  // Marks a key; Freed() tells whether it has gone since. Ids are unique in
  // the process: the set of freed ids and the callbacks of earlier watches
  // outlive each watch.
  int Watch(void* handle) {
    static int last_id = 0;
    const int id = ++last_id;
    EXPECT_EQ(RSA_set_ex_data(static_cast<RSA*>(handle), index_, reinterpret_cast<void*>(static_cast<intptr_t>(id))),
              1);
    return id;
  }
  static bool Freed(int id) { return freed().count(id) != 0; }

 private:
  static std::set<intptr_t>& freed() {
    static std::set<intptr_t> ids;
    return ids;
  }
  static void OnFree(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    if (ptr != nullptr) freed().insert(reinterpret_cast<intptr_t>(ptr));
  }
  int index_ = -1;
};

// A PEM text of a container handle, read as a C caller reads it.
std::string HandleText(const vemo_container* h, int32_t (*get)(const vemo_container*, char*, size_t, size_t*)) {
  std::string out;
  EXPECT_EQ(
      vemo_testing::c_form::QueryThenCall(
          [&](unsigned char* b, size_t room, size_t* len) { return get(h, reinterpret_cast<char*>(b), room, len); },
          out, true),
      0);
  return out;
}

bool SameRsa(void* a, void* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return BN_cmp(RSA_get0_n(Rsa(a)), RSA_get0_n(Rsa(b))) == 0 && BN_cmp(RSA_get0_e(Rsa(a)), RSA_get0_e(Rsa(b))) == 0 &&
         (RSA_get0_d(Rsa(a)) == nullptr) == (RSA_get0_d(Rsa(b)) == nullptr);
}

// The C handle opened on the file that the object loaded last serves the
// same block, texts and keys.
void ExpectHandleServesAsObject(const char* path, CX509& c) {
  vemo_container* h = reinterpret_cast<vemo_container*>(&c);  // must be replaced
  ASSERT_EQ(vemo_container_open(path, &h), 0);
  ASSERT_NE(h, nullptr);
  ST_X509 info;
  std::memset(&info, 0xEE, sizeof info);
  EXPECT_EQ(vemo_container_info(h, &info), 0);
  EXPECT_EQ(std::memcmp(&info, &c.GetX509Info(), sizeof info), 0);
  EXPECT_EQ(HandleText(h, vemo_container_public_pem), c.GetPubKeyStr());
  EXPECT_EQ(HandleText(h, vemo_container_private_pem), c.GetPriKeyStr());
  EXPECT_TRUE(SameRsa(vemo_container_public_key(h), c.GetPubKey()));
  EXPECT_TRUE(SameRsa(vemo_container_private_key(h), c.GetPriKey()));
  vemo_container_close(h);
}

class Container : public vemo_testing::TempDirTest {};

TEST_F(Container, LoadServesBlockTextsAndHandles) {
  const auto& a = PairA();
  const Bytes body = Body(a.public_pem, a.private_pem);
  // Bytes after the signature are ignored; with none, the plaintext ends
  // exactly where the signature does.
  for (size_t trailing : {0u, 1u, 300u}) {
    SCOPED_TRACE(trailing);
    Bytes plain = SignedBy(body, a.key.get());
    plain.insert(plain.end(), trailing, 0x7e);
    CX509 c;
    const std::string path = Write("c", Seal(plain));
    ASSERT_EQ(c.InitX509Info(path.c_str()), 0);
    ExpectHandleServesAsObject(path.c_str(), c);
    EXPECT_EQ(c.GetPubKeyStr(), a.public_pem);
    EXPECT_EQ(c.GetPriKeyStr(), a.private_pem);
    EXPECT_EQ(InfoBytes(c), Bytes(body.begin(), body.begin() + 390));
    EXPECT_EQ(int32_t{c.GetX509Info().public_key_length}, static_cast<int32_t>(a.public_pem.size()));
    EXPECT_EQ(int32_t{c.GetX509Info().private_key_length}, static_cast<int32_t>(a.private_pem.size()));
    EXPECT_TRUE(SameKey(c.GetPubKey(), a));
    EXPECT_TRUE(SameKey(c.GetPriKey(), a));
    EXPECT_NE(c.GetPubKey(), c.GetPriKey());
    ASSERT_NE(c.GetPriKey(), nullptr);
    EXPECT_NE(RSA_get0_d(Rsa(c.GetPriKey())), nullptr);
    EXPECT_EQ(RSA_get0_d(Rsa(c.GetPubKey())), nullptr);
  }
}

TEST_F(Container, EmptyObject) {
  CX509 c;
  EXPECT_EQ(c.GetPubKey(), nullptr);
  EXPECT_EQ(c.GetPriKey(), nullptr);
  EXPECT_EQ(c.GetPubKeyStr(), "");
  EXPECT_EQ(c.GetPriKeyStr(), "");
  EXPECT_EQ(InfoBytes(c), Bytes(390, 0));
  c.ReleaseX509();
  EXPECT_EQ(InfoBytes(c), Bytes(390, 0));
}

TEST_F(Container, NullPathOpensPrivateKeyInTheCurrentDirectory) {
  struct Cwd {
    std::filesystem::path before = std::filesystem::current_path();
    ~Cwd() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(dir_.path());
  CX509 c;
  EXPECT_EQ(c.InitX509Info(nullptr), -1);
  vemo_container* h = nullptr;
  EXPECT_EQ(vemo_container_open(nullptr, &h), -1);
  EXPECT_EQ(h, nullptr);
  Write("private.key", ContainerOf(PairA()));
  EXPECT_EQ(c.InitX509Info(nullptr), 0);
  EXPECT_EQ(c.GetPubKeyStr(), PairA().public_pem);
  ExpectHandleServesAsObject(nullptr, c);
}

struct Snapshot {
  explicit Snapshot(CX509& c)
      : public_pem(c.GetPubKeyStr()),
        private_pem(c.GetPriKeyStr()),
        public_key(c.GetPubKey()),
        private_key(c.GetPriKey()),
        info(InfoBytes(c)) {}
  std::string public_pem, private_pem;
  void *public_key, *private_key;
  Bytes info;
};

void ExpectUnchanged(CX509& c, const Snapshot& s) {
  EXPECT_EQ(c.GetPubKeyStr(), s.public_pem);
  EXPECT_EQ(c.GetPriKeyStr(), s.private_pem);
  EXPECT_EQ(c.GetPubKey(), s.public_key);
  EXPECT_EQ(c.GetPriKey(), s.private_key);
  EXPECT_EQ(InfoBytes(c), s.info);
}

// Everything that fails before the object takes anything from the file.
TEST_F(Container, EarlyFailuresLeaveTheObjectUnchanged) {
  const auto& a = PairA();
  const Bytes good_plain = SignedBy(Body(a.public_pem, a.private_pem), a.key.get());
  auto with_lengths = [&](int32_t public_length, int32_t private_length) {
    Bytes body = Body(a.public_pem, a.private_pem);
    PutLe32(body, 126, public_length);
    PutLe32(body, 130, private_length);
    return Seal(SignedBy(body, a.key.get()));
  };
  unsigned char other_key[8];
  std::memcpy(other_key, vemo::kContainerKey, 8);
  // DES ignores each byte's lowest bit, so neighbouring digits such as 0 and
  // 1 give the same key; a step of two always gives another.
  other_key[0] = static_cast<unsigned char>('0' + (other_key[0] - '0' + 2) % 10);

  Bytes not_multiple = Seal(good_plain);
  not_multiple.insert(not_multiple.end(), {1, 2, 3});
  Bytes cut_signature = good_plain;
  cut_signature.pop_back();
  const Bytes block_only = InfoBlock(0, 0);
  const int32_t public_size = static_cast<int32_t>(a.public_pem.size());
  const int32_t private_size = static_cast<int32_t>(a.private_pem.size());

  const std::pair<const char*, Bytes> files[] = {
      {"empty file", {}},
      {"size not a multiple of 8", not_multiple},
      {"another container key", Seal(good_plain, other_key)},
      {"plaintext of exactly 390 bytes", Seal(block_only)},
      {"plaintext of 389 bytes", Seal(Bytes(block_only.begin(), block_only.end() - 1))},
      {"signature one byte short", Seal(cut_signature)},
      {"negative public length", with_lengths(-1, private_size)},
      {"negative private length", with_lengths(public_size, -1)},
      {"public length one too many", with_lengths(public_size + 1, private_size)},
      {"private length past the end", with_lengths(public_size, INT32_MAX)},
      // Sums that wrap in 32 bits, to a negative or a small value.
      {"lengths summing past 2^31", with_lengths(0x40000000, 0x40000000)},
      {"lengths wrapping to a small sum", with_lengths(INT32_MAX - 390 - 100, 0)},
      {"both lengths at the maximum", with_lengths(INT32_MAX, INT32_MAX)},
  };

  CX509 c;
  ASSERT_EQ(c.InitX509Info(Write("b", ContainerOf(PairB())).c_str()), 0);
  const Snapshot before(c);
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.InitX509Info(Write("bad", content).c_str()), -1);
    ExpectUnchanged(c, before);
  }
  for (const std::string& path : {Path("missing"), dir_.path().string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(c.InitX509Info(path.c_str()), -1);
    ExpectUnchanged(c, before);
  }

  // A path of 260 characters is refused, not cut to the 259-character name
  // of another, loadable container.
  const std::string prefix = Path("");
  const std::string long259 = prefix + std::string(259 - prefix.size(), 'k');
  ASSERT_EQ(long259.size(), 259u);
  Write(long259.substr(prefix.size()), ContainerOf(a));
  const std::string long260 = long259 + "k";
  Write(long260.substr(prefix.size()), ContainerOf(a));
  EXPECT_EQ(c.InitX509Info(long260.c_str()), -1);
  ExpectUnchanged(c, before);
  EXPECT_EQ(c.InitX509Info(long259.c_str()), 0);
  EXPECT_EQ(c.GetPubKeyStr(), a.public_pem);
}

// A public text that does not load: the object has the file's block and
// public text, no public handle, and keeps its private side.
TEST_F(Container, PublicKeyThatDoesNotLoad) {
  const auto& a = PairA();
  const std::string junk = "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n";
  const Bytes body = Body(junk, a.private_pem);
  CX509 c;
  ASSERT_EQ(c.InitX509Info(Write("b", ContainerOf(PairB())).c_str()), 0);
  const Snapshot before(c);
  EXPECT_EQ(c.InitX509Info(Write("bad", Seal(SignedBy(body, a.key.get()))).c_str()), -1);
  EXPECT_EQ(InfoBytes(c), Bytes(body.begin(), body.begin() + 390));
  EXPECT_EQ(c.GetPubKeyStr(), junk);
  EXPECT_EQ(c.GetPubKey(), nullptr);
  EXPECT_EQ(c.GetPriKeyStr(), before.private_pem);
  EXPECT_EQ(c.GetPriKey(), before.private_key);
  EXPECT_TRUE(SameKey(c.GetPriKey(), PairB()));
}

// A signature that does not check out: the object has the file's block,
// public text and public handle, and keeps its private side.
TEST_F(Container, SignatureThatDoesNotCheckOut) {
  const auto& a = PairA();
  const Bytes body = Body(a.public_pem, a.private_pem);
  const Bytes good = SignedBy(body, a.key.get());
  // One character in the middle of the public key's Base64 body: the text
  // still loads, as a different key.
  const size_t in_public = 390 + a.public_pem.size() / 2;
  ASSERT_NE(a.public_pem[in_public - 390], '\n');
  auto flipped = [&](size_t at, unsigned char to) {
    Bytes p = good;
    p[at] = to;
    return p;
  };
  const struct {
    const char* name;
    Bytes plain;
    bool public_key_is_a;
  } cases[] = {
      {"block byte", flipped(3, good[3] ^ 0x01), true},
      {"last block byte", flipped(389, good[389] ^ 0x80), true},
      {"public text byte", flipped(in_public, good[in_public] == 'A' ? 'B' : 'A'), false},
      {"private text byte", flipped(390 + a.public_pem.size() + 100, good[390 + a.public_pem.size() + 100] ^ 0x01),
       true},
      {"signature byte", flipped(good.size() - 1, good.back() ^ 0x01), true},
      {"signed by another pair", SignedBy(body, PairB().key.get()), true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    CX509 c;
    ASSERT_EQ(c.InitX509Info(Write("b", ContainerOf(PairB())).c_str()), 0);
    const Snapshot before(c);
    EXPECT_EQ(c.InitX509Info(Write("bad", Seal(t.plain)).c_str()), -1);
    EXPECT_EQ(InfoBytes(c), Bytes(t.plain.begin(), t.plain.begin() + 390));
    EXPECT_EQ(c.GetPubKeyStr(), std::string(t.plain.begin() + 390, t.plain.begin() + 390 + a.public_pem.size()));
    ASSERT_NE(c.GetPubKey(), nullptr);
    EXPECT_EQ(SameKey(c.GetPubKey(), a), t.public_key_is_a);
    EXPECT_EQ(c.GetPriKeyStr(), before.private_pem);
    EXPECT_EQ(c.GetPriKey(), before.private_key);
    EXPECT_TRUE(SameKey(c.GetPriKey(), PairB()));
  }
}

// A container need not carry a usable private key; the text is kept as it
// stands, and parsing stops at its first zero byte.
TEST_F(Container, PrivateTextThatIsEmptyOrNoKey) {
  const auto& a = PairA();
  const std::string with_zero = a.private_pem + std::string("\0trailing junk", 14);
  const struct {
    const char* name;
    std::string private_text;
    bool loads;
  } cases[] = {
      {"Lpri 0", "", false},
      {"not a key", "no key in here\n", false},
      {"key, zero byte, junk", with_zero, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    CX509 c;
    ASSERT_EQ(c.InitX509Info(Write("b", ContainerOf(PairB())).c_str()), 0);
    const Bytes body = Body(a.public_pem, t.private_text);
    const std::string path = Write("a", Seal(SignedBy(body, a.key.get())));
    ASSERT_EQ(c.InitX509Info(path.c_str()), 0);
    ExpectHandleServesAsObject(path.c_str(), c);
    EXPECT_EQ(c.GetPriKeyStr(), t.private_text);
    EXPECT_EQ(c.GetPriKey() != nullptr, t.loads);
    if (t.loads) {
      EXPECT_TRUE(SameKey(c.GetPriKey(), a));
    }
    EXPECT_TRUE(SameKey(c.GetPubKey(), a));
    EXPECT_EQ(InfoBytes(c), Bytes(body.begin(), body.begin() + 390));
  }
}

TEST_F(Container, ReleaseDropsHandlesAndBlockButKeepsTexts) {
  FreeWatch watch;
  CX509 c;
  ASSERT_EQ(c.InitX509Info(Write("a", ContainerOf(PairA())).c_str()), 0);
  const int pub = watch.Watch(c.GetPubKey()), pri = watch.Watch(c.GetPriKey());
  c.ReleaseX509();
  EXPECT_TRUE(FreeWatch::Freed(pub));
  EXPECT_TRUE(FreeWatch::Freed(pri));
  EXPECT_EQ(c.GetPubKey(), nullptr);
  EXPECT_EQ(c.GetPriKey(), nullptr);
  EXPECT_EQ(InfoBytes(c), Bytes(390, 0));
  EXPECT_EQ(c.GetPubKeyStr(), PairA().public_pem);
  EXPECT_EQ(c.GetPriKeyStr(), PairA().private_pem);
  c.ReleaseX509();
  EXPECT_EQ(c.GetPubKeyStr(), PairA().public_pem);
}

// Copies share handles through the RSA reference count; each object drops
// only its own references, so a key goes when its last holder does.
TEST_F(Container, CopiesShareHandlesAndReleaseOnlyTheirOwn) {
  FreeWatch watch;
  auto source = std::make_unique<CX509>();
  ASSERT_EQ(source->InitX509Info(Write("a", ContainerOf(PairA())).c_str()), 0);
  void* const a_pub = source->GetPubKey();
  void* const a_pri = source->GetPriKey();
  const int a_pub_id = watch.Watch(a_pub), a_pri_id = watch.Watch(a_pri);

  CX509 copy(*source);
  EXPECT_EQ(copy.GetPubKey(), a_pub);
  EXPECT_EQ(copy.GetPriKey(), a_pri);
  EXPECT_EQ(copy.GetPubKeyStr(), PairA().public_pem);
  EXPECT_EQ(copy.GetPriKeyStr(), PairA().private_pem);
  EXPECT_EQ(InfoBytes(copy), InfoBytes(*source));

  {
    CX509 assigned;
    ASSERT_EQ(assigned.InitX509Info(Write("b", ContainerOf(PairB())).c_str()), 0);
    const int b_pub_id = watch.Watch(assigned.GetPubKey()), b_pri_id = watch.Watch(assigned.GetPriKey());
    assigned = *source;
    EXPECT_TRUE(FreeWatch::Freed(b_pub_id));
    EXPECT_TRUE(FreeWatch::Freed(b_pri_id));
    EXPECT_EQ(assigned.GetPubKey(), a_pub);
    EXPECT_EQ(assigned.GetPriKey(), a_pri);
    EXPECT_EQ(assigned.GetPriKeyStr(), PairA().private_pem);
    EXPECT_EQ(InfoBytes(assigned), InfoBytes(*source));

    CX509& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.GetPubKey(), a_pub);
    EXPECT_EQ(assigned.GetPriKeyStr(), PairA().private_pem);

    source.reset();
    EXPECT_FALSE(FreeWatch::Freed(a_pub_id));
    EXPECT_FALSE(FreeWatch::Freed(a_pri_id));
    EXPECT_EQ(RSA_check_key(Rsa(copy.GetPriKey())), 1);
    copy.ReleaseX509();
    EXPECT_FALSE(FreeWatch::Freed(a_pri_id));
    EXPECT_EQ(RSA_check_key(Rsa(assigned.GetPriKey())), 1);
  }
  EXPECT_TRUE(FreeWatch::Freed(a_pub_id));
  EXPECT_TRUE(FreeWatch::Freed(a_pri_id));

  // An empty object copies as empty.
  CX509 empty;
  CX509 empty_copy(empty);
  EXPECT_EQ(empty_copy.GetPubKey(), nullptr);
  EXPECT_EQ(empty_copy.GetPriKey(), nullptr);
}

TEST_F(Container, SecondLoadReplacesTheFirst) {
  FreeWatch watch;
  CX509 c;
  ASSERT_EQ(c.InitX509Info(Write("a", ContainerOf(PairA())).c_str()), 0);
  const int pub = watch.Watch(c.GetPubKey()), pri = watch.Watch(c.GetPriKey());
  const Bytes b_body = Body(PairB().public_pem, PairB().private_pem, PairB().seed);
  ASSERT_EQ(c.InitX509Info(Write("b", ContainerOf(PairB())).c_str()), 0);
  EXPECT_TRUE(FreeWatch::Freed(pub));
  EXPECT_TRUE(FreeWatch::Freed(pri));
  EXPECT_EQ(c.GetPubKeyStr(), PairB().public_pem);
  EXPECT_EQ(c.GetPriKeyStr(), PairB().private_pem);
  EXPECT_TRUE(SameKey(c.GetPubKey(), PairB()));
  EXPECT_TRUE(SameKey(c.GetPriKey(), PairB()));
  EXPECT_EQ(InfoBytes(c), Bytes(b_body.begin(), b_body.begin() + 390));
}

}  // namespace
