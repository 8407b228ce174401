// VEMO_SM2_UNROLL before a loop over limbs: such loops are short and fixed
// in length, and unrolled their products and carries interleave (the
// multiplication is the inner loop of everything else).
#ifndef VEMO_SM2_CURVE_UNROLL_H
#define VEMO_SM2_CURVE_UNROLL_H

#if defined(__clang__)
#  define VEMO_SM2_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#  define VEMO_SM2_UNROLL _Pragma("GCC unroll 16")
#else
#  define VEMO_SM2_UNROLL
#endif

#endif  // VEMO_SM2_CURVE_UNROLL_H
