# Shell helpers for the install tests: a private work folder, removed on exit,
# and a virtual token served by a tokensim program on a private bus.
work=$(mktemp -d "${TMPDIR:-/tmp}/vk-install-test.XXXXXX")
tokensim_pid=
cleanup() {
  if [ -n "$tokensim_pid" ]; then
    kill "$tokensim_pid" 2>/dev/null || true
    wait "$tokensim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# plug_virtual_token TOKENSIM SERIAL: serves one HID token on $work/bus and
# points the SKF library (and a private library lock) at it.
plug_virtual_token() {
  mkdir -m 700 "$work/bus" "$work/lock"
  "$1" --bus "$work/bus" --plug "hs:$2" </dev/null >"$work/tokensim.log" 2>&1 &
  tokensim_pid=$!
  for _ in $(seq 200); do
    if compgen -G "$work/bus/*#$2" >/dev/null; then
      export VELTRAKEY_VBUS="$work/bus" VELTRAKEY_LOCK_DIR="$work/lock"
      return 0
    fi
    sleep 0.05
  done
  cat "$work/tokensim.log" >&2
  fail "tokensim did not plug $2"
}

# expect_exit CODE COMMAND...: runs the command, output kept in $work/out.
expect_exit() {
  local want=$1 got=0
  shift
  "$@" >"$work/out" 2>&1 || got=$?
  [ "$got" -eq "$want" ] || { cat "$work/out" >&2; fail "'$*' exited with $got, expected $want"; }
}
