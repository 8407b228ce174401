// CX509::InitX509Info on arbitrary files, and on arbitrary plaintexts sealed
// under the container key so that the parser past decryption is reached.
// The first input byte picks which. A load that succeeds must carry a
// signature that OpenSSL accepts; a failed load never touches the private
// key; copies of the object share its handles and release only their own.
#define OPENSSL_SUPPRESS_DEPRECATED  // RSA_get0_key on the handles

#include <vemo_encrypt.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <string>

#include "fuzz_util.h"
#include "support/openssl_reference.h"
#include "support/ossl_owners.h"
#include "support/scratch_dir.h"
#include "vemo/container_key.h"

namespace {

std::string g_path;

void WriteFile(const vemo_fuzz::Bytes& bytes) {
  std::FILE* f = std::fopen(g_path.c_str(), "wb");
  VEMO_FUZZ_CHECK(f != nullptr);
  if (!bytes.empty()) VEMO_FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  VEMO_FUZZ_CHECK(std::fclose(f) == 0);
}

int32_t Le32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Whether the block's two lengths, the texts and the signature fit the
// plaintext.
bool LengthsFit(const vemo_fuzz::Bytes& plain) {
  if (plain.size() <= 390) return false;
  const int32_t lpub = Le32(plain.data() + 126), lpri = Le32(plain.data() + 130);
  if (lpub < 0 || lpri < 0) return false;
  return 390 + int64_t{lpub} + int64_t{lpri} + 256 <= static_cast<int64_t>(plain.size());
}

// OpenSSL's verdict on the container's signature, from the plaintext alone.
bool SignatureChecksOut(const vemo_fuzz::Bytes& plain) {
  const int32_t lpub = Le32(plain.data() + 126), lpri = Le32(plain.data() + 130);
  const size_t signed_len = 390 + static_cast<size_t>(lpub) + static_cast<size_t>(lpri);
  const std::string pub(reinterpret_cast<const char*>(plain.data()) + 390, static_cast<size_t>(lpub));
  return vemo_testing::RsaSha256VerifyPem(pub, plain.data() + signed_len, 256, plain.data(), signed_len) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const vemo_testing::ScratchDir dir;  // removed at exit
  g_path = dir.Path("container");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_path.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  vemo_fuzz::Input in(data, size);
  const bool sealed = in.Byte() & 1;
  const vemo_fuzz::Bytes body = in.Take(16384);

  vemo_fuzz::Bytes plain;  // what decryption gives, when it succeeds
  if (sealed) {
    plain = body;
    vemo_fuzz::Bytes file(body.size() + 8);
    int32_t len = 0;
    static const unsigned char kOne = 0;
    VEMO_FUZZ_CHECK(Des_encrypt(vemo::kContainerKey, body.empty() ? &kOne : body.data(),
                                static_cast<int32_t>(body.size()), file.data(), &len) == 0);
    file.resize(static_cast<size_t>(len));
    WriteFile(file);
  } else {
    WriteFile(body);
  }

  CX509 obj;
  const int32_t r = obj.InitX509Info(g_path.c_str());
  VEMO_FUZZ_CHECK(r == 0 || r == -1);
  if (r == 0) {
    VEMO_FUZZ_CHECK(obj.GetPubKey() != nullptr);
    const ST_X509& info = obj.GetX509Info();
    int32_t lpub = 0;
    std::memcpy(&lpub, reinterpret_cast<const unsigned char*>(&info) + 126, 4);
    VEMO_FUZZ_CHECK(obj.GetPubKeyStr().size() == static_cast<size_t>(lpub));
    if (sealed) VEMO_FUZZ_CHECK(LengthsFit(plain) && SignatureChecksOut(plain));
  } else {
    // The private key is taken only from a container that checked out.
    VEMO_FUZZ_CHECK(obj.GetPriKey() == nullptr && obj.GetPriKeyStr().empty());
    // A plaintext whose lengths do not fit leaves the object as it was.
    if (sealed && !LengthsFit(plain)) {
      const auto* b = reinterpret_cast<const unsigned char*>(&obj.GetX509Info());
      for (size_t i = 0; i < sizeof(ST_X509); ++i) VEMO_FUZZ_CHECK(b[i] == 0);
      VEMO_FUZZ_CHECK(obj.GetPubKey() == nullptr && obj.GetPubKeyStr().empty());
    }
  }
  {
    CX509 copy(obj);
    VEMO_FUZZ_CHECK(copy.GetPubKey() == obj.GetPubKey() && copy.GetPriKey() == obj.GetPriKey());
    CX509 assigned;
    assigned = copy;
    VEMO_FUZZ_CHECK(assigned.GetPubKeyStr() == obj.GetPubKeyStr());
  }
  obj.ReleaseX509();
  VEMO_FUZZ_CHECK(obj.GetPubKey() == nullptr && obj.GetPriKey() == nullptr);
  return 0;
}
