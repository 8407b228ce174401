// SM4's modes on one code path and one GHASH multiplication the input
// chooses, with the input's IV, additional data, text and the pieces it is
// passed in: CTR and CBC against the table model's own chaining, GCM
// streamed against the one-shot form and against the mode over the model's
// blocks (and against OpenSSL's SM4-GCM where the linked OpenSSL has it),
// and the one-shot open, which must give the text back and refuse any
// changed bit with nothing written.
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "frame/ossl_ptr.h"
#include "fuzz_util.h"
#include "sm4/modes.h"
#include "sm4/sm4.h"
#include "support/cpu_override.h"
#include "support/openssl_reference.h"
#include "support/sm4_model.h"

namespace {

namespace s4 = vemo::sm4;
namespace model = vemo_testing::sm4_model;
using vemo_fuzz::Bytes;

void ModelBlocks(const void* context, const unsigned char* in, unsigned char* out, size_t blocks) {
  const auto* rk = static_cast<const uint32_t*>(context);
  for (size_t b = 0; b < blocks; ++b) model::Rounds(rk, false, in + 16 * b, out + 16 * b);
}

void Increment(unsigned char* counter) {
  for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
  }
}

// Piece lengths that add up to n, taken from the input.
std::vector<size_t> Pieces(vemo_fuzz::Input& in, size_t n) {
  std::vector<size_t> pieces;
  while (n > 0) {
    const size_t m = std::min<size_t>(n, 1 + in.Byte() % 70);
    pieces.push_back(m);
    n -= m;
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const s4::Path paths[] = {s4::Path::kPortable, s4::Path::kAesNi, s4::Path::kAesNiAvx2, s4::Path::kGfniAvx2,
                            s4::Path::kGfniAvx512};
  const uint8_t choice = in.Byte();
  if (!vemo_testing::UseSm4Path(paths[choice % 5])) return 0;
  // The portable GHASH: PCLMULQDQ hidden as well (no SM4 path needs it).
  if ((choice & 0x80) != 0) vemo::cpu::OverrideForTesting(vemo::cpu::Feature::kPclmul, vemo::cpu::Override::kMasked);
  const Bytes key = in.Fixed(16);
  const size_t iv_len = 1 + in.Byte() % 40;
  const Bytes iv = in.Fixed(iv_len), aad = in.Take(in.Byte() % 90);
  const Bytes text = in.Take(in.Byte() * 8 + in.Byte() % 8);
  uint32_t rk_model[32];
  model::ExpandKey(key.data(), rk_model);

  // CTR: the IV's first 16 bytes (zero-filled) as the first counter block.
  unsigned char counter[16] = {}, block[16];
  std::copy(iv.begin(), iv.begin() + std::min<size_t>(16, iv.size()), counter);
  Bytes expected(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 16 == 0) {
      model::Rounds(rk_model, false, counter, block);
      Increment(counter);
    }
    expected[i] = static_cast<unsigned char>(text[i] ^ block[i % 16]);
  }
  {
    std::copy(iv.begin(), iv.begin() + std::min<size_t>(16, iv.size()), counter);
    std::fill(counter + std::min<size_t>(16, iv.size()), counter + 16, 0);
    s4::Ctr ctr(key.data(), counter);
    Bytes out = text;
    size_t done = 0;
    for (size_t m : Pieces(in, out.size())) {
      ctr.Update(out.data() + done, out.data() + done, m);
      done += m;
    }
    VEMO_FUZZ_CHECK(out == expected);
  }

  // CBC over the whole blocks of the text, in two calls.
  {
    const size_t blocks = text.size() / 16, first = blocks / 2;
    unsigned char chain[16] = {};
    std::copy(iv.begin(), iv.begin() + std::min<size_t>(16, iv.size()), chain);
    unsigned char model_chain[16];
    std::copy(chain, chain + 16, model_chain);
    Bytes model_out(16 * blocks);
    for (size_t b = 0; b < blocks; ++b) {
      unsigned char x[16];
      for (int i = 0; i < 16; ++i) x[i] = static_cast<unsigned char>(text[16 * b + i] ^ model_chain[i]);
      model::Rounds(rk_model, false, x, model_chain);
      std::copy(model_chain, model_chain + 16, model_out.begin() + 16 * b);
    }
    uint32_t rk[32];
    s4::ExpandKey(key.data(), rk);
    const unsigned char iv16[16] = {chain[0],  chain[1],  chain[2],  chain[3], chain[4],  chain[5],
                                    chain[6],  chain[7],  chain[8],  chain[9], chain[10], chain[11],
                                    chain[12], chain[13], chain[14], chain[15]};
    Bytes out(text.begin(), text.begin() + 16 * blocks);
    s4::CbcEncrypt(rk, chain, out.data(), out.data(), first);
    s4::CbcEncrypt(rk, chain, out.data() + 16 * first, out.data() + 16 * first, blocks - first);
    VEMO_FUZZ_CHECK(out == model_out);
    VEMO_FUZZ_CHECK(blocks == 0 || std::equal(chain, chain + 16, model_out.end() - 16));
    s4::ReverseRoundKeys(rk);
    std::copy(iv16, iv16 + 16, chain);
    s4::CbcDecrypt(rk, chain, out.data(), out.data(), blocks);
    VEMO_FUZZ_CHECK(std::equal(out.begin(), out.end(), text.begin()));
  }

  // GCM: the one-shot seal, the same streamed over the model's blocks, and
  // OpenSSL's where it has SM4-GCM.
  Bytes sealed(text.size()), tag(16);
  VEMO_FUZZ_CHECK(s4::GcmSeal(key.data(), iv.data(), iv.size(), aad.data(), aad.size(), text.data(), text.size(),
                              sealed.data(), tag.data()));
  {
    s4::Gcm gcm(ModelBlocks, rk_model, iv.data(), iv.size(), true);
    size_t done = 0;
    for (size_t m : Pieces(in, aad.size())) {
      VEMO_FUZZ_CHECK(gcm.Aad(aad.data() + done, m));
      done += m;
    }
    Bytes out(text.size());
    done = 0;
    for (size_t m : Pieces(in, text.size())) {
      VEMO_FUZZ_CHECK(gcm.Update(text.data() + done, out.data() + done, m));
      done += m;
    }
    Bytes streamed_tag(16);
    gcm.Tag(streamed_tag.data());
    VEMO_FUZZ_CHECK(out == sealed);
    VEMO_FUZZ_CHECK(streamed_tag == tag);
  }
  if (const EVP_CIPHER* ref = vemo_testing::ReferenceCipher("SM4-GCM")) {
    vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    VEMO_FUZZ_CHECK(EVP_EncryptInit_ex(ctx.get(), ref, nullptr, nullptr, nullptr) == 1);
    VEMO_FUZZ_CHECK(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1);
    VEMO_FUZZ_CHECK(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1);
    if (!aad.empty())
      VEMO_FUZZ_CHECK(EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1);
    Bytes out(text.size() + 16);
    if (!text.empty())
      VEMO_FUZZ_CHECK(EVP_EncryptUpdate(ctx.get(), out.data(), &len, text.data(), static_cast<int>(text.size())) == 1);
    VEMO_FUZZ_CHECK(EVP_EncryptFinal_ex(ctx.get(), out.data(), &len) == 1);
    unsigned char ref_tag[16];
    VEMO_FUZZ_CHECK(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, ref_tag) == 1);
    VEMO_FUZZ_CHECK(std::equal(sealed.begin(), sealed.end(), out.begin()));
    VEMO_FUZZ_CHECK(std::equal(tag.begin(), tag.end(), ref_tag));
  }

  // The one-shot open: the text back, then one changed bit (in the
  // ciphertext, the tag or the additional data) refused with nothing written.
  Bytes opened(text.size(), vemo_fuzz::kMarker);
  VEMO_FUZZ_CHECK(s4::GcmOpen(key.data(), iv.data(), iv.size(), aad.data(), aad.size(), sealed.data(), sealed.size(),
                              tag.data(), 16, opened.data()));
  VEMO_FUZZ_CHECK(opened == text);
  const uint32_t flip = in.U32();
  Bytes bad_sealed = sealed, bad_tag = tag, bad_aad = aad;
  const size_t span = 8 * (sealed.size() + 16 + aad.size());
  const size_t bit = flip % span;
  if (bit < 8 * sealed.size()) {
    bad_sealed[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
  } else if (bit < 8 * (sealed.size() + 16)) {
    bad_tag[bit / 8 - sealed.size()] ^= static_cast<unsigned char>(1u << (bit % 8));
  } else {
    bad_aad[bit / 8 - sealed.size() - 16] ^= static_cast<unsigned char>(1u << (bit % 8));
  }
  std::fill(opened.begin(), opened.end(), vemo_fuzz::kMarker);
  VEMO_FUZZ_CHECK(!s4::GcmOpen(key.data(), iv.data(), iv.size(), bad_aad.data(), bad_aad.size(), bad_sealed.data(),
                               bad_sealed.size(), bad_tag.data(), 16, opened.data()));
  VEMO_FUZZ_CHECK(vemo_fuzz::AllMarker(opened.data(), opened.size()));
  vemo::cpu::ResetForTesting();
  return 0;
}
