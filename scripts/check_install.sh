#!/usr/bin/env bash
# Installs a configured build into a temporary prefix and builds the consumer
# programs in examples/ (C++ and C) against it twice, through the CMake
# package and through pkg-config, runs them, and builds the Debian package.
#   bash scripts/check_install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvemo_encrypt.so.*.*' -print -quit)")
for f in libvemo_encrypt.so libvemo_encrypt.so.1 include/vemo_encrypt.h bin/vemo; do
  case $f in lib*) p=$libdir/$f ;; *) p=$prefix/$f ;; esac
  [ -e "$p" ] || { echo "install: $p missing"; exit 1; }
done
echo "installed into a temporary prefix: library, SONAME links, header, vemo, CMake package, pkg-config file"

"$prefix/bin/vemo" --version >/dev/null

cmake -S examples -B "$tmp/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/with-cmake" >/dev/null
echo "example built through find_package(vemo_encrypt):"
"$tmp/with-cmake/typical_exchange"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -o "$tmp/with-pkg-config" examples/typical_exchange.cpp \
  $(pkg-config --cflags --libs vemo_encrypt)
echo "example built through pkg-config vemo_encrypt:"
LD_LIBRARY_PATH=$libdir "$tmp/with-pkg-config"

# The C example, compiled as C99, through both ways, with a container that the
# installed vemo makes for the library's container key.
(
  cd "$tmp"
  "$prefix/bin/vemo" rsa keygen --priv c_rsa.pem --pub c_rsa_pub.pem >/dev/null
  "$prefix/bin/vemo" container create --priv c_rsa.pem --pub c_rsa_pub.pem --out c.key 2>/dev/null
  echo "C example built through find_package(vemo_encrypt):"
  "$tmp/with-cmake/c_interface" c.key
)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$tmp/c-with-pkg-config" examples/c_interface.c \
  $(pkg-config --cflags --libs vemo_encrypt)
echo "C example built through pkg-config vemo_encrypt:"
(cd "$tmp" && LD_LIBRARY_PATH=$libdir "$tmp/c-with-pkg-config" c.key)

log=$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" 2>&1) || { echo "$log"; exit 1; }
deb=$(ls "$tmp"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vemo ./usr/share/man/man1/vemo.1 ./usr/share/bash-completion/completions/vemo \
    ./usr/include/vemo_encrypt.h vemo_encrypt.pc vemo_encryptConfig.cmake libvemo_encrypt.so.1; do
  grep -q -- "$f" <<<"$contents" || { echo "Debian package lacks $f"; exit 1; }
done
echo "Debian package: $(basename "$deb")"
