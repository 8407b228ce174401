#!/usr/bin/env bash
# Peak resident memory of vemo commands on one large input, next to the
# openssl command doing the same job, measured with /usr/bin/time -v.
#
#   bash scripts/vemo_memory.sh [BUILD_DIR] [MiB]     (defaults: build, 200)
#
# Not a test: it prints a table for people to read.
set -euo pipefail
build=${1:-build}
mib=${2:-200}
vemo=$(cd "$build" && pwd)/tools/vemo/vemo
[ -x "$vemo" ] || { echo "no vemo at $vemo (build it first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((mib << 20)) /dev/urandom > in.bin
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
iv=0f0e0d0c0b0a09080706050403020100
"$vemo" sm2 keygen --pub k.pub --priv k.key
"$vemo" aes encrypt --key $key --iv $iv --in in.bin --out aes.bin
"$vemo" des encrypt --key ${key:0:16} --mode cbc --in in.bin --out des.bin
"$vemo" sm4 encrypt --key ${key:0:32} --iv $iv --in in.bin --out sm4.bin
"$vemo" base64 encode --in in.bin --out in.b64
"$vemo" hex dump --in in.bin --out in.hex
"$vemo" sm2 encrypt --pub k.pub --in in.bin --out sm2.bin

peak() {  # label, command...
  local label=$1
  shift
  local kb
  kb=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
  printf '%-34s %8d MB\n' "$label" $((kb / 1024))
}

echo "peak resident size, ${mib} MiB input"
peak "vemo aes encrypt (CBC)" "$vemo" aes encrypt --key $key --iv $iv --in in.bin --out out.bin
peak "vemo aes decrypt (CBC)" "$vemo" aes decrypt --key $key --iv $iv --in aes.bin --out out.bin
peak "vemo des encrypt (CBC)" "$vemo" des encrypt --key ${key:0:16} --mode cbc --in in.bin --out out.bin
peak "vemo des decrypt (CBC)" "$vemo" des decrypt --key ${key:0:16} --mode cbc --in des.bin --out out.bin
peak "vemo aes encrypt --base64" "$vemo" aes encrypt --key $key --iv $iv --in in.bin --base64 --out out.bin
peak "vemo sm4 encrypt (streamed)" "$vemo" sm4 encrypt --key ${key:0:32} --iv $iv --in in.bin --out out.bin
peak "vemo sm4 decrypt (streamed)" "$vemo" sm4 decrypt --key ${key:0:32} --iv $iv --in sm4.bin --out out.bin
peak "vemo sm2 encrypt" "$vemo" sm2 encrypt --pub k.pub --in in.bin --out out.bin
peak "vemo sm2 decrypt" "$vemo" sm2 decrypt --priv k.key --in sm2.bin --out out.bin
peak "vemo sm3" "$vemo" sm3 in.bin
peak "vemo md5" "$vemo" md5 in.bin
peak "vemo base64 encode (streamed)" "$vemo" base64 encode --in in.bin --out out.bin
peak "vemo base64 decode (streamed)" "$vemo" base64 decode --in in.b64 --out out.bin
peak "vemo hex parse (streamed)" "$vemo" hex parse --in in.hex --out out.bin
peak "vemo sm4 encrypt < pipe" sh -c "cat in.bin | '$vemo' sm4 encrypt --key ${key:0:32} --iv $iv --out out.bin"
if command -v openssl >/dev/null; then
  peak "openssl enc -aes-256-cbc" openssl enc -aes-256-cbc -K $key -iv $iv -in in.bin -out out.bin
  peak "openssl base64" openssl base64 -in in.bin -out out.bin
fi
