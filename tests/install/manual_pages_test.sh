#!/usr/bin/env bash
# The manual pages describe what the programs offer: every command, option
# and exit code that skftool --help lists, and every option, stdin command and
# token variant that tokensim names, has an entry in its page; the pages are
# valid man(7) input where groff is present.
# Usage: manual_pages_test.sh SKFTOOL SKFTOOL_PAGE TOKENSIM TOKENSIM_PAGE
set -euo pipefail
skftool=$1 skftool_page=$2 tokensim=$3 tokensim_page=$4
. "$(dirname "$0")/virtual_token.sh"

# has_entry PAGE SECTION WORD: an item (.TP) of the section starts with WORD
# in bold.
has_entry() {
  # grep reads to the end (no -q), so nothing before it dies of a closed pipe.
  awk -v section=".SH $2" '/^\.SH / { inside = ($0 == section) } inside && item { print } { item = ($0 == ".TP") }' "$1" |
    sed 's/\\-/-/g' | grep -E "^\.(B|BI|BR) +${3}( |\"|\\\\f|\$)" >/dev/null ||
    fail "$(basename "$1") has no item for '$3' in $2"
}

"$skftool" --help >"$work/help"
sed -n '/^Commands:/,/^$/p' "$work/help" | awk 'NR > 1 && NF { print $1 }' >"$work/commands"
sed -n '/^Options:/,/^$/p' "$work/help" | awk '$1 ~ /^--/ { print $1 }' >"$work/options"
[ -s "$work/commands" ] && [ -s "$work/options" ] || fail "cannot read skftool --help"
# "Exit codes: 0 success, 1 the library ..., 6 the application, file, ...": a
# code is a number that starts the text or follows a comma.
sed -n '/^Exit codes:/,$p' "$work/help" | tr '\n' ' ' | sed 's/^Exit codes://' | grep -oE '(^|,) *[0-9]+ ' |
  tr -dc '0-9\n' >"$work/exit_codes"
grep -qx 4 "$work/exit_codes" || fail "cannot read the exit codes of skftool --help"
while read -r word; do has_entry "$skftool_page" COMMANDS "$word"; done <"$work/commands"
while read -r word; do has_entry "$skftool_page" OPTIONS "$word"; done <"$work/options"
while read -r word; do has_entry "$skftool_page" "EXIT STATUS" "$word"; done <"$work/exit_codes"

mkdir -m 700 "$work/bus"
"$tokensim" 2>"$work/usage" || true
printf 'frobnicate\nplug nosuch SN1\nquit\n' | "$tokensim" --bus "$work/bus" >"$work/replies"
grep -oE -- '--[a-z]+' "$work/usage" | sort -u >"$work/options"
sed -n 's/^error: commands are //p' "$work/replies" | tr ',' '\n' | awk 'NF { print $1 }' >"$work/commands"
sed -n 's/^error: unknown variant .*(\(.*\))$/\1/p' "$work/replies" | tr ', ' '\n\n' | awk 'NF' >"$work/variants"
[ -s "$work/options" ] && [ -s "$work/commands" ] && [ -s "$work/variants" ] || fail "cannot read tokensim's usage and replies"
while read -r word; do has_entry "$tokensim_page" OPTIONS "$word"; done <"$work/options"
while read -r word; do has_entry "$tokensim_page" COMMANDS "$word"; done <"$work/commands"
while read -r word; do has_entry "$tokensim_page" VARIANTS "$word"; done <"$work/variants"

if command -v groff >/dev/null; then
  for page in "$skftool_page" "$tokensim_page"; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
fi
echo "manual pages: OK"
