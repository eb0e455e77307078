#!/usr/bin/env bash
# Try Tessaloom by hand against a virtual token. Builds the SKF library,
# skftool, tokensim, Tessaloom and its e-seal provider; plugs a virtual token
# into a private bus; provisions it through skftool (an application with its
# PINs, a container with a signing and an encryption certificate, and the
# "eseal" file holding a test seal); then starts tessaloom against it.
# While the window is open, lines typed here go to tokensim: "unplug TRY00001",
# "plug hs TRY00001"; "quit" (or closing the window) ends everything.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${VK_DEMO_BUILD_DIR:-build/release}
echo "== Building (in $build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target VeltrakeySKF skftool tokensim tessaloom oes make_seal >/dev/null

library="$PWD/$build/middleware/libVeltrakeySKF.so"
skftool=("$build/skftool/skftool" --library "$library")
tokensim=$(find "$build/tokensim" -type f -name tokensim -perm -u+x | head -n 1)
serial=TRY00001
admin_pin=12345678
user_pin=123456

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaloom-try.XXXXXX")
bus="$work/bus"
mkdir -m 700 "$bus" "$work/store" "$work/lock"
mkdir -p "$work/thirdlib/SKF"
ln -s "$library" "$work/thirdlib/SKF/libVeltrakeySKF.so"
ln -s "$PWD/$build/tool/thirdlib/liboes.so" "$work/thirdlib/liboes.so"
mkfifo "$work/control"
tokensim_pid=
cleanup() {
  if [ -n "$tokensim_pid" ]; then
    echo quit >&3 2>/dev/null || true
    exec 3>&- || true
    wait "$tokensim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$tokensim" --bus "$bus" --store "$work/store" <"$work/control" >"$work/tokensim.log" 2>&1 &
tokensim_pid=$!
exec 3>"$work/control"
export VELTRAKEY_VBUS="$bus" VELTRAKEY_LOCK_DIR="$work/lock"

echo "== Plugging the virtual token $serial"
echo "plug hs $serial" >&3
for _ in $(seq 100); do ls "$bus" | grep -q "#$serial\$" && break; sleep 0.05; done
sleep 0.3

echo "== Making two SM2 certificates and a seal"
for use in sign encrypt; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out "$work/$use.key"
  openssl req -x509 -key "$work/$use.key" -sm3 -days 365 -subj "/C=CN/O=Lumivar/CN=Lumivar $use" \
    -outform DER -out "$work/$use.der"
done
"$build/oesprovider/make_seal" --size 40 --armour >"$work/eseal.txt"

# Each provisioning step through skftool; the steps it does not offer are
# named, and the tool then shows what the token has.
provision() {
  local help missing=()
  help=$("${skftool[@]}" --help)
  for command in "app create" "container create" "cert import" "file write"; do
    grep -q "^  $command" <<<"$help" || missing+=("$command")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "   skftool does not offer yet: ${missing[*]}"
    echo "   the token keeps only its device information; the other pages will say what is missing"
    return 0
  fi
  export TRY_ADMIN_PIN=$admin_pin TRY_USER_PIN=$user_pin
  "${skftool[@]}" app create LUMIVAR --admin-pin-source env:TRY_ADMIN_PIN --pin-source env:TRY_USER_PIN
  "${skftool[@]}" --pin-source env:TRY_USER_PIN container create LUMIVAR SIGNER
  "${skftool[@]}" --pin-source env:TRY_USER_PIN cert import LUMIVAR SIGNER sign "$work/sign.der"
  "${skftool[@]}" --pin-source env:TRY_USER_PIN cert import LUMIVAR SIGNER encrypt "$work/encrypt.der"
  "${skftool[@]}" --pin-source env:TRY_USER_PIN file write LUMIVAR eseal "$work/eseal.txt"
  echo "   application LUMIVAR (user PIN $user_pin), container SIGNER with both certificates, file eseal"
}
echo "== Provisioning through skftool"
provision

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the window on (DISPLAY and WAYLAND_DISPLAY are empty)." >&2
  exit 1
fi
echo "== Starting tessaloom; type 'unplug $serial', 'plug hs $serial' or 'quit' here"
"$build/tool/tessaloom" --thirdlib "$work/thirdlib" &
tool_pid=$!
while kill -0 "$tool_pid" 2>/dev/null; do
  if read -r -t 1 line; then
    [ "$line" = quit ] && { kill "$tool_pid"; break; }
    echo "$line" >&3
  fi
done
wait "$tool_pid" 2>/dev/null || true
