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

source scripts/virtual-token-session.sh
start_virtual_token tessaloom-try "$tokensim"
mkdir -p "$work/thirdlib/SKF"
ln -s "$library" "$work/thirdlib/SKF/libVeltrakeySKF.so"
ln -s "$PWD/$build/tool/thirdlib/liboes.so" "$work/thirdlib/liboes.so"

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

# Provisioning through skftool: PINs come from the environment, in the order
# the commands ask for them (app create: administrator, then user).
provision() {
  local help missing=()
  help=$("${skftool[@]}" --help)
  for family in app container cert file; do
    grep -q "^  $family " <<<"$help" || missing+=("$family")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "   this skftool has no commands for: ${missing[*]}"
    echo "   the token keeps only its device information; the other pages will say what is missing"
    return 0
  fi
  export TRY_ADMIN_PIN=$admin_pin TRY_USER_PIN=$user_pin
  local user=(--pin-source env:TRY_USER_PIN)
  "${skftool[@]}" --pin-source env:TRY_ADMIN_PIN "${user[@]}" app create LUMIVAR >/dev/null
  "${skftool[@]}" "${user[@]}" container create LUMIVAR SIGNER >/dev/null
  "${skftool[@]}" "${user[@]}" cert import LUMIVAR SIGNER sign "$work/sign.der" >/dev/null
  "${skftool[@]}" "${user[@]}" cert import LUMIVAR SIGNER exchange "$work/encrypt.der" >/dev/null
  "${skftool[@]}" "${user[@]}" file write LUMIVAR eseal "$work/eseal.txt" --read-rights FF --write-rights 10 >/dev/null
  echo "   application LUMIVAR (user PIN $user_pin, administrator PIN $admin_pin),"
  echo "   container SIGNER with a signing and an encryption certificate, file eseal"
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
