// One SM4 block at a time through GFNI in the folded form of sm4/folded.h:
// four GF2P8AFFINEINVQB and three byte shuffles make the S-box and L of a
// round, so that one round's latency is a shuffle, one GFNI step and two
// three-way XORs. Included by a GFNI path's file inside its own namespace
// after it defines VEMO_SM4_TARGET, VEMO_SM4_INLINE (with always_inline)
// and VEMO_SM4_TERNARY (1 where its target has AVX-512VL's ternary logic,
// which makes a three-way XOR one step; 0 otherwise).
//
// Every register holds its word in each 32-bit lane (the data-only code) or
// the data word in lanes 0 and 1 and the key word in lanes 2 and 3 (the
// encryption with its key schedule, whose two halves take different
// matrices). Each round also computes the next round's S-box input
// directly from the same products, so that the state word it writes is off
// the critical path. Nothing here branches on or indexes by key or data.
//
// No include guard: each path's file includes it once, in its own namespace.

#if VEMO_SM4_TERNARY
VEMO_SM4_INLINE __m128i Xor3One(__m128i a, __m128i b, __m128i c) { return _mm_ternarylogic_epi32(a, b, c, 0x96); }
#else
VEMO_SM4_INLINE __m128i Xor3One(__m128i a, __m128i b, __m128i c) { return _mm_xor_si128(_mm_xor_si128(a, b), c); }
#endif

VEMO_SM4_INLINE __m128i Bytes128(char b0, char b1, char b2, char b3) {
  return _mm_setr_epi8(b0, b1, b2, b3, b0 + 4, b1 + 4, b2 + 4, b3 + 4, b0 + 8, b1 + 8, b2 + 8, b3 + 8, b0 + 12, b1 + 12,
                       b2 + 12, b3 + 12);
}

// The four products of a round on the S-box input u: P_s = D_s inv(rotl(u, 8 s)).
struct Products {
  __m128i p0, p1, p2, p3;
};

// The four matrices D_s, one per quadword (the same in both, or the data's
// in the low quadword and the key's in the high one).
struct Matrices {
  __m128i m0, m1, m2, m3;
};

VEMO_SM4_INLINE __m128i QuadwordPair(uint64_t low, uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

VEMO_SM4_INLINE Matrices MatricesOf(const std::array<uint64_t, 4>& low, const std::array<uint64_t, 4>& high) {
  return {QuadwordPair(low[0], high[0]), QuadwordPair(low[1], high[1]), QuadwordPair(low[2], high[2]),
          QuadwordPair(low[3], high[3])};
}

VEMO_SM4_INLINE Products Multiply(__m128i u, const Matrices& m) {
  Products p;
  p.p0 = _mm_gf2p8affineinv_epi64_epi8(u, m.m0, 0);
  p.p1 = _mm_gf2p8affineinv_epi64_epi8(_mm_shuffle_epi8(u, Bytes128(3, 0, 1, 2)), m.m1, 0);
  p.p2 = _mm_gf2p8affineinv_epi64_epi8(_mm_shuffle_epi8(u, Bytes128(2, 3, 0, 1)), m.m2, 0);
  p.p3 = _mm_gf2p8affineinv_epi64_epi8(_mm_shuffle_epi8(u, Bytes128(1, 2, 3, 0)), m.m3, 0);
  return p;
}

// t ^ P0 ^ P1 ^ P2 ^ P3, the products that come last XORed last.
VEMO_SM4_INLINE __m128i Sum(__m128i t, const Products& p) { return Xor3One(Xor3One(t, p.p0, p.p1), p.p2, p.p3); }

VEMO_SM4_INLINE __m128i Bcast32(uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
VEMO_SM4_INLINE __m128i LaneOf(__m128i v, int j) {
  switch (j) {
    case 0:
      return _mm_shuffle_epi32(v, 0x00);
    case 1:
      return _mm_shuffle_epi32(v, 0x55);
    case 2:
      return _mm_shuffle_epi32(v, 0xaa);
    default:
      return _mm_shuffle_epi32(v, 0xff);
  }
}

// 16 bytes as four big-endian words, one a lane.
VEMO_SM4_INLINE __m128i LoadWords(const unsigned char* p) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), Bytes128(3, 2, 1, 0));
}

