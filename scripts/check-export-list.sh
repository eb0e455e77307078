#!/usr/bin/env bash
# Usage: check-export-list.sh HEADER LIST PREFIX=COUNT...
# Fails when LIST (the names a library must export) differs from the
# functions HEADER declares with SKF_EXPORT, or when the header declares
# other than COUNT functions whose names start with PREFIX (e.g. SKF_=150).
# With check-exports.sh, which compares the library with LIST, it ties the
# library to its public header.
set -euo pipefail
header=$1 list=$2
shift 2
status=0

# Declarations may wrap, so the header is read as one line. Every use of
# SKF_EXPORT outside its own definition must be a declaration read here:
# one in another shape would otherwise drop out unseen.
flat=$(grep -v -E '^\s*#' "$header" | tr '\n' ' ')
declared=$(grep -oE 'SKF_EXPORT +[A-Za-z_][A-Za-z_0-9 *]* +DEVAPI +[A-Za-z_][A-Za-z_0-9]* *\(' <<<"$flat" |
  sed -E 's/.*DEVAPI +([A-Za-z_0-9]+) *\($/\1/' | sort)
uses=$(grep -oE '\bSKF_EXPORT\b' <<<"$flat" | wc -l)
if [ "$uses" -ne "$(grep -c . <<<"$declared")" ]; then
  echo "$header: $uses uses of SKF_EXPORT, but $(grep -c . <<<"$declared") declarations read"
  status=1
fi
if [ -n "$(uniq -d <<<"$declared")" ]; then
  echo "$header declares more than once: $(uniq -d <<<"$declared" | tr '\n' ' ')"
  status=1
fi

expected=$(grep -v -E '^\s*(#|$)' "$list" | sort)
if [ -n "$(uniq -d <<<"$expected")" ]; then
  echo "$list names more than once: $(uniq -d <<<"$expected" | tr '\n' ' ')"
  status=1
fi
if [ "$(uniq <<<"$declared")" != "$(uniq <<<"$expected")" ]; then
  echo "$list differs from the exports $header declares:"
  diff <(uniq <<<"$declared") <(uniq <<<"$expected") |
    sed -e 's/^</not in the list:/' -e 's/^>/not declared:/' | grep -E '^not ' || true
  status=1
fi

for want in "$@"; do
  prefix=${want%%=*} count=${want#*=}
  found=$(grep -c "^$prefix" <<<"$declared" || true)
  if [ "$found" -ne "$count" ]; then
    echo "$header declares $found functions named $prefix*, not $count"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$(grep -c . <<<"$declared") functions declared in $header, all in $list"
exit "$status"
