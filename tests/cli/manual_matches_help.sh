#!/usr/bin/env bash
# The exit codes of talviren-imap-get's manual page are those its --help prints, word for word,
# and the manual names every option --help lists.
# Usage: manual_matches_help.sh PATH-TO-talviren-imap-get PATH-TO-talviren-imap-get.1
set -euo pipefail
tool=$1
manual=$2
help=$("$tool" --help)
from_help=$(sed -n '/^Exit status:/,$p' <<<"$help" | sed -n 's/^  \([0-9]\)  \(.*\)$/\1 \2/p')
# In the page: ".TP", ".B N", then the words, under .SH EXIT STATUS.
from_manual=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$manual" |
    awk '/^\.B [0-9]$/ { code = $2; getline; print code " " $0 }')
if [ -z "$from_help" ] || [ "$from_help" != "$from_manual" ]; then
    echo "the exit codes differ:" >&2
    diff <(echo "$from_help") <(echo "$from_manual") >&2 || true
    exit 1
fi
[ "$(wc -l <<<"$from_help")" -eq 8 ] || { echo "not the eight exit codes" >&2; exit 1; }
for option in $(grep -oE -- '--[a-z-]+' <<<"$help" | sort -u); do
    escaped=${option//-/\\\\-}
    grep -qE -- "$escaped|$option" "$manual" || { echo "the manual does not name $option" >&2; exit 1; }
done
# The page is well-formed groff.
if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$manual" 2>&1)
    [ -z "$warnings" ] || { echo "groff: $warnings" >&2; exit 1; }
fi
echo "the manual's exit codes and options are those of --help"
