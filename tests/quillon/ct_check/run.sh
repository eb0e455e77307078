#!/usr/bin/env bash
# The side-channel checks of Quillon with one compiler:
#   run.sh CC CXX BUILD_DIR
# builds the library and driver.cpp without sanitizers, then
#  1. runs each secret-handling call under memcheck with its secrets marked
#     undefined: any report (a branch or an address that depends on a secret)
#     fails; the two deliberately leaky cases must be reported;
#  2. counts instructions (callgrind) of signing, key exchange and decryption
#     over edge nonces and keys: the counts within each series must be equal;
#  3. scans the released stack after each call for secret bytes.
set -uo pipefail
cc=$1 cxx=$2 build=$3
here=$(cd "$(dirname "$0")" && pwd)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=$cc CXX=$cxx cmake -S "$here" -B "$build" -G Ninja "${launcher[@]}" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j2 || exit 1
driver=$build/ct_driver
status=0

memcheck=(valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --num-callers=30 -q)
for c in sign decrypt keygen kx sm4 sm9 sm9_two_party two_party two_party_keygen; do
  if "${memcheck[@]}" "$driver" track "$c"; then
    echo "PASS track $c"
  else
    echo "FAIL track $c: a branch or address depends on a secret (see above)"; status=1
  fi
done
for c in leaky_branch leaky_table; do
  "${memcheck[@]}" "$driver" track "$c" >"$build/$c.log" 2>&1
  if [ $? -eq 99 ]; then
    echo "PASS track $c is reported"
  else
    echo "FAIL track $c: the deliberate leak went unnoticed"; cat "$build/$c.log"; status=1
  fi
done

for g in sign kx decrypt; do
  rm -f "$build"/callgrind."$g".*
  valgrind --tool=callgrind -q --callgrind-out-file="$build/callgrind.$g" "$driver" count "$g" || status=1
  # One dump per call: "desc: Trigger: Client Request: <series> <value>" and
  # "summary: <instructions>". Within a series every count must be equal.
  report=$(for f in "$build"/callgrind."$g".*; do
    awk '/^desc: Trigger: Client Request:/ { sub(/^desc: Trigger: Client Request: /, ""); label = $0 }
         /^summary:/ { print label "\t" $2 }' "$f"
  done | sort)
  echo "$report"
  if echo "$report" | awk -F'\t' '{ n = split($1, w, " "); series = w[1] " " w[2]
                                     if (series in seen && seen[series] != $2) bad = 1; seen[series] = $2 }
                                   END { exit bad }'; then
    echo "PASS count $g: equal instruction counts in each series"
  else
    echo "FAIL count $g: instruction counts differ"; status=1
  fi
  [ -n "$report" ] || { echo "FAIL count $g: no dumps"; status=1; }
done

if "$driver" residue; then
  echo "PASS residue: nothing secret left on the released stack"
else
  echo "FAIL residue"; status=1
fi
exit $status
