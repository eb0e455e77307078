#!/usr/bin/env bash
# Builds the Debian packages of the suite: a plain Release build installed
# under /usr, split by CPack into runtime, development and program packages.
# The .deb files land in build/package/packages (or $VK_PACKAGE_BUILD_DIR/packages).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${VK_PACKAGE_BUILD_DIR:-build/package}
# CMake takes the compiler cache, where the machine has one, from these.
if command -v ccache >/dev/null; then export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j2
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages"
rm -rf "$build/packages/_CPack_Packages"
echo
echo "Packages in $build/packages:"
ls -1 "$build/packages"/*.deb
