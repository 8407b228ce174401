#!/usr/bin/env bash
# Installs what is missing, builds the library and the vemo tool, and runs the
# demonstration: the typical exchange end to end, one line per step.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
vemo_install_missing "${VEMO_BUILD_PACKAGES[@]}"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo -j "$VEMO_JOBS" --target vemo
./build-demo/tools/vemo/vemo demo
