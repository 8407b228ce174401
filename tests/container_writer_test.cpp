// The container writer: what it writes loads with CX509, and it refuses
// inputs that could only make a container that never loads.
#define OPENSSL_SUPPRESS_DEPRECATED  // the handles CX509 hands out are RSA objects
#include <container_writer.h>
#include <sys/stat.h>

#include <openssl/bn.h>

#include <sstream>

#include "container_fixture.h"

using vemo_testing::Bytes;
using vemo_testing::PairA;
using vemo_testing::PairB;
using vemo_tools::ContainerInput;
using vemo_tools::ShowContainer;
using vemo_tools::WriteContainer;

namespace {

// Copies the block out as raw bytes, so that one EXPECT_EQ compares every field at once. The
// comparisons below use vectors of 390 bytes, so they hold only while ST_X509 has exactly that
// size, with no padding added.
Bytes InfoBytes(CX509& c) {
  const auto* p = reinterpret_cast<const unsigned char*>(&c.GetX509Info());
  return Bytes(p, p + sizeof(ST_X509));
}

class Writer : public vemo_testing::TempDirTest {
 protected:
  // Starts each test from inputs that the writer accepts. The output path is only named, not
  // created, so a file found there later came from the writer. The info path keeps its default.
  ContainerInput PairAFiles() {
    ContainerInput in;
    in.private_key_path = Write("a.key", PairA().private_pem);
    in.public_key_path = Write("a.pub", PairA().public_pem);
    in.output_path = Path("out.key");
    return in;
  }
};

TEST_F(Writer, OutputLoadsWithTheLibrary) {
  ContainerInput in = PairAFiles();
  std::string error;
  ASSERT_TRUE(WriteContainer(in, error)) << error;
  CX509 c;
  ASSERT_EQ(c.InitX509Info(in.output_path.c_str()), 0);
  EXPECT_EQ(c.GetPubKeyStr(), PairA().public_pem);
  EXPECT_EQ(c.GetPriKeyStr(), PairA().private_pem);
  EXPECT_NE(c.GetPriKey(), nullptr);
  // Without an information block file, everything but the two lengths is zero. They sit at offsets
  // 126 and 130 in little-endian order: a length of 451, for example, is stored as c3 01 00 00.
  Bytes zeros(390, 0);
  vemo_testing::PutLe32(zeros, 126, static_cast<int32_t>(PairA().public_pem.size()));
  vemo_testing::PutLe32(zeros, 130, static_cast<int32_t>(PairA().private_pem.size()));
  EXPECT_EQ(InfoBytes(c), zeros);

  // A block of the application's is kept byte for byte, apart from the two
  // lengths, which the writer fills in.
  Bytes block = vemo_testing::InfoBlock(-5, 12345, 42);
  // The block goes in with lengths -5 and 12345. A negative length makes InitX509Info fail, so the
  // load below can only return 0 if the writer replaced them. The expected copy gets its real
  // lengths after this write, so the file still holds the wrong ones.
  in.info_path = Write("info", block);
  ASSERT_TRUE(WriteContainer(in, error)) << error;
  ASSERT_EQ(c.InitX509Info(in.output_path.c_str()), 0);
  vemo_testing::PutLe32(block, 126, static_cast<int32_t>(PairA().public_pem.size()));
  vemo_testing::PutLe32(block, 130, static_cast<int32_t>(PairA().private_pem.size()));
  EXPECT_EQ(InfoBytes(c), block);

  // The object still holds a private key from the load before, so the empty text and null handle
  // also show that a successful load replaces the private side.
  in.include_private_text = false;
  ASSERT_TRUE(WriteContainer(in, error)) << error;
  ASSERT_EQ(c.InitX509Info(in.output_path.c_str()), 0);
  EXPECT_EQ(c.GetPriKeyStr(), "");
  EXPECT_EQ(c.GetPriKey(), nullptr);
  // The braces copy the field into a temporary, because EXPECT_EQ takes its arguments by reference
  // and offset 130 is not aligned for a 32-bit integer.
  EXPECT_EQ(int32_t{c.GetX509Info().private_key_length}, 0);
}

TEST_F(Writer, NewContainerIsReadableByItsOwnerOnly) {
  if (!vemo_testing::kPosixFileModes) GTEST_SKIP() << vemo_testing::kNoPosixFileModes;
  ContainerInput in = PairAFiles();
  std::string error;
  ASSERT_TRUE(WriteContainer(in, error)) << error;
  struct stat st;
  ASSERT_EQ(stat(in.output_path.c_str(), &st), 0);
  // The mask drops the file type bits that stat also reports in st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The PKCS#1 files that Gen_rsa_keypair writes make a container too.
TEST_F(Writer, AcceptsGeneratedKeyFiles) {
  ContainerInput in;
  in.private_key_path = Path("gen.key");
  in.public_key_path = Path("gen.pub");
  in.output_path = Path("out.key");
  ASSERT_EQ(Gen_rsa_keypair(2048, in.private_key_path.c_str(), in.public_key_path.c_str()), 0);
  std::string error;
  ASSERT_TRUE(WriteContainer(in, error)) << error;
  CX509 c;
  ASSERT_EQ(c.InitX509Info(in.output_path.c_str()), 0);
  // These must be ASSERTs: RSA_get0_n below reads through both handles. The generated pair exists
  // only as files, so the two loaded halves are checked against each other by their modulus.
  ASSERT_NE(c.GetPubKey(), nullptr);
  ASSERT_NE(c.GetPriKey(), nullptr);
  EXPECT_EQ(BN_cmp(RSA_get0_n(static_cast<RSA*>(c.GetPubKey())), RSA_get0_n(static_cast<RSA*>(c.GetPriKey()))), 0);
}

// Each case spoils one aspect of a good set of inputs, so the expected message fragment shows
// which check refused it.
TEST_F(Writer, RefusesWhatCouldNotLoad) {
  const auto small = vemo_testing::MakePair(1024, 0);
  const struct {
    const char* name;
    // A plain function pointer holds only lambdas without captures, so the fixture, the inputs and
    // the small pair are passed as arguments.
    void (*change)(Writer&, ContainerInput&, const vemo_testing::KeyPair&);
    const char* message;
  } cases[] = {
      {"missing private key file",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) { in.private_key_path = w.Path("missing"); },
       "cannot read private key file"},
      {"private key file not PEM",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) {
         in.private_key_path = w.Write("junk", std::string("hello\n"));
       },
       "no unencrypted RSA private key"},
      {"public key given as the private key",
       [](Writer&, ContainerInput& in, const vemo_testing::KeyPair&) { in.private_key_path = in.public_key_path; },
       "no unencrypted RSA private key"},
      {"missing public key file",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) { in.public_key_path = w.Path("missing"); },
       "cannot read public key file"},
      {"public key file not PEM",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) {
         in.public_key_path = w.Write("junk", std::string("-----BEGIN PUBLIC KEY-----\nxx\n"));
       },
       "no RSA public key"},
      {"public key of another pair",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) {
         in.public_key_path = w.Write("b.pub", PairB().public_pem);
       },
       "is not the public half"},
      {"1024-bit pair",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair& s) {
         // Both files are replaced, so the halves match and only the key size is left to refuse.
         in.private_key_path = w.Write("s.key", s.private_pem);
         in.public_key_path = w.Write("s.pub", s.public_pem);
       },
       "2048-bit"},
      {"information block of 389 bytes",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) {
         in.info_path = w.Write("info", Bytes(389, 0));
       },
       "exactly 390 bytes"},
      {"information block of 391 bytes",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) {
         in.info_path = w.Write("info", Bytes(391, 0));
       },
       "exactly 390 bytes"},
      {"missing information block file",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) { in.info_path = w.Path("missing"); },
       "cannot read information block"},
      {"output in a missing folder",
       [](Writer& w, ContainerInput& in, const vemo_testing::KeyPair&) { in.output_path = w.Path("no/such/out.key"); },
       "cannot write"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ContainerInput in = PairAFiles();
    t.change(*this, in, small);
    std::string error;
    EXPECT_FALSE(WriteContainer(in, error));
    EXPECT_NE(error.find(t.message), std::string::npos) << error;
    // The cases share one directory and, but for the last, one output path, so a file left by one
    // refusal would also fail the cases after it.
    EXPECT_FALSE(std::filesystem::exists(in.output_path));
  }
}

TEST_F(Writer, ShowsWhatTheLibraryLoaded) {
  ContainerInput in = PairAFiles();
  std::string error;
  ASSERT_TRUE(WriteContainer(in, error)) << error;
  for (bool show_private : {false, true}) {
    std::ostringstream out;
    ASSERT_TRUE(ShowContainer(in.output_path.c_str(), show_private, out, error)) << error;
    const std::string shown = out.str();
    EXPECT_NE(shown.find(PairA().public_pem), std::string::npos);
    EXPECT_NE(shown.find("loads as an RSA private key"), std::string::npos);
    // The capitals and dashes match a PEM boundary line but not the lowercase "private key" in the
    // status text, which is shown either way.
    EXPECT_EQ(shown.find("PRIVATE KEY-----") != std::string::npos, show_private) << shown;
  }
  std::ostringstream out;
  // A readable file that is no container: the failure must come before anything is written to the
  // stream.
  EXPECT_FALSE(ShowContainer(in.public_key_path.c_str(), false, out, error));
  EXPECT_NE(error.find("cannot load"), std::string::npos);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
