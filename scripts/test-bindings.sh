#!/usr/bin/env bash
# Tests the language bindings (bindings/) against the library and the vemo
# tool of a build folder:
#   bash scripts/test-bindings.sh [BUILD_DIR] [python|dotnet|java|node|symbols]...
# (default: build/, every binding). A key container made by
# `vemo container create` is the fixture each binding opens; the Python
# binding's tests leave an SM2 key pair, signature and ciphertext and an RSA
# signature that the vemo tool and the other bindings' tests must accept, so
# Python runs first. Packages come from scripts/deps.sh; koffi from the npm
# registry into bindings/node/node_modules. Any failure fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
[ $# -gt 0 ] && shift
build=$(cd "$build" && pwd)
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(symbols python dotnet java node)

library=$build/libvemo_encrypt.so.1
vemo=$build/tools/vemo/vemo
for f in "$library" "$vemo"; do
  [ -e "$f" ] || { echo "test-bindings: $f is missing (build the library and the tool first)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vemo-bindings.XXXXXX")
trap 'rm -rf "$work"' EXIT
fixtures=$work/fixtures
cross=$work/cross
mkdir -p "$fixtures" "$cross"
"$vemo" rsa keygen --bits 2048 --priv "$fixtures/rsa_private.pem" --pub "$fixtures/rsa_public.pem" >/dev/null
"$vemo" container create --priv "$fixtures/rsa_private.pem" --pub "$fixtures/rsa_public.pem" \
  --out "$fixtures/container.key" 2>/dev/null

export VEMO_ENCRYPT_LIBRARY=$library VEMO=$vemo VEMO_BINDING_FIXTURES=$fixtures

# Each binding's tests run with the dynamic loader logging every symbol it
# binds (LD_BIND_NOW: the library's own relocations are bound before its
# initialiser runs, so what comes after are the binding's lookups by name);
# lookups then checks that those were all C functions of the interface.
traced() {  # binding, command...
  local binding=$1
  shift
  LD_BIND_NOW=1 LD_DEBUG=bindings,libs LD_DEBUG_OUTPUT=$work/ld-$binding "$@"
}

lookups() {  # binding
  python3 "$root/bindings/check_symbols.py" "$root/include/vemo_encrypt.h" "$library" --looked-up "$1" \
    "$work"/ld-"$1".*
}

# Loads the library by its installed name, as an application does without
# VEMO_ENCRYPT_LIBRARY: the loader finds it through LD_LIBRARY_PATH.
by_name() {  # binding, command...
  local binding=$1 version
  shift
  version=$(env -u VEMO_ENCRYPT_LIBRARY LD_LIBRARY_PATH="$build" "$@")
  [ "$version" = "$("$vemo" --version | sed -n '1s/.* \([0-9][0-9.]*\).*/\1/p')" ] ||
    { echo "$binding: loading by the installed name gave '$version'"; return 1; }
  echo "$binding: loaded by its installed name, library $version"
}

timed() {  # name, command...: runs it and prints how long it took
  local name=$1 start=$SECONDS
  shift
  echo "== bindings: $name"
  "$@"
  echo "== bindings: $name took $((SECONDS - start)) s"
}

run_symbols() {
  python3 bindings/check_symbols.py "$root/include/vemo_encrypt.h" "$library"
}

run_python() {
  # Installed from the tree as a user would, into a virtual environment of
  # Debian's Python that sees Debian's setuptools and wheel (build isolation
  # would fetch them).
  # A copy is installed, since building leaves build/ and egg-info behind.
  /usr/bin/python3 -m venv --system-site-packages "$work/venv"
  cp -r bindings/python "$work/python-src"
  "$work/venv/bin/pip" install --quiet --no-build-isolation --no-deps --disable-pip-version-check "$work/python-src"
  local status=0
  (cd "$work" && traced python venv/bin/python -m unittest discover -v -s "$root/bindings/python/tests" \
    -t "$root/bindings/python/tests") >"$work/python.log" 2>&1 || status=$?
  grep -E '(^(Ran|OK|FAILED)|skipped|ERROR|FAIL)' "$work/python.log" || true
  [ $status -eq 0 ] || { cat "$work/python.log"; return 1; }
  lookups python
  by_name python "$work/venv/bin/python" -c 'import vemo_encrypt; print(vemo_encrypt.library_version())'
  for f in message.bin sm2_public.txt sm2_private.txt sm2_signature.bin sm2_ciphertext.bin rsa_signature.bin; do
    [ -s "$cross/$f" ] || { echo "the Python tests left no $f for the other bindings"; return 1; }
  done
}

run_dotnet() {
  local out=$work/dotnet nunit
  nunit=$(ls /usr/lib/cli/nunit.framework-2.6*/nunit.framework.dll | head -1)
  mkdir -p "$out"
  mcs -nologo -target:library -warn:4 -warnaserror+ -doc:"$out/VemoEncrypt.xml" -out:"$out/VemoEncrypt.dll" \
    bindings/dotnet/src/*.cs
  mcs -nologo -target:library -warn:4 -warnaserror+ -r:"$out/VemoEncrypt.dll" -r:"$nunit" \
    -out:"$out/VemoEncrypt.Tests.dll" bindings/dotnet/tests/*.cs
  cp "$nunit" "$out/"
  (cd "$out" && traced dotnet nunit-console -nologo -noshadow -labels VemoEncrypt.Tests.dll -xml="$out/result.xml")
  lookups dotnet
  echo 'static class P { static void Main() { System.Console.WriteLine(VemoEncrypt.Vemo.LibraryVersion); } }' \
    >"$out/Version.cs"
  mcs -nologo -r:"$out/VemoEncrypt.dll" -out:"$out/Version.exe" "$out/Version.cs"
  by_name dotnet mono "$out/Version.exe"
}

run_java() {
  local out=$work/java cp=/usr/share/java/jna.jar:/usr/share/java/junit4.jar:/usr/share/java/hamcrest-core.jar
  mkdir -p "$out"
  javac -Xlint:all -Werror -d "$out" -cp "$cp" $(find bindings/java/src -name '*.java')
  traced java java -cp "$out:$cp" org.junit.runner.JUnitCore vemo.encrypt.VemoTest
  lookups java
  echo 'class Version { public static void main(String[] a) { System.out.println(vemo.encrypt.Vemo.libraryVersion()); } }' \
    >"$out/Version.java"
  by_name java java -cp "$out:$cp" "$out/Version.java"
}

run_node() {
  # koffi as package.json pins it; no lock file is kept, so none is written.
  (cd bindings/node && npm install --no-audit --no-fund --no-package-lock --loglevel=error >/dev/null)
  traced node node --test bindings/node/test/
  lookups node
  by_name node node -e 'console.log(require("./bindings/node").libraryVersion())'
}

run_tool_checks() {
  # The vemo tool accepts what the Python binding made (the Python tests
  # check this too; here it is checked once more from the files left behind).
  "$vemo" sm2 verify --pub "$cross/sm2_public.txt" --sig "$cross/sm2_signature.bin" --in "$cross/message.bin"
  "$vemo" sm2 decrypt --priv "$cross/sm2_private.txt" --in "$cross/sm2_ciphertext.bin" | cmp - "$cross/message.bin"
  "$vemo" rsa verify --pub "$fixtures/rsa_public.pem" --sig "$cross/rsa_signature.bin" --in "$cross/message.bin"
  echo "the vemo tool accepted the SM2 signature and ciphertext and the RSA signature the Python binding made"
}

for part in "${parts[@]}"; do
  # The Python tests write the cross-language files; the others read them
  # when the Python tests ran before them (and skip that test, saying so,
  # when not).
  if [ "$part" = python ] || [ -s "$cross/message.bin" ]; then
    export VEMO_BINDING_CROSS=$cross
  else
    unset VEMO_BINDING_CROSS
  fi
  case $part in
    symbols) timed "declared functions against the C interface" run_symbols ;;
    python) timed python run_python; run_tool_checks ;;
    dotnet) timed "C# (Mono)" run_dotnet ;;
    java) timed "Java (JNA)" run_java ;;
    node) timed "Node.js (koffi)" run_node ;;
    *) echo "test-bindings: unknown part '$part'"; exit 2 ;;
  esac
done
