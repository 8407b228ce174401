#!/usr/bin/env bash
# Installs what is missing, builds the library, and runs every test: once in a
# plain build (with the language bindings' tests against it) and once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the tests that start
# threads under ThreadSanitizer, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
vemo_install_missing "${VEMO_BUILD_PACKAGES[@]}" "${VEMO_TEST_PACKAGES[@]}"

echo "== layout of the C++ sources (clang-format)"
bash scripts/format.sh --check

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_WERROR=ON >/dev/null
cmake --build build -j "$VEMO_JOBS"
ctest --test-dir build --output-on-failure -j "$VEMO_JOBS"

# Once more with a container key of its own, as a deployment builds: the
# tests must not depend on the development default.
echo "== build and test with a non-default container key"
cmake -S . -B build-key -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_WERROR=ON -DVEMO_CONTAINER_KEY=739164 \
  -DVEMO_BUILD_BENCH=OFF >/dev/null
cmake --build build-key -j "$VEMO_JOBS"
VEMO_FAULT_LOOPS=0 ctest --test-dir build-key --output-on-failure -j "$VEMO_JOBS"

echo "== install, and build the example against the installed library"
bash scripts/check_install.sh build

echo "== the language bindings (Python, C#, Java, Node.js) against this build"
bash scripts/test-bindings.sh build

bash scripts/test-openssl.sh 1.1.1 3.5 3.0-nosm 3.5-over-system

bash scripts/ct-check.sh

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEMO_WERROR=ON -DVEMO_SANITIZE=address,undefined -DVEMO_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$VEMO_JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$VEMO_JOBS"

# Every test that starts threads is in the Concurrency suite or has
# Concurrent in its name, so that this one pattern selects them all.
echo "== tests that start threads, under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_WERROR=ON -DVEMO_SANITIZE=thread -DVEMO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$VEMO_JOBS" --target vemo_tests vemo_internal_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
  ctest --test-dir build-tsan --output-on-failure -j "$VEMO_JOBS" -R 'Concurren'

echo "== Windows: the DLL cross-built with mingw-w64 for 32 and 64 bits, every test under wine"
for arch in win32 win64; do VEMO_JOBS=$VEMO_JOBS bash scripts/test-windows.sh "$arch"; done

echo "== fuzzing, about 20 seconds a target"
VEMO_JOBS=$VEMO_JOBS bash scripts/fuzz.sh 20 2
