#!/usr/bin/env bash
# Builds the library and its tests against other OpenSSL releases and runs the
# whole CTest suite on each:
#
#   scripts/test-openssl.sh VARIANT...
#
#   1.1.1, 3.5, 3.0-nosm   an OpenSSL built by scripts/openssl.sh; the project
#                          is configured with OPENSSL_ROOT_DIR set to it
#   3.5-over-system        the build against the system's OpenSSL headers (the
#                          build folder of scripts/test.sh if there is one),
#                          run with the 3.5 libcrypto in its place: what a user
#                          who upgrades the system's OpenSSL gets
#
# Each build is lean (Release, no benchmarks, no sanitizers). Before the tests
# run, every binary of the build is checked to load the intended libcrypto.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
vemo_install_missing "${VEMO_BUILD_PACKAGES[@]}" "${VEMO_TEST_PACKAGES[@]}"

# The libcrypto that each ELF file of build folder $1 loads must lie in $2.
check_loaded_libcrypto() {
  local build=$1 libdir=$2 f bad=0 n=0 loaded
  while IFS= read -r f; do
    head -c4 "$f" | grep -q $'\x7fELF' || continue
    loaded=$(ldd "$f" 2>/dev/null | awk '$1 ~ /^libcrypto\.so/ {print $3}')
    [ -n "$loaded" ] || continue
    n=$((n + 1))
    case $(readlink -f "$loaded") in
      "$(readlink -f "$libdir")"/*) ;;
      *) echo "!! $f loads $loaded, not the libcrypto in $libdir"; bad=1 ;;
    esac
  done < <(find "$build" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*')
  [ "$n" -gt 0 ] || { echo "!! no binary in $build links libcrypto"; return 1; }
  [ "$bad" -eq 0 ] || return 1
  echo "all $n binaries load the libcrypto in $libdir"
}

# Called in a condition, where errexit does not hold: every step says || return.
run_variant() {
  local variant=$1 prefix build
  case $variant in
    3.5-over-system)
      prefix=$(bash scripts/openssl.sh 3.5 | tail -n1) || return 1
      build=build
      if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^OPENSSL_INCLUDE_DIR:PATH=/usr/include$' "$build/CMakeCache.txt"; then
        build=build-openssl-system
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_BENCH=OFF >/dev/null || return 1
      fi
      cmake --build "$build" -j "$VEMO_JOBS" || return 1
      export LD_LIBRARY_PATH=$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
      ;;
    *)
      prefix=$(bash scripts/openssl.sh "$variant" | tail -n1) || return 1
      build=build-openssl-$variant
      cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_BENCH=OFF -DVEMO_BUILD_FUZZ=OFF \
        -DVEMO_SANITIZE= -DOPENSSL_ROOT_DIR="$prefix" >/dev/null || return 1
      cmake --build "$build" -j "$VEMO_JOBS" || return 1
      ;;
  esac
  check_loaded_libcrypto "$build" "$prefix/lib" || return 1
  # The loop that fails each system call of the tool in turn runs once, in the
  # plain build.
  VEMO_FAULT_LOOPS=0 ctest --test-dir "$build" --output-on-failure -j "$VEMO_JOBS"
}

[ $# -gt 0 ] || { echo "usage: scripts/test-openssl.sh 1.1.1|3.5|3.0-nosm|3.5-over-system..." >&2; exit 2; }
status=0
for variant in "$@"; do
  echo "== OpenSSL $variant"
  start=$SECONDS
  if (run_variant "$variant"); then
    echo "== OpenSSL $variant: passed ($((SECONDS - start)) s)"
  else
    echo "== OpenSSL $variant: FAILED ($((SECONDS - start)) s)"
    status=1
  fi
done
exit $status