// Words into the folded state: Pre on each byte.
VEMO_SM4_INLINE __m128i ToState(__m128i words) {
  return _mm_gf2p8affine_epi64_epi8(words, _mm_set1_epi64x(static_cast<long long>(folded::kToState)), 0);
}

VEMO_SM4_INLINE __m128i LoadState(const unsigned char* p) { return ToState(LoadWords(p)); }

// The output block from the last four state words z32..z35 (lane 0 of
// each), in the folded state, written X35, X34, X33, X32.
VEMO_SM4_INLINE __m128i OutputState(__m128i z32, __m128i z33, __m128i z34, __m128i z35) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(z35, z34), _mm_unpacklo_epi32(z33, z32));
}
VEMO_SM4_INLINE void StoreState(unsigned char* p, __m128i state) {
  const __m128i x = _mm_gf2p8affine_epi64_epi8(state, _mm_set1_epi64x(static_cast<long long>(folded::kFromState)), 0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(x, Bytes128(3, 2, 1, 0)));
}

// The key's words K(0..3) = MK ^ FK in the folded state, one a lane.
VEMO_SM4_INLINE __m128i KeyState(const unsigned char* key) {
  const __m128i fk = _mm_setr_epi32(static_cast<int>(kFk[0]), static_cast<int>(kFk[1]), static_cast<int>(kFk[2]),
                                    static_cast<int>(kFk[3]));
  return ToState(_mm_xor_si128(LoadWords(key), fk));
}

// The round-key terms Pre(rk) ^ c of a key schedule, in the order given.
VEMO_SM4_INLINE void RoundTerms(const uint32_t* rk, uint32_t* terms) {
  const __m128i c = Bcast32(folded::kPreConstWord);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(terms + 4 * j), _mm_xor_si128(ToState(k), c));
  }
}

// 32 data rounds from the state words z[0..3] (broadcast), round i under
// the term terms[i * step]; z[0..3] end as z32..z35. `u` is round 0's
// S-box input, which the caller has made, and `late` a term of z[0] left
// out of it, which goes in only after round 0's S-box (the CBC chain's
// last word, which comes last; zero elsewhere).
VEMO_SM4_INLINE void DataRounds(__m128i* z, __m128i u, const uint32_t* terms, int step, __m128i late) {
  const Matrices m = MatricesOf(folded::kRound, folded::kRound);
  const __m128i kappa = Bcast32(folded::kRoundKappa);
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) {
    const Products p = Multiply(u, m);
    const __m128i z0 = _mm_xor_si128(z[i & 3], kappa);
    if (i < 31) u = Sum(Xor3One(z0, z[(i + 2) & 3], z[(i + 3) & 3]) ^ Bcast32(terms[(i + 1) * step]), p);
    z[i & 3] = Sum(z0, p);
    if (i == 0) {
      u = _mm_xor_si128(u, late);
      z[0] = _mm_xor_si128(z[0], late);
    }
  }
}

VEMO_SM4_INLINE __m128i FirstInput(const __m128i* z, const uint32_t* terms) {
  return _mm_xor_si128(Xor3One(z[1], z[2], z[3]), Bcast32(terms[0]));
}

// The key schedule's words W(4)..W(35) in the folded state, from the key.
// The round-key terms are W ^ c (rk(i) = K(i + 4)).
VEMO_SM4_INLINE void KeyTerms(const unsigned char* key, uint32_t* terms) {
  const Matrices m = MatricesOf(folded::kKey, folded::kKey);
  const __m128i kappa = Bcast32(folded::kKeyKappa);
  const __m128i w4 = KeyState(key);
  __m128i w[4] = {LaneOf(w4, 0), LaneOf(w4, 1), LaneOf(w4, 2), LaneOf(w4, 3)};
  __m128i u = _mm_xor_si128(Xor3One(w[1], w[2], w[3]), Bcast32(folded::kCkTerm[0]));
  const __m128i c = Bcast32(folded::kPreConstWord);
#pragma GCC unroll 32
  for (int j = 0; j < 32; ++j) {
    const Products p = Multiply(u, m);
    const __m128i w0 = _mm_xor_si128(w[j & 3], kappa);
    if (j < 31) u = Sum(Xor3One(w0, w[(j + 2) & 3], w[(j + 3) & 3]) ^ Bcast32(folded::kCkTerm[j + 1]), p);
    w[j & 3] = Sum(w0, p);
    terms[j] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_xor_si128(w[j & 3], c)));
  }
}

