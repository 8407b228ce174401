#!/usr/bin/env bash
# The library as a Windows DLL: cross-builds vemo_encrypt.dll, vemo.exe and
# every test with mingw-w64 (posix threads) against OpenSSL 3.0 built for
# mingw by scripts/openssl.sh, runs the whole test suite under wine, then
# packages the ZIP, builds the example in examples/ against the unpacked ZIP
# and runs it, and runs vemo.exe demo from the ZIP.
#   bash scripts/test-windows.sh [win32|win64] [BUILD_DIR]
# win32 (the default): i686-w64-mingw32 under wine32, into build-win32/;
# win64: x86_64-w64-mingw32 under wine64, into build-win64/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
arch=${1:-win32}
case $arch in
  win32) triple=i686-w64-mingw32; openssl_key=mingw32-3.0; compiler=g++-mingw-w64-i686-posix; wine_pkg=wine32:i386 ;;
  win64) triple=x86_64-w64-mingw32; openssl_key=mingw64-3.0; compiler=g++-mingw-w64-x86-64-posix; wine_pkg=wine64 ;;
  *) echo "test-windows.sh: unknown target '$arch' (win32 or win64)" >&2; exit 2 ;;
esac
build=${2:-build-$arch}
jobs=${VEMO_JOBS:-4}

