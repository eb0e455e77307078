#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it asks dpkg and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config binutils
  libmbedtls-dev libgmp-dev qtbase5-dev libudev-dev libssl-dev openssl
  valgrind  # the side-channel checks of Quillon
  libgtest-dev libgmock-dev libbenchmark-dev
  dpkg-dev file  # Debian packages: dpkg-shlibdeps finds their dependencies
  fonts-wqy-microhei  # Chinese glyphs for the PIN dialogs and their screenshots
  libp11-kit-dev  # the Cryptoki header of the PKCS #11 module
  opensc gnutls-bin libnss3-tools libengine-pkcs11-openssl p11-kit  # PKCS #11 clients the module is tested with
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
