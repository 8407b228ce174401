# Installs the Debian packages given as arguments that are not installed yet.
# Sourced by the build scripts.
vemo_install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
}

VEMO_BUILD_PACKAGES=(cmake make g++ pkg-config libssl-dev libcli11-dev)
VEMO_TEST_PACKAGES=(libgtest-dev libbenchmark-dev binutils python3 clang-14 libclang-rt-14-dev llvm-14 clang-format strace util-linux)
# The language bindings' tests (scripts/test-bindings.sh): Mono's C# compiler,
# runtime and NUnit 2.6, JNA and JUnit 4 for Java (with the JDK), and for Debian's
# Python venv, setuptools and wheel, so that the Python package installs from
# the tree into a virtual environment without fetching anything; the openssl
# command for the cross-checks of SM2 in the standard's forms.
# Node.js and npm come with the machine; koffi comes from the npm registry.
VEMO_TEST_PACKAGES+=(mono-mcs mono-runtime nunit-console libnunit-cil-dev libjna-java junit4 python3-venv python3-setuptools python3-wheel openssl)
command -v javac >/dev/null 2>&1 || VEMO_TEST_PACKAGES+=(default-jdk-headless)
command -v npm >/dev/null 2>&1 || VEMO_TEST_PACKAGES+=(nodejs npm)
VEMO_JOBS=${VEMO_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Single DES lives in OpenSSL 3's legacy provider. Debian 12 ships its module
# (ossl-modules/legacy.so) in libssl3; later releases split it out into
# openssl-provider-legacy, which the DES members and the container need at run time.
if command -v apt-cache >/dev/null 2>&1 && apt-cache show openssl-provider-legacy >/dev/null 2>&1; then
  VEMO_BUILD_PACKAGES+=(openssl-provider-legacy)
fi
