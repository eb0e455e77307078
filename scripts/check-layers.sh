#!/usr/bin/env bash
# Usage: check-layers.sh SOURCE_DIR PUBLIC_DIR LAYER=ALLOWED,ALLOWED ...
# Fails when code in a layer folder of SOURCE_DIR includes a header it may
# not use. Each rule names a layer and the layers whose headers it may
# include besides its own; headers of PUBLIC_DIR are open to every layer.
# Every folder of SOURCE_DIR must have a rule.
set -euo pipefail
src=$1 public=$2
shift 2

declare -A allowed
for rule in "$@"; do
  layer=${rule%%=*}
  allowed[$layer]=",$layer,${rule#*=},"
done

failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

for dir in "$src"/*/; do
  layer=$(basename "$dir")
  if [ -z "${allowed[$layer]+set}" ]; then
    fail "$dir: a folder with no place in the layer table"
    continue
  fi
  while IFS=: read -r file line text; do
    if ! [[ $text =~ \"([^\"]*)\" ]]; then
      fail "$file:$line: an include this check cannot read"
      continue
    fi
    header=${BASH_REMATCH[1]}
    if [[ $header != */* ]]; then
      [ -f "$public/$header" ] || fail "$file:$line: \"$header\" is neither a public header nor named by its layer folder"
    elif [[ ${allowed[$layer]} != *",${header%%/*},"* ]]; then
      usable=${allowed[$layer]//,/ }
      fail "$file:$line: the $layer layer includes \"$header\"; it may use only:$usable"
    fi
  done < <(grep -rHn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) against the layer order"
  exit 1
fi
echo "every include of $src keeps to the layer order"
