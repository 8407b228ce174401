// Montgomery multiplication and squaring mod p with MULX, ADCX and ADOX
// (BMI2 and ADX), for x86-64 processors that have them. Part of
// field_x64.h, which includes it inside its namespace, after the reduction
// and register macros that both instruction sets share; not included on its
// own.
#ifndef VEMO_SM2_CURVE_FIELD_ADX_H
#define VEMO_SM2_CURVE_FIELD_ADX_H

#ifndef VEMO_SM2_REDC_P_ASM
#  error "field_adx.h is part of field_x64.h"
#endif

// The same two operations with MULX and the two independent carry chains of
// ADCX (carry flag) and ADOX (overflow flag), for processors with BMI2 and
// ADX: mulx leaves the flags alone, so each row of products is added with no
// spill of a carry. Same reduction, same results.
VEMO_SM2_ASM_INLINE void MontMulPAdx(const uint64_t* a, const uint64_t* b, uint64_t* r) {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, x, lo, hi;
  const uint64_t* pa = a;
  const uint64_t* pb = b;
  __asm__(
      "movq 0(%[b]), %%rdx\n"
      "mulxq 0(%[a]), %[t0], %[t1]\n"
      "mulxq 8(%[a]), %%rax, %[t2]\n"
      "addq %%rax, %[t1]\n"
      "mulxq 16(%[a]), %%rax, %[t3]\n"
      "adcq %%rax, %[t2]\n"
      "mulxq 24(%[a]), %%rax, %[t4]\n"
      "adcq %%rax, %[t3]\n"
      "adcq $0, %[t4]\n"
      // row 1: t1 .. t5
      "movq 8(%[b]), %%rdx\n"
      "xorl %k[t5], %k[t5]\n"
      "mulxq 0(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t1]\n"
      "adoxq %[x], %[t2]\n"
      "mulxq 8(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t2]\n"
      "adoxq %[x], %[t3]\n"
      "mulxq 16(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t3]\n"
      "adoxq %[x], %[t4]\n"
      "mulxq 24(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t4]\n"
      "adoxq %[x], %[t5]\n"
      "adcq $0, %[t5]\n"
      // row 2: t2 .. t6
      "movq 16(%[b]), %%rdx\n"
      "xorl %k[t6], %k[t6]\n"
      "mulxq 0(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t2]\n"
      "adoxq %[x], %[t3]\n"
      "mulxq 8(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t3]\n"
      "adoxq %[x], %[t4]\n"
      "mulxq 16(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t4]\n"
      "adoxq %[x], %[t5]\n"
      "mulxq 24(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t5]\n"
      "adoxq %[x], %[t6]\n"
      "adcq $0, %[t6]\n"
      // row 3: t3 .. t7
      "movq 24(%[b]), %%rdx\n"
      "xorl %k[t7], %k[t7]\n"
      "mulxq 0(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t3]\n"
      "adoxq %[x], %[t4]\n"
      "mulxq 8(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t4]\n"
      "adoxq %[x], %[t5]\n"
      "mulxq 16(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t5]\n"
      "adoxq %[x], %[t6]\n"
      "mulxq 24(%[a]), %%rax, %[x]\n"
      "adcxq %%rax, %[t6]\n"
      "adoxq %[x], %[t7]\n"
      "adcq $0, %[t7]\n" VEMO_SM2_REDC_P_ASM VEMO_SM2_FINAL_SUB_P_ASM
      : VEMO_SM2_MONT_OUTPUTS(pb)
      : VEMO_SM2_READS_2(a, b)
      : VEMO_SM2_READS_CLOBBER);
  VEMO_SM2_MONT_RESULT(r);
}

VEMO_SM2_ASM_INLINE void MontSqrPAdx(const uint64_t* a, uint64_t* r) {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, x, lo, hi, scratch = 0;
  const uint64_t* pa = a;
  __asm__(
      // cross products a_i a_j (i < j)
      "movq 0(%[a]), %%rdx\n"
      "mulxq 8(%[a]), %[t1], %[t2]\n"
      "mulxq 16(%[a]), %%rax, %[t3]\n"
      "addq %%rax, %[t2]\n"
      "mulxq 24(%[a]), %%rax, %[t4]\n"
      "adcq %%rax, %[t3]\n"
      "movq 8(%[a]), %%rdx\n"
      "mulxq 24(%[a]), %%rax, %[t5]\n"
      "adcq %%rax, %[t4]\n"
      "movq 16(%[a]), %%rdx\n"
      "mulxq 24(%[a]), %%rax, %[t6]\n"
      "adcq %%rax, %[t5]\n"
      "adcq $0, %[t6]\n"
      "movq 8(%[a]), %%rdx\n"
      "mulxq 16(%[a]), %%rax, %[x]\n"
      "addq %%rax, %[t3]\n"
      "adcq %[x], %[t4]\n"
      "adcq $0, %[t5]\n"
      "adcq $0, %[t6]\n"
      // doubled
      "movl $0, %k[t7]\n" VEMO_SM2_DOUBLE_CROSS_ASM
      // plus the squares (mov and mulx keep the carry flag)
      "movq 0(%[a]), %%rdx\n"
      "mulxq %%rdx, %[t0], %[x]\n"
      "addq %[x], %[t1]\n"
      "movq 8(%[a]), %%rdx\n"
      "mulxq %%rdx, %%rax, %%rdx\n"
      "adcq %%rax, %[t2]\n"
      "adcq %%rdx, %[t3]\n"
      "movq 16(%[a]), %%rdx\n"
      "mulxq %%rdx, %%rax, %%rdx\n"
      "adcq %%rax, %[t4]\n"
      "adcq %%rdx, %[t5]\n"
      "movq 24(%[a]), %%rdx\n"
      "mulxq %%rdx, %%rax, %%rdx\n"
      "adcq %%rax, %[t6]\n"
      "adcq %%rdx, %[t7]\n" VEMO_SM2_REDC_P_ASM VEMO_SM2_FINAL_SUB_P_ASM
      : VEMO_SM2_MONT_OUTPUTS(scratch)
      : VEMO_SM2_READS_1(a)
      : VEMO_SM2_READS_CLOBBER);
  (void)scratch;
  VEMO_SM2_MONT_RESULT(r);
}

#endif  // VEMO_SM2_CURVE_FIELD_ADX_H
