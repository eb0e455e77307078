# Sourced by the scripts that work with a virtual token for a person (the
# main job, the Tessaloom try-out): a private work folder holding a bus, a
# store and a lock folder, and tokensim on that bus reading its console
# commands (plug, unplug, quit) from file descriptor 3. Everything is stopped
# and removed when the script exits.

# start_virtual_token NAME TOKENSIM: sets work, bus and tokensim_pid, and
# points the library at the bus and at a lock of its own, apart from other
# programs on this machine.
start_virtual_token() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  bus="$work/bus"
  mkdir -m 700 "$bus" "$work/store" "$work/lock"
  mkfifo "$work/control"
  tokensim_pid=
  trap stop_virtual_token EXIT
  "$2" --bus "$bus" --store "$work/store" <"$work/control" >"$work/tokensim.log" 2>&1 &
  tokensim_pid=$!
  exec 3>"$work/control"
  export VELTRAKEY_VBUS="$bus" VELTRAKEY_LOCK_DIR="$work/lock"
}

stop_virtual_token() {
  if [ -n "$tokensim_pid" ]; then
    echo quit >&3 2>/dev/null || true
    exec 3>&- || true
    wait "$tokensim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