// Encryption with its key schedule in one register: lanes 0-1 carry the
// data, lanes 2-3 the key two steps ahead, so that the round key a data
// round needs was made two rounds before. Register m holds (Z(m), W(m+2)).
VEMO_SM4_TARGET VEMO_SM4_REALIGN void EncryptBlockFolded(const unsigned char* key, const unsigned char* in,
                                                         unsigned char* out) {
  const Matrices mk = MatricesOf(folded::kKey, folded::kKey);
  const __m128i key_kappa = Bcast32(folded::kKeyKappa);
  const __m128i wv = KeyState(key);
  __m128i w[6] = {LaneOf(wv, 0), LaneOf(wv, 1), LaneOf(wv, 2), LaneOf(wv, 3)};
  // W(4) and W(5) first, the key lanes' two steps ahead.
  __m128i u = _mm_xor_si128(Xor3One(w[1], w[2], w[3]), Bcast32(folded::kCkTerm[0]));
  {
    const Products p = Multiply(u, mk);
    const __m128i w0 = _mm_xor_si128(w[0], key_kappa);
    u = Sum(Xor3One(w0, w[2], w[3]) ^ Bcast32(folded::kCkTerm[1]), p);
    w[4] = Sum(w0, p);
  }
  {
    const Products p = Multiply(u, mk);
    w[5] = Sum(_mm_xor_si128(w[1], key_kappa), p);
  }
  const __m128i zv = LoadState(in);
  __m128i r[4];
#pragma GCC unroll 4
  for (int m = 0; m < 4; ++m) r[m] = _mm_blend_epi32(LaneOf(zv, m), w[m + 2], 0x0c);
  // Round 0's input: Z1 ^ Z2 ^ Z3 ^ W4 ^ c in the data lanes, W3 ^ W4 ^ W5
  // ^ CK term 2 in the key lanes.
  u = _mm_blend_epi32(_mm_xor_si128(Xor3One(r[1], r[2], r[3]), _mm_xor_si128(w[4], Bcast32(folded::kPreConstWord))),
                      _mm_xor_si128(Xor3One(w[3], w[4], w[5]), Bcast32(folded::kCkTerm[2])), 0x0c);
  SecureWipe(w, sizeof w);

  const Matrices m = MatricesOf(folded::kRound, folded::kKey);
  const __m128i kappa = _mm_setr_epi32(static_cast<int>(folded::kRoundKappa), static_cast<int>(folded::kRoundKappa),
                                       static_cast<int>(folded::kKeyKappa), static_cast<int>(folded::kKeyKappa));
  // The key word of lane 2 moved to lanes 0 and 1, lanes 2 and 3 cleared.
  const __m128i key_to_data = _mm_setr_epi8(8, 9, 10, 11, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) {
    const Products p = Multiply(u, m);
    const __m128i z0 = _mm_xor_si128(r[i & 3], kappa);
    if (i < 31) {
      // Data lanes: Z(i+2) ^ Z(i+3) ^ Z(i+4) ^ W(i+5) ^ c, W(i+5) from the
      // register round i - 1 wrote; key lanes: W(i+4) ^ W(i+5) ^ W(i+6) ^
      // CK term i + 3 (none past the last key step).
      const uint32_t ck = i + 3 < 32 ? folded::kCkTerm[i + 3] : 0;
      const __m128i c = _mm_setr_epi32(static_cast<int>(folded::kPreConstWord), static_cast<int>(folded::kPreConstWord),
                                       static_cast<int>(ck), static_cast<int>(ck));
      const __m128i t = Xor3One(z0, r[(i + 2) & 3], r[(i + 3) & 3]);
      u = Sum(Xor3One(t, _mm_shuffle_epi8(r[(i + 3) & 3], key_to_data), c), p);
    }
    r[i & 3] = Sum(z0, p);
  }
  StoreState(out, OutputState(r[0], r[1], r[2], r[3]));
}

