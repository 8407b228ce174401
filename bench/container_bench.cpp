// Loading a key container with CX509 against OpenSSL doing the same job
// directly: read the file, DES-ECB decrypt, parse the public key, check the
// SHA-256 RSA signature, parse the private key.
#include <vemo_encrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/openssl_reference.h"
#include "support/scratch_dir.h"
#include "vemo/container_key.h"

namespace {

using vemo_testing::Bytes;

Bytes DesEcb(bool encrypt, const unsigned char* in, size_t n) {
  Bytes out;
  if (!vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("DES-ECB"), encrypt, vemo::kContainerKey, nullptr,
                               Bytes(in, in + n), out)) {
    return {};
  }
  return out;
}

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A 2048-bit container in a scratch directory, made once and removed at exit;
// the path is empty when making it failed.
struct TempContainer {
  vemo_testing::ScratchDir dir;
  std::string path;

  TempContainer() {
    const vemo_testing::EvpPkeyPtr key = vemo_testing::GenerateRsa(2048);
    const std::string pub = vemo_testing::PemOf(key.get(), false), pri = vemo_testing::PemOf(key.get(), true);
    Bytes plain(390, 0);
    PutLe32(plain.data() + 126, static_cast<uint32_t>(pub.size()));
    PutLe32(plain.data() + 130, static_cast<uint32_t>(pri.size()));
    plain.insert(plain.end(), pub.begin(), pub.end());
    plain.insert(plain.end(), pri.begin(), pri.end());
    const Bytes sig = vemo_testing::RsaSha256Sign(key.get(), plain);
    plain.insert(plain.end(), sig.begin(), sig.end());
    const Bytes sealed = DesEcb(true, plain.data(), plain.size());
    if (key && !sig.empty() && !sealed.empty()) path = dir.Write("container", sealed);
  }
};

const std::string& ContainerPath() {
  static const TempContainer file;
  return file.path;
}

void BM_ContainerLoad_Ours(benchmark::State& state) {
  const std::string& path = ContainerPath();
  for (auto _ : state) {
    CX509 c;
    if (c.InitX509Info(path.c_str()) != 0 || c.GetPriKey() == nullptr) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(c.GetPriKey());
  }
}
BENCHMARK(BM_ContainerLoad_Ours)->Unit(benchmark::kMicrosecond);

void BM_ContainerLoad_OpenSSL(benchmark::State& state) {
  const std::string& path = ContainerPath();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    const Bytes sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes plain = DesEcb(false, sealed.data(), sealed.size());
    uint32_t lpub = 0, lpri = 0;
    std::memcpy(&lpub, plain.data() + 126, 4);
    std::memcpy(&lpri, plain.data() + 130, 4);
    const size_t signed_length = 390 + size_t{lpub} + lpri;
    vemo::BioPtr pub_bio(BIO_new_mem_buf(plain.data() + 390, static_cast<int>(lpub)));
    vemo_testing::EvpPkeyPtr pub(PEM_read_bio_PUBKEY(pub_bio.get(), nullptr, nullptr, nullptr));
    const bool ok =
        pub && vemo_testing::RsaSha256Verify(pub.get(), plain.data() + signed_length, 256, plain.data(), signed_length);
    vemo::BioPtr pri_bio(BIO_new_mem_buf(plain.data() + 390 + lpub, static_cast<int>(lpri)));
    vemo_testing::EvpPkeyPtr pri(PEM_read_bio_PrivateKey(pri_bio.get(), nullptr, nullptr, nullptr));
    if (!ok || !pri) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(pri.get());
  }
}
BENCHMARK(BM_ContainerLoad_OpenSSL)->Unit(benchmark::kMicrosecond);

}  // namespace
