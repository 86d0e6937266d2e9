#!/usr/bin/env bash
# The README's tutorial as a user types it: the quick start's first command
# builds both tools the tutorial runs, and every line of the tutorial's
# block runs as written from the clone's top folder (here a copy of the
# files it may read, with the tools just built at build/default), exit code
# 0, its files and output as the tutorial says.
# Run as: readme_tutorial.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=${1:?usage: readme_tutorial.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: readme_tutorial.sh SOURCE_DIR BUILD_DIR}
readme=$src/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# block HEADING: the first ```sh block after the heading.
block() {
  awk -v heading="$1" '$0 == heading {found = 1} found && /^```sh$/ {inside = 1; next}
    inside && /^```$/ {exit} inside {print}' "$readme"
}

quick=$(block "## Quick start" | grep -v -E '^(#|$)' | head -n 1)
for tool in baler unbale; do
  [[ $quick =~ --target\ ([a-z_]+\ )*$tool( |$) ]] || fail "the first quick-start command does not build $tool: $quick"
done

tutorial=$(block "## A five-line tutorial")
[[ $(grep -c . <<<"$tutorial") == 5 ]] || fail "the tutorial is not five lines: $tutorial"
clone=$work/clone
mkdir -p "$clone/build/default"
cp -r "$src/example" "$src/README.md" "$clone/"
cp "$build/baler" "$build/unbale" "$clone/build/default/"
(cd "$clone" && env -i HOME="$work" PATH=/usr/bin:/bin bash -euo pipefail -c "$tutorial") >"$work/out" 2>"$work/err" ||
  fail "the tutorial failed: $(cat "$work/out" "$work/err")"
[[ ! -s $work/err ]] || fail "the tutorial wrote to standard error: $(cat "$work/err")"
for name in MAP.DAT HELP.TXT LOGO.PCX; do
  cmp "$clone/build/out/$name" "$src/example/$name" || fail "extract did not write $name as packed"
  grep -q -F "] $name" "$work/out" || fail "no listing line for $name: $(cat "$work/out")"
done
grep -q -F "Created bale file 'build/game.bal'" "$work/out" || fail "no bale file: $(cat "$work/out")"
[[ $(tail -c "$(wc -c <"$src/example/HELP.TXT")" "$work/out") == "$(cat "$src/example/HELP.TXT")" ]] ||
  fail "unbale cat did not end the output with HELP.TXT"
echo "the quick start builds both tools; the tutorial's five lines run as written"
