#!/usr/bin/env bash
# Builds one OpenSSL variant from Debian's OpenSSL source package and keeps it
# in a cache outside the clone, so that the library can be built and tested
# against every OpenSSL its users have.
#
#   scripts/openssl.sh KEY     KEY: 1.1.1 | 3.5 | 3.0-nosm | mingw32-3.0 | mingw64-3.0
#
# The install prefix is the last line on standard output; everything else goes
# to standard error. A variant that is already built and complete (its stamp
# names the same source version and options) is not built again; set
# VEMO_OPENSSL_CACHE to move the cache (default ~/.cache/vemo/openssl).
#
# Only what the library and its tests need is built: libcrypto (with libssl,
# which comes in the same make target), the headers and, for 3.x, the module
# directory with the legacy provider (single DES lives there). No programs,
# engines, tests or manual pages.
#
# The mingw variants are cross-built Windows DLLs (bin/libcrypto-3*.dll, import
# libraries in lib/, the legacy module in lib/ossl-modules/legacy.dll). Their
# built-in module directory is this machine's path; a program run under wine
# finds it through the Z: drive, or through OPENSSL_MODULES (a small program
# built against mingw32-3.0 and run under wine loaded the legacy module and
# fetched DES-ECB from it). Only their build and version string are checked
# here: running them is the Windows test's job.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

key=${1:?usage: scripts/openssl.sh 1.1.1|3.5|3.0-nosm|mingw32-3.0|mingw64-3.0}
cross=
extra=()
case $key in
  1.1.1)       suites=(bullseye-security bullseye) ;;
  3.5)         suites=(trixie-security trixie) ;;
  3.0-nosm)    suites=(bookworm-security bookworm); extra=(no-sm2 no-sm3 no-sm4) ;;
  # no-asm: the 32-bit assembler sources of the legacy module's DES do not
  # assemble into Windows objects (GOT-relative relocations).
  mingw32-3.0) suites=(bookworm-security bookworm); cross=i686-w64-mingw32; extra=(no-asm) ;;
  mingw64-3.0) suites=(bookworm-security bookworm); cross=x86_64-w64-mingw32; extra=(no-asm) ;;
  *) echo "openssl.sh: unknown variant '$key'" >&2; exit 2 ;;
esac

log() { echo "openssl.sh[$key]: $*" >&2; }

root=${VEMO_OPENSSL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vemo/openssl}
prefix=$root/$key
options="shared no-tests ${extra[*]}${cross:+ cross=$cross}"
mkdir -p "$root"

# One builder per variant at a time; a second caller waits and then finds it built.
exec 9>"$root/$key.lock"
flock 9

if [ -f "$prefix/.vemo-complete" ] && [ "$(sed -n 2p "$prefix/.vemo-complete")" = "$options" ]; then
  log "cached: $(sed -n 1p "$prefix/.vemo-complete")"
  echo "$prefix"
  exit 0
fi

needs=(dpkg-dev perl make gcc)
case $cross in
  i686-w64-mingw32)   needs+=(g++-mingw-w64-i686) ;;
  x86_64-w64-mingw32) needs+=(g++-mingw-w64-x86-64) ;;
esac
vemo_install_missing "${needs[@]}" >&2

work=$(mktemp -d "$root/.build-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A private apt configuration holding deb-src entries for the suites asked
# for: the machine's own sources, package lists and caches stay untouched, and
# the entries go with the work folder. The archive address is taken from the
# machine's configured sources: the one serving a -security suite for a
# security suite, otherwise the main archive. The suites are tried in order
# (a mirror may lack a security suite's source packages).
targets=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | sort -u)
signed=
[ -r /usr/share/keyrings/debian-archive-keyring.gpg ] && signed="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
apt=$work/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
: >"$apt/sources.list"
for s in "${suites[@]}"; do
  case $s in
    *-security) uri=$(awk '$2 ~ /-security$/ {print $1; exit}' <<<"$targets") ;;
    *)          uri=$(awk '$2 !~ /-/ {print $1; exit}' <<<"$targets") ;;
  esac
  [ -n "$uri" ] || { log "no configured apt source to take the address for $s from"; exit 1; }
  echo "deb-src ${signed}${uri} ${s} main" >>"$apt/sources.list"
