#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs dependencies, builds every
# deliverable with AddressSanitizer and UBSan, and runs every CTest suite.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${VK_TEST_BUILD_DIR:-build/test}
# A compiler cache, where the machine has one, makes rebuilds of unchanged
# files free.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# clang builds the suite so that the libFuzzer targets build with it.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_SANITIZE=ON -DVK_BUILD_TESTS=ON
cmake --build "$build" -j2

source scripts/sanitizer-env.sh
ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 "$@"
