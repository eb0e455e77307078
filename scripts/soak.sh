#!/usr/bin/env bash
# Usage: scripts/soak.sh [MINUTES] [vk_soak options]
# The soak for longer than the suite's short form: 4 processes x 4 threads
# on one virtual token for MINUTES (10 unless given), the token process
# killed and started again every 5 s. Built as the suite builds it (with
# the sanitizers); later options override these (see tests/soak/soak.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
shift || true
build=${VK_TEST_BUILD_DIR:-build/test}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_SANITIZE=ON -DVK_BUILD_TESTS=ON
fi
cmake --build "$build" -j2 --target vk_soak

source scripts/sanitizer-env.sh
exec "$build/tests/soak/vk_soak" --seconds $((minutes * 60)) --processes 4 --threads 4 --fault-every 5000 "$@"
