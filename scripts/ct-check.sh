#!/usr/bin/env bash
# Constant-time check of SM2, SM4 and AES: builds the library with its
# secrets marked for Valgrind's memcheck (VEMO_CT_CHECK=ON) and runs key
# generation, signing, encryption and decryption (on both limb widths of the
# SM2 arithmetic), SM4 on every path memcheck runs, and the AES members,
# under memcheck, which must report nothing. Then the negative controls, a
# planted branch on the private key and a planted table read indexed by a
# secret key byte, which memcheck must report: otherwise the marks do not
# reach memcheck and the clean run proves nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# valgrind ships both the tool and valgrind/memcheck.h.
vemo_install_missing "${VEMO_BUILD_PACKAGES[@]}" valgrind

echo "== constant-time check of SM2 under memcheck"
dir=${VEMO_CT_BUILD_DIR:-build-ct}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_CT_CHECK=ON \
  -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_BENCH=OFF -DVEMO_BUILD_FUZZ=OFF >/dev/null
cmake --build "$dir" -j "$VEMO_JOBS" --target vemo_ct_check
program=$dir/tests/ct/vemo_ct_check
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --leak-check=no -q)

echo "-- SM2, SM4 and AES with secrets marked: memcheck must report nothing"
"${memcheck[@]}" "$program"

# The 32-bit limbs of the SM2 arithmetic (the 32-bit Windows build's) are
# other code: the same clean run on them.
echo "-- the same with the SM2 arithmetic on 32-bit limbs"
cmake -S . -B "$dir-limb32" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_CT_CHECK=ON -DVEMO_SM2_LIMB32=ON \
  -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_BENCH=OFF -DVEMO_BUILD_FUZZ=OFF >/dev/null
cmake --build "$dir-limb32" -j "$VEMO_JOBS" --target vemo_ct_check
"${memcheck[@]}" "$dir-limb32/tests/ct/vemo_ct_check"

# memcheck's virtual processor has no AVX-512, so under it the key
# derivation runs the AVX2 lanes of SM3. The AVX-512 lanes are checked in
# their machine code instead: straight-line code, with no conditional jump
# and no memory operand indexed by a register. The same scan must find the
# planted branch, or it proves nothing.
echo "-- the AVX-512 lanes of SM3 and the GFNI paths of SM4, which memcheck cannot run: no branch or indexed access in their machine code"
straight_line_faults() {  # program, part of a function name: prints what is not straight-line
  objdump -d --no-show-raw-insn -C "$1" | awk -v f="$2" '
    /^[0-9a-f]+ <.*>:$/ { inside = index($0, f) > 0; if (inside) n++; next }
    inside && /^$/ { inside = 0 }
    inside && !/nop/ && ((/\tj[a-z]+ / && !/\tjmp /) || /\(%[a-z0-9]+,%[a-z0-9]+/ || /\(,%/) { print }
    END { if (n == 0) print "no function " f }'
}
# SM4's GFNI paths (memcheck has no GFNI) likewise: their groups of blocks,
# key schedule, single blocks and CBC chain blocks.
for function in avx512_256::CompressLanes avx512_512::CompressWideLanes gfni_avx2::CryptGroups \
  gfni_avx512::CryptGroups ExpandKeyGfni EncryptBlockFolded DecryptBlockFolded CryptOneFolded CbcBlockFolded; do
  faults=$(straight_line_faults "$program" "$function")
  if [ -n "$faults" ]; then
    echo "$faults"
    echo "ct-check: $function is not straight-line code" >&2
    exit 1
  fi
done
for planted in PlantedBranch PlantedLookup; do
  if [ -z "$(straight_line_faults "$program" $planted)" ]; then
    echo "ct-check: the machine-code scan did not find $planted" >&2
    exit 1
  fi
done

echo "-- negative control, a branch on the private key: memcheck must report it"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if "${memcheck[@]}" "$program" planted >"$log" 2>&1; then
  cat "$log"
  echo "ct-check: memcheck did not report the planted secret-dependent branch" >&2
  exit 1
fi
if ! grep -q 'Conditional jump or move depends on uninitialised value' "$log" || ! grep -q 'PlantedBranch' "$log"; then
  cat "$log"
  echo "ct-check: the planted run failed without the expected memcheck report" >&2
  exit 1
fi
grep -m1 -A3 'Conditional jump or move depends on uninitialised value' "$log"

echo "-- negative control, a table read indexed by a secret key byte: memcheck must report it"
if "${memcheck[@]}" "$program" planted-lookup >"$log" 2>&1; then
  cat "$log"
  echo "ct-check: memcheck did not report the planted secret-indexed table read" >&2
  exit 1
fi
if ! grep -q 'Use of uninitialised value of size' "$log" || ! grep -q 'PlantedLookup' "$log"; then
  cat "$log"
  echo "ct-check: the planted lookup run failed without the expected memcheck report" >&2
  exit 1
fi
grep -m1 -A3 'Use of uninitialised value of size' "$log"
echo "ct-check: clean run without reports; the planted branch and the planted table read were reported (by memcheck and by the machine-code scan)"