VEMO_SM4_TARGET VEMO_SM4_REALIGN void DecryptBlockFolded(const unsigned char* key, const unsigned char* in,
                                                         unsigned char* out) {
  uint32_t terms[32];
  KeyTerms(key, terms);
  const __m128i zv = LoadState(in);
  __m128i z[4] = {LaneOf(zv, 0), LaneOf(zv, 1), LaneOf(zv, 2), LaneOf(zv, 3)};
  DataRounds(z, FirstInput(z, terms + 31), terms + 31, -1, _mm_setzero_si128());
  StoreState(out, OutputState(z[0], z[1], z[2], z[3]));
  SecureWipe(terms, sizeof terms);
}

// 32 rounds of one block under a kept key schedule.
VEMO_SM4_TARGET __attribute__((noinline)) void CryptOneFolded(const uint32_t* rk, const unsigned char* in,
                                                              unsigned char* out) {
  uint32_t terms[32];
  RoundTerms(rk, terms);
  const __m128i zv = LoadState(in);
  __m128i z[4] = {LaneOf(zv, 0), LaneOf(zv, 1), LaneOf(zv, 2), LaneOf(zv, 3)};
  DataRounds(z, FirstInput(z, terms), terms, 1, _mm_setzero_si128());
  StoreState(out, OutputState(z[0], z[1], z[2], z[3]));
  SecureWipe(terms, sizeof terms);
}

// CBC encryption: the chain stays in the folded state, the next block's
// input being Pre(plaintext) ^ the last four state words, and round 0 of
// the next block does not wait for the last round of this one (its input
// leaves out the word that round makes). z[0..3] hold the previous output's
// words X32..X35 in the folded state (the IV's, at first). One block a
// call, straight-line code for the constant-time check's scan.
struct CbcChain {
  __m128i z[4];
};

VEMO_SM4_TARGET __attribute__((noinline)) void CbcBlockFolded(CbcChain* chain, const uint32_t* terms,
                                                              const unsigned char* in, unsigned char* out) {
  const __m128i pz = LoadState(in);
  const __m128i p0 = LaneOf(pz, 0), p1 = LaneOf(pz, 1), p2 = LaneOf(pz, 2), p3 = LaneOf(pz, 3);
  __m128i* z = chain->z;
  // The new block's words are the plaintext's XOR X35..X32.
  const __m128i u = Xor3One(Xor3One(p1, p2, p3), Xor3One(z[2], z[1], z[0]), Bcast32(terms[0]));
  __m128i n[4] = {p0, _mm_xor_si128(p1, z[2]), _mm_xor_si128(p2, z[1]), _mm_xor_si128(p3, z[0])};
  DataRounds(n, u, terms, 1, z[3]);
  StoreState(out, OutputState(n[0], n[1], n[2], n[3]));
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) z[j] = n[j];
}

VEMO_SM4_TARGET VEMO_SM4_REALIGN void CbcEncryptFolded(const uint32_t* rk, unsigned char* iv, const unsigned char* in,
                                                       unsigned char* out, size_t blocks) {
  uint32_t terms[32];
  RoundTerms(rk, terms);
  const __m128i ivz = LoadState(iv);
  CbcChain chain = {{LaneOf(ivz, 3), LaneOf(ivz, 2), LaneOf(ivz, 1), LaneOf(ivz, 0)}};
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 16) CbcBlockFolded(&chain, terms, in, out);
  StoreState(iv, OutputState(chain.z[0], chain.z[1], chain.z[2], chain.z[3]));
  SecureWipe(terms, sizeof terms);
  SecureWipe(&chain, sizeof chain);
}
