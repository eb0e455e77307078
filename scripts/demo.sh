#!/usr/bin/env bash
# The main job: builds the SKF library, skftool and the virtual token, plugs
# a demo token into a private virtual bus and works with it through the SKF
# interface: list, device information, random bytes, an unplug and a plug
# seen as events; then the enrolment a token exists for: an application and a
# container with PINs, an SM2 key pair made on the token, a certificate
# request signed by the token, a certificate from a local test CA (openssl)
# imported into the container, a document signed on the token and the
# signature verified by openssl against the certificate. No hardware and no
# display needed; it cleans up after itself.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${VK_DEMO_BUILD_DIR:-build/release}
echo "== Building the SKF library, skftool and tokensim (in $build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target VeltrakeySKF skftool tokensim >/dev/null

skftool=("$build/skftool/skftool" --library "$build/middleware/libVeltrakeySKF.so")
tokensim="$build/tokensim/app/tokensim"
[ -x "$tokensim" ] || tokensim=$(find "$build/tokensim" -type f -name tokensim -perm -u+x | head -n 1)

source scripts/virtual-token-session.sh
start_virtual_token veltrakey-demo "$tokensim"

token_on_bus() { ls "$bus" 2>/dev/null | grep -q "#$1\$"; }
wait_for_bus() { # serial, present|absent
  for _ in $(seq 100); do
    if [ "$2" = present ] && token_on_bus "$1"; then sleep 0.2; return 0; fi
    if [ "$2" = absent ] && ! token_on_bus "$1"; then return 0; fi
    sleep 0.05
  done
  echo "tokensim did not make the token $2" >&2
  return 1
}

serial=DEMO0001
step() { echo; echo "== $*"; }

step "Plugging a virtual token (serial number $serial) into the bus $bus"
echo "plug hs $serial" >&3
wait_for_bus "$serial" present

step "skftool list"
"${skftool[@]}" list

step "skftool set-label \"Veltrakey demo\""
"${skftool[@]}" set-label "Veltrakey demo"

step "skftool info"
"${skftool[@]}" info

step "skftool random 32"
"${skftool[@]}" random 32

step "skftool wait, while the token is unplugged and plugged in again"
"${skftool[@]}" wait --events 2 --seconds 30 &
waiter=$!
sleep 1
echo "  (unplugging $serial)"
echo "unplug $serial" >&3
wait_for_bus "$serial" absent
sleep 1.5
echo "  (plugging $serial in again)"
echo "plug hs $serial" >&3
wait_for_bus "$serial" present
wait "$waiter"

# The enrolment. PINs come from a file in the private work folder; the
# test CA lives there too.
app=demo container=signing id=1234567812345678
umask 077
printf '%s\n' admin-PIN-1 user-PIN-1 >"$work/new-pins"
printf '%s\n' user-PIN-1 >"$work/user-pin"
user_pin=(--pin-source "file:$work/user-pin")
# openssl's chatter goes to a log, shown only when a step fails.
quietly() { "$@" >>"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; return 1; }; }
sm2=(-sm3 -sigopt "distid:$id")

step "Authenticating the device and creating the application \"$app\" with its PINs"
"${skftool[@]}" app create "$app" --pin-source "file:$work/new-pins"

step "Creating the container \"$container\""
"${skftool[@]}" container create "$app" "$container" "${user_pin[@]}"

step "Generating an SM2 key pair on the token (its public key:)"
"${skftool[@]}" key gen "$app" "$container" "${user_pin[@]}"

step "Making a certificate request, signed by the token"
"${skftool[@]}" req "$app" "$container" --subject "/CN=Demo User/O=Veltrakey demo" "$work/user.csr" "${user_pin[@]}"
openssl req -verify -in "$work/user.csr" -noout -vfyopt "distid:$id"

step "A local test CA (openssl, in $work) issues the certificate"
quietly openssl genpkey -algorithm SM2 -out "$work/ca.key"
quietly openssl req -x509 -new -key "$work/ca.key" "${sm2[@]}" -subj "/CN=Veltrakey demo CA" -days 30 -out "$work/ca.crt"
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature,nonRepudiation >"$work/user.ext"
quietly openssl x509 -req -in "$work/user.csr" -vfyopt "distid:$id" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
  -CAcreateserial "${sm2[@]}" -days 30 -extfile "$work/user.ext" -out "$work/user.crt"
openssl x509 -in "$work/user.crt" -noout -subject -issuer

step "Importing the certificate into the container"
"${skftool[@]}" cert import "$app" "$container" sign "$work/user.crt" "${user_pin[@]}"
"${skftool[@]}" cert list "$app"

step "Signing a document on the token"
echo "I, Demo User, agree to pay 100 yuan." >"$work/document.txt"
"${skftool[@]}" sign "$app" "$container" "$work/document.txt" "$work/document.sig" "${user_pin[@]}"
echo "document.txt signed: $(stat -c %s "$work/document.sig") bytes of DER signature"

step "Verifying the signature with openssl against the certificate read back from the token"
"${skftool[@]}" cert export "$app" "$container" sign "$work/token.crt" --format pem
openssl verify -CAfile "$work/ca.crt" -vfyopt "distid:$id" "$work/token.crt" | sed "s|$work/||"
openssl x509 -in "$work/token.crt" -noout -pubkey >"$work/token.pub"
openssl dgst "${sm2[@]}" -verify "$work/token.pub" -signature "$work/document.sig" "$work/document.txt"

step "Done: the token's signature is verified; the virtual token is unplugged and the bus removed."
