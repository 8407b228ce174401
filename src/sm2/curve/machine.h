// Which machine code this build of the SM2 arithmetic has, decided here
// once: VEMO_SM2_X64 where field_x64.h (and field_adx.h) compile, x86-64
// with a 128-bit integer and GNU-style inline assembly; VEMO_SM2_X86_32
// where field_x86_32.h compiles, any x86 with GNU-style intrinsics. Which of
// the compiled code runs is chosen from the processor's features
// (frame/cpu.h) in curve.cpp.
#ifndef VEMO_SM2_CURVE_MACHINE_H
#define VEMO_SM2_CURVE_MACHINE_H

#if defined(__x86_64__) && defined(__SIZEOF_INT128__) && (defined(__GNUC__) || defined(__clang__))
#  define VEMO_SM2_X64 1
#endif

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#  define VEMO_SM2_X86_32 1
#endif

#endif  // VEMO_SM2_CURVE_MACHINE_H
