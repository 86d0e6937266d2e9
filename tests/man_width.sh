#!/usr/bin/env bash
# Every manual page (docs/*.[1-9]) fits 80 columns as man shows it
# (MANWIDTH=80, characters counted, not bytes), and man warns of nothing.
# Run as: man_width.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: man_width.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for page in "$src"/docs/*.[1-9]; do
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/shown" 2>"$work/warnings"
  if [[ -s $work/warnings ]]; then
    echo "${page##*/}: $(cat "$work/warnings")" >&2
    status=1
  fi
  LC_ALL=C.UTF-8 python3 -c '
import sys
name = sys.argv[2]
wide = [line.rstrip("\n") for line in open(sys.argv[1], encoding="utf-8") if len(line.rstrip("\n")) > 80]
for line in wide:
    print(f"{name}: {len(line)} columns: {line}", file=sys.stderr)
sys.exit(1 if wide else 0)' "$work/shown" "${page##*/}" || status=1
done
((status == 0)) && echo "every manual page fits 80 columns"
exit $status
