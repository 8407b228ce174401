#!/usr/bin/env bash
# Configures the project with container keys of every shape: anything but six
# ASCII digits stops the configuration with a clear message, the development
# default warns, and no output ever shows the value.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

configure() {  # value, output file; returns cmake's status
  cmake -S "$src" -B "$work/b$RANDOM$RANDOM" -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_BENCH=OFF \
    "-DVEMO_CONTAINER_KEY=$1" >"$2" 2>&1
}

for bad in 12345 1234567 12a456 "" " 12345" "-12345" "+12345" "12345." "１２３４５６" "12;456" "4830278"; do
  out=$work/out
  if configure "$bad" "$out"; then
    echo "accepted the container key value '$bad'"; fail=1; continue
  fi
  if ! grep -q "VEMO_CONTAINER_KEY must be exactly six ASCII decimal digits" "$out"; then
    echo "no clear message for '$bad':"; cat "$out"; fail=1
  fi
  if [ ${#bad} -ge 4 ] && grep -qF -- "$bad" "$out"; then
    echo "the rejected value '$bad' appears in the output"; fail=1
  fi
done

out=$work/out
if ! configure 000000 "$out" || ! grep -q "is the development default" "$out"; then
  echo "the development default did not configure with its warning:"; cat "$out"; fail=1
fi

# A deployment key: configures without the warning, and neither configuring
# nor compiling the code that uses it shows the value.
key=739164
dir=$work/deploy
if ! cmake -S "$src" -B "$dir" -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_BENCH=OFF "-DVEMO_CONTAINER_KEY=$key" \
    >"$out" 2>&1; then
  echo "a six-digit key was refused:"; cat "$out"; fail=1
else
  if grep -q "development default" "$out"; then echo "a deployment key warned"; fail=1; fi
  if grep -qF "$key" "$out"; then echo "configuring showed the key"; fail=1; fi
  if ! cmake --build "$dir" --target vemo_encrypt -j 4 --verbose >"$work/build" 2>&1; then
    echo "the library did not build:"; tail -20 "$work/build"; fail=1
  elif ! grep -q "container.cpp" "$work/build"; then
    echo "the build output does not show the compile commands"; fail=1
  elif grep -qF "$key" "$work/build"; then
    echo "the build output shows the key"; fail=1
  fi
fi

[ $fail -eq 0 ] && echo "container key setting: all checks passed"
exit $fail
