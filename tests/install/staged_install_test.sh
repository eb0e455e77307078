#!/usr/bin/env bash
# Installs the build into a staging prefix and uses it as a user and as a
# developer would: the installed skftool finds the installed SKF library and
# works with a virtual token; a small C program builds against each installed
# library through pkg-config alone and runs.
# Usage: staged_install_test.sh BUILD_DIR PROGRAMS_DIR C_COMPILER [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 programs=$2 cc=$3 extra_flags=${4:-}
. "$(dirname "$0")/virtual_token.sh"

stage="$work/stage"
cmake --install "$build" --prefix "$stage" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install"; }
libdir=$(dirname "$(find "$stage" -name libVeltrakeySKF.so -not -path '*/thirdlib/*' -print -quit)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "libVeltrakeySKF.so not installed"

# Every library with its version, its SONAME link and its plain name; the
# header and the pkg-config file beside it.
for lib in VeltrakeySKF quillon parlomin ravenet; do
  real=$(readlink -f "$libdir/lib$lib.so")
  [[ $real =~ /lib$lib\.so\.[0-9]+\.[0-9]+(\.[0-9]+)?$ ]] || fail "lib$lib.so does not lead to a versioned file: $real"
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname =~ ^lib$lib\.so\.[0-9]+$ ]] || fail "lib$lib has SONAME '$soname'"
  [ -L "$libdir/$soname" ] || fail "no $soname link"
  [ -f "$libdir/pkgconfig/$lib.pc" ] || fail "no $lib.pc"
done
for header in skf.h quillon.h parlomin.h ravenet.h; do
  [ -f "$stage/include/veltrakey/$header" ] || fail "header $header not installed"
done
for file in bin/skftool bin/tokensim share/man/man1/skftool.1.gz share/man/man1/tokensim.1.gz \
            lib/udev/rules.d/70-veltrakey.rules; do
  [ -e "$stage/$file" ] || fail "$file not installed"
done

# The PKCS #11 module in the library folder's pkcs11/, named by p11-kit's
# module file, with the SKF library one folder up where it looks for it.
module_file="$stage/share/p11-kit/modules/veltrakey.module"
grep -qx "module: $libdir/pkcs11/libveltrakey-pkcs11.so" "$module_file" ||
  fail "the p11-kit module file does not name the installed module: $(cat "$module_file")"
[ -f "$libdir/pkcs11/libveltrakey-pkcs11.so" ] || fail "the PKCS #11 module is not installed"

for page in skftool tokensim; do
  gzip -t "$stage/share/man/man1/$page.1.gz" || fail "$page.1.gz is not a whole gzip file"
done

# Programs that load SKF libraries from a thirdlib/SKF/ folder get a link to
# the installed library there.
while read -r link; do
  [ "$(readlink -e "$link")" = "$(readlink -e "$libdir/libVeltrakeySKF.so")" ] ||
    fail "$link does not lead to the installed SKF library"
done < <(find "$stage" -path '*/thirdlib/SKF/*')

# The installed skftool, with no hint where the library is, uses the
# installed one: it works with a token, and no longer once that copy is gone.
plug_virtual_token "$stage/bin/tokensim" INST0001
expect_exit 0 "$stage/bin/skftool" list
grep -q "INST0001" "$work/out" || fail "skftool list did not show the token: $(cat "$work/out")"
expect_exit 0 "$stage/bin/skftool" random 8
mv "$libdir/libVeltrakeySKF.so" "$work/moved.so"
expect_exit 3 "$stage/bin/skftool" list
mv "$work/moved.so" "$libdir/libVeltrakeySKF.so"

# A C program per library, built with what pkg-config says and nothing else.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
for lib in VeltrakeySKF quillon parlomin ravenet; do
  # shellcheck disable=SC2046,SC2086
  "$cc" $extra_flags -o "$work/use_$lib" "$programs/use_$lib.c" \
    $(pkg-config --cflags --libs "$lib") 2>"$work/cc.log" || { cat "$work/cc.log" >&2; fail "building against $lib"; }
  if [ "$lib" != ravenet ]; then  # the dialogs need a person; linking them is the check
    expect_exit 0 env LD_LIBRARY_PATH="$libdir" "$work/use_$lib"
  fi
done
echo "staged install: OK"