done
aptopts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o DPkg::Lock::Timeout=900)
[ "$(id -u)" -ne 0 ] || aptopts+=(-o APT::Sandbox::User=root)

apt-get "${aptopts[@]}" -qq update >&2
for s in "${suites[@]}"; do
  rm -rf "$work/src"; mkdir "$work/src"
  log "fetching the source package from $s"
  if (cd "$work/src" && apt-get "${aptopts[@]}" -qq source --download-only "openssl/$s" >&2); then
    break
  fi
  [ "$s" != "${suites[-1]}" ] || { log "no suite gave the source package"; exit 1; }
done
dsc=$(ls "$work"/src/openssl_*.dsc)
debver=$(sed -n 's/^Version: //p' "$dsc" | head -n1)
upver=${debver#*:}
upver=${upver%-*}
log "source $debver (OpenSSL $upver)"
dpkg-source -x "$dsc" "$work/openssl" >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; exit 1; }

cd "$work/openssl"
if [ -n "$cross" ]; then
  case $cross in i686-*) target=mingw ;; *) target=mingw64 ;; esac
  configure=(./Configure "$target" "--cross-compile-prefix=$cross-")
else
  configure=(./config)
fi
# no-docs exists only in the releases that build manual pages by default.
perl -0ne 'exit(/my \@disablables = \((.*?)\);/s && $1 =~ /"docs"/ ? 0 : 1)' Configure && extra+=(no-docs)
jobs=${VEMO_JOBS:-$(nproc 2>/dev/null || echo 2)}
log "configure: ${configure[*]} shared no-tests ${extra[*]}"
"${configure[@]}" shared no-tests "${extra[@]}" \
  "--prefix=$prefix" "--openssldir=$prefix/ssl" --libdir=lib >&2

start=$SECONDS
make -s -j "$jobs" build_libs >&2
installs=(install_dev)
if grep -q '^build_modules:' Makefile; then
  make -s -j "$jobs" build_modules >&2
  installs+=(install_modules)
fi
make -s DESTDIR="$work/stage" "${installs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
log "built in $((SECONDS - start)) s"

stage=$work/stage$prefix
# The library must report the version of the source package.
if [ -n "$cross" ]; then
  dll=$(ls "$stage"/bin/libcrypto-*.dll)
  grep -aq "OpenSSL $upver " "$dll" || { log "$dll does not carry version $upver"; exit 1; }
  log "$(basename "$dll") carries OpenSSL $upver"
else
  cat >"$work/version.c" <<'EOF'
#include <stdio.h>
#include <openssl/crypto.h>
int main(void) { puts(OpenSSL_version(OPENSSL_VERSION)); return 0; }
EOF
  gcc -I"$stage/include" "$work/version.c" -L"$stage/lib" -lcrypto -o "$work/version"
  reported=$(LD_LIBRARY_PATH=$stage/lib "$work/version")
  case $reported in
    "OpenSSL $upver "*) log "$reported" ;;
    *) log "built libcrypto reports '$reported', expected OpenSSL $upver"; exit 1 ;;
  esac
fi
for alg in "${extra[@]}"; do
  case $alg in
    no-sm*) def=OPENSSL_NO_$(echo "${alg#no-}" | tr a-z A-Z)
            grep -rqs "define $def" "$stage/include/openssl/" || { log "$def is not set"; exit 1; } ;;
  esac
done

printf '%s\n%s\n' "$debver" "$options" >"$stage/.vemo-complete"
# Install in one step: the finished tree is renamed into place.
rm -rf "$prefix.old"
[ ! -e "$prefix" ] || mv "$prefix" "$prefix.old"
mv "$stage" "$prefix"
rm -rf "$prefix.old"
log "installed in $prefix"
echo "$prefix"
