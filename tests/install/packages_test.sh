#!/usr/bin/env bash
# Builds the Debian packages from this build and checks them: each holds its
# files (dpkg-deb --contents), declares the dependencies its binaries need,
# and the runtime and tools packages unpacked into an empty root give a
# working skftool that uses the packaged library.
# Usage: packages_test.sh BUILD_DIR [PROGRAM_WITH_THIRDLIB...]
set -euo pipefail
build=$1
shift
programs_with_thirdlib=("$@")
. "$(dirname "$0")/virtual_token.sh"

# Uncompressed: the test checks the contents, not the archive's size.
cpack --config "$build/CPackConfig.cmake" -B "$work/packages" -D CPACK_DEBIAN_COMPRESSION_TYPE=none \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }

deb() { # package name -> its file
  local file
  file=$(find "$work/packages" -maxdepth 1 -name "$1_*.deb" -print -quit)
  [ -n "$file" ] || fail "no package $1 (built: $(cd "$work/packages" && ls ./*.deb))"
  echo "$file"
}
# expect_files PACKAGE REGEX...: each regex matches a path in the package.
expect_files() {
  local package=$1 contents
  shift
  contents=$(dpkg-deb --contents "$(deb "$package")" | awk '{ print $6 }')
  for pattern in "$@"; do
    grep -Eq "^\./usr/$pattern\$" <<<"$contents" || fail "$package lacks $pattern; it holds:
$contents"
  done
}
# expect_depends PACKAGE REGEX...: each regex matches in the Depends field.
expect_depends() {
  local package=$1 depends
  shift
  depends=$(dpkg-deb --field "$(deb "$package")" Depends)
  for pattern in "$@"; do
    grep -Eq "$pattern" <<<"$depends" || fail "$package Depends lacks $pattern: $depends"
  done
}

lib='lib/([a-z0-9_]+-linux-gnu/)?'
expect_files libveltrakeyskf0 "${lib}libVeltrakeySKF\.so\.0\.[0-9.]+" "${lib}libVeltrakeySKF\.so\.0" \
  "${lib}libVeltrakeySKF\.so" 'lib/udev/rules\.d/70-veltrakey\.rules'
expect_files libveltrakeyskf-dev 'include/veltrakey/skf\.h' "${lib}pkgconfig/VeltrakeySKF\.pc"
for name in quillon parlomin ravenet; do
  expect_files "lib${name}0" "${lib}lib$name\.so\.0\.[0-9.]+" "${lib}lib$name\.so\.0"
  expect_files "lib${name}-dev" "include/veltrakey/$name\.h" "${lib}pkgconfig/$name\.pc" "${lib}lib$name\.so"
done
expect_files veltrakey-pkcs11 "${lib}pkcs11/libveltrakey-pkcs11\.so" 'include/veltrakey/veltrakey_pkcs11\.h' \
  'share/p11-kit/modules/veltrakey\.module'
expect_files veltrakey-tools 'bin/skftool' 'bin/tokensim' 'share/man/man1/skftool\.1\.gz' 'share/man/man1/tokensim\.1\.gz'
# A program that loads SKF libraries from its thirdlib/SKF/ folder lives in a
# folder of its own, linked into the PATH, with the SKF library linked in.
for program in "${programs_with_thirdlib[@]}"; do
  expect_files "$program" "bin/$program" "${lib}$program/$program" "${lib}$program/thirdlib/SKF/libVeltrakeySKF\.so"
  expect_depends "$program" 'libveltrakeyskf0 \(= '
done

expect_depends libveltrakeyskf0 'libudev1' 'libmbedcrypto'
expect_depends libquillon0 'libgmp10'
expect_depends libravenet0 'libqt5widgets5'
expect_depends libquillon-dev 'libquillon0 \(= '
expect_depends veltrakey-tools 'libveltrakeyskf0 \(= ' 'libssl3'
expect_depends veltrakey-pkcs11 'libveltrakeyskf0 \(= ' 'libssl3'
# p11-kit finds the module where the package puts it.
dpkg-deb -x "$(deb veltrakey-pkcs11)" "$work/pkcs11"
module_file="$work/pkcs11/usr/share/p11-kit/modules/veltrakey.module"
grep -Eqx "module: /usr/${lib}pkcs11/libveltrakey-pkcs11\.so" "$module_file" ||
  fail "the p11-kit module file does not name the packaged module: $(cat "$module_file")"

# The pkg-config file points at where the package puts things.
dpkg-deb -x "$(deb libquillon-dev)" "$work/dev"
grep -qx 'prefix=/usr' "$(find "$work/dev" -name quillon.pc)" || fail "quillon.pc does not say prefix=/usr"

# A clean root with only the runtime and tools packages: skftool finds the
# packaged SKF library by itself and works with a token.
root="$work/root"
for package in libveltrakeyskf0 veltrakey-tools "${programs_with_thirdlib[@]}"; do dpkg-deb -x "$(deb "$package")" "$root"; done
skf_library=$(readlink -e "$(find "$root/usr/lib" -name libVeltrakeySKF.so -not -path '*/thirdlib/*' -print -quit)")
while read -r link; do
  [ "$(readlink -e "$link")" = "$skf_library" ] || fail "$link does not lead to the packaged SKF library"
done < <(find "$root" -path '*/thirdlib/SKF/*')
expect_exit 0 "$root/usr/bin/skftool" --help
plug_virtual_token "$root/usr/bin/tokensim" PKG00001
expect_exit 0 "$root/usr/bin/skftool" list
grep -q PKG00001 "$work/out" || fail "the packaged skftool did not list the token: $(cat "$work/out")"
echo "packages: OK"