phase() { echo "== Windows $arch: $1 (at ${SECONDS} s)"; }
phase "toolchain, OpenSSL and test dependencies for mingw"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
# wine32 is an i386 package.
if [ "$arch" = win32 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
fi
vemo_install_missing cmake make python3 binutils libcli11-dev googletest \
  "$compiler" mingw-w64-tools wine "$wine_pkg"

openssl=$(bash scripts/openssl.sh "$openssl_key" | tail -n 1)
# libcrypto-3.dll for 32-bit Windows, libcrypto-3-x64.dll for 64-bit.
ls "$openssl"/bin/libcrypto-3*.dll >/dev/null || { echo "no libcrypto-3*.dll in $openssl/bin"; exit 1; }

# GoogleTest and CLI11 for mingw: GoogleTest built from Debian's source
# package, CLI11's headers and package files copied (it is header-only).
gxx=$triple-g++-posix
deps=${XDG_CACHE_HOME:-$HOME/.cache}/vemo/$triple-deps-$($gxx -dumpfullversion)
if [ ! -f "$deps/.complete" ]; then
  rm -rf "$deps" "$deps.build"
  cmake -S /usr/src/googletest -B "$deps.build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triple.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
  cmake --build "$deps.build" -j "$jobs" >/dev/null
  cmake --install "$deps.build" >/dev/null
  rm -rf "$deps.build"
  mkdir -p "$deps/include" "$deps/share/cmake"
  cp -r /usr/include/CLI "$deps/include/"
  cp -r /usr/share/cmake/CLI11 "$deps/share/cmake/"
  touch "$deps/.complete"
fi

phase "cross-build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triple.cmake" \
  -DCMAKE_PREFIX_PATH="$openssl;$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
build=$(cd "$build" && pwd)
# The language bindings look up only names this DLL exports, undecorated.
python3 bindings/check_symbols.py include/vemo_encrypt.h "$build/vemo_encrypt.dll" | tail -n 1

# Wine: quiet, its own prefix in the build folder, the runtime DLLs on its
# path (without them the programs exit with 53 and print nothing), and one
# server for the whole run with its services started once before the tests.
gcc_dlls=$(dirname "$($gxx -print-file-name=libstdc++-6.dll)")
pthread_dll=$(dirname "$($gxx -print-file-name=libwinpthread-1.dll)")
export WINEDEBUG=-all
export WINEPREFIX=$build/wine-prefix WINEARCH=$arch
# Debian's wine command runs the 32-bit loader whenever wine32 is installed;
# 64-bit programs get the 64-bit loader and server by name.
if [ "$arch" = win64 ]; then
  export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
  wine() { "$WINELOADER" "$@"; }
  wineserver() { "$WINESERVER" "$@"; }
fi
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="$gcc_dlls;$pthread_dll;$build;$openssl/bin"
# OpenSSL's built-in module folder is a path of this machine without a drive,
# which a program whose current folder is on C: does not find.
openssl_modules=$openssl/lib/ossl-modules
export OPENSSL_MODULES="Z:${openssl_modules//\//\\}"
# Wine keeps its server's folder under TMPDIR and finds the server there:
# one temporary folder inside the build folder for the whole run, so that
# nothing is left in the caller's, and the tool's launcher keeps it.
export TMPDIR=$build/tmp
mkdir -p "$TMPDIR"
export VEMO_WINE_TMPDIR=$TMPDIR
trap 'wineserver -k 2>/dev/null || true' EXIT
# Creating a prefix now and then fails under load (wine then cannot load
# kernel32.dll and every program exits with 53): start from an empty prefix
# up to three times, and go on only once a program really runs in it.
wine_up() {
  local try
  for try in 1 2 3; do
    wineserver -k >/dev/null 2>&1 </dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The server must not hold a test's output pipe open: started here, apart.
    wineserver -p >/dev/null 2>&1 </dev/null || true
    if wine cmd.exe /c exit >/dev/null 2>&1 </dev/null &&
       [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
      return 0
    fi
    echo "wine: the prefix did not come up (try $try of 3)" >&2
  done
  return 1
}
wine_up

phase "the test suite under wine"
# Under the emulator a test now and then dies of wine itself (a program that
# hangs at start-up, or a crash inside wine's loader) when the machine is
# loaded; such a test is run a second time, and a failure that repeats fails
# the step. Every first failure stays in the log above the summary.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2

phase "the ZIP package, and the example built against it"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; wineserver -k 2>/dev/null || true' EXIT
(cd "$build" && cpack -G ZIP -B "$tmp/zip" >/dev/null)
zip=$(ls "$tmp"/zip/*.zip)
(cd "$tmp" && python3 -m zipfile -e "$zip" unpacked)
root=$(ls -d "$tmp"/unpacked/*)
for f in bin/vemo_encrypt.dll lib/vemo_encrypt.dll.a include/vemo_encrypt.h bin/vemo.exe bin/libcrypto-3*.dll \
  bin/legacy.dll bin/libstdc++-6.dll bin/libwinpthread-1.dll lib/cmake/vemo_encrypt/vemo_encryptConfig.cmake; do
  compgen -G "$root/$f" >/dev/null || { echo "ZIP: $f missing"; exit 1; }
done
echo "$(basename "$zip"): $(cd "$root" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"

cmake -S examples -B "$tmp/example" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triple.cmake" \
  -DCMAKE_PREFIX_PATH="$root;$openssl" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/example" >/dev/null
cp "$tmp/example/typical_exchange.exe" "$tmp/example/c_interface.exe" "$root/bin/"
# The C example needs no C++ run time of its own.
if objdump -p "$root/bin/c_interface.exe" | grep -qi "DLL Name: libstdc++"; then
  echo "c_interface.exe imports libstdc++"
  exit 1
fi
# The Python and C# bindings' way of loading the DLL, as a C program (no
# Windows Python or .NET runtime here): by its full path, with the flags each
# passes to LoadLibraryExW, then every name the bindings declare.
$triple-gcc-posix -std=c99 -Wall -Wextra -Werror -O2 -o "$tmp/load_check.exe" bindings/windows/load_check.c
binding_names=$(python3 bindings/check_symbols.py --names)
# From the ZIP alone: only the ZIP's bin/ on wine's path, and no OpenSSL
# module folder but the ZIP's (single DES comes from the legacy.dll there).
(
  cd "$tmp"
  export WINEPATH="$root/bin" OPENSSL_MODULES="$tmp/no-such-folder"
  echo "example built with find_package(vemo_encrypt) against the ZIP:"
  wine "$root/bin/typical_exchange.exe"
  echo "vemo.exe demo from the ZIP:"
  wine "$root/bin/vemo.exe" demo
  echo "the C example (plain C on the C interface) against the ZIP, with a container vemo.exe made:"
  wine "$root/bin/vemo.exe" rsa keygen --priv c_rsa.pem --pub c_rsa_pub.pem >/dev/null
  wine "$root/bin/vemo.exe" container create --priv c_rsa.pem --pub c_rsa_pub.pem --out c.key 2>/dev/null
  wine "$root/bin/c_interface.exe" c.key
  # Nothing on wine's path: the DLL's dependencies come from its own folder.
  echo "the DLL loaded as the Python and C# bindings load it:"
  WINEPATH= wine "$tmp/load_check.exe" "Z:${root//\//\\}\\bin\\vemo_encrypt.dll" $binding_names
  # The DES steps took the legacy module beside the DLL: without it they fail.
  rm "$root/bin/legacy.dll"
  if wine "$root/bin/vemo.exe" demo >"$tmp/demo-without-legacy.txt" 2>&1; then
    echo "vemo.exe demo passed without the ZIP's legacy.dll: single DES came from elsewhere"
    exit 1
  fi
  echo "without the ZIP's legacy.dll the DES steps fail: $(grep -c '^FAIL' "$tmp/demo-without-legacy.txt") steps"
)
phase "done"
