#!/usr/bin/env bash
# The bash completions of baler and unbale: each is sourced in a fresh bash,
# given a command line as the shell would split it, and what it offers
# (COMPREPLY) must be exactly the expected words.
# Run as: completion_test.sh <source root>
set -uo pipefail
root=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub1 sub2 lib
touch list.txt game.bal sunny.txt ./-x.dat

failures=0
# check <completion file> <expected words, sorted, space-separated> <words of the line...>
# The last word is the one being completed.
check() {
  local file=$1 expected=$2
  shift 2
  local got
  got=$(bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    "_${1}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' _ "$root/completion/$file" "$@")
  got=${got% }
  if [[ $got != "$expected" ]]; then
    echo "FAIL: $* -> [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

check baler "-- --check --depfile= --help --null --strict --version -e -h -i -q -s" baler -
check baler "--check" baler --c
check baler "--null" baler --n
check baler "--strict" baler -q --st
check baler "--depfile=" baler --d
check baler "game.bal" baler -q --depfile = ga
check baler "-x.dat game.bal lib list.txt sub1 sub2 sunny.txt" baler --depfile = ""
check baler "-x.dat game.bal lib list.txt sub1 sub2 sunny.txt" baler --depfile =
check baler "--help" baler list.txt --h
check baler "-isub1/ -isub2/" baler -isu
check baler "-ilib/ -isub1/ -isub2/" baler -q -i
check baler "lib list.txt" baler -q li
check baler "-x.dat" baler -q -- -x
check baler "-x.dat" baler -- -
check unbale "--help --version cat diff extract find list names verify" unbale ""
check unbale "extract" unbale ex
check unbale "--format=" unbale list game.bal --fo
check unbale "json text tsv" unbale list game.bal --format = ""
check unbale "json" unbale list game.bal --format = j
check unbale "text tsv" unbale list game.bal --format=t
check unbale "tsv" unbale list game.bal --format=ts
check unbale "--as-listed --entry --help --id --null --strict -d -e -f -i -k -n -q -s" unbale extract game.bal -
# Each command offers its own options only.
check unbale "--format= --help --null --strict -e -i -n -s" unbale list game.bal -
check unbale "--help --null --strict -e -i -n -s" unbale verify game.bal -
check unbale "--help --strict -e -i -s" unbale find game.bal -
check unbale "--entry --help --id --strict -e -i -s" unbale cat game.bal -
check unbale "--bare --control --help --strict -e" unbale names game.bal -
check unbale "--format= --help --null --strict -e -i -n -s" unbale diff a.bal b.bal -
check unbale "" unbale names game.bal -i
check unbale "" unbale verify game.bal --fo
check unbale "--format=" unbale diff a.bal b.bal --fo
check unbale "json text tsv" unbale diff a.bal b.bal --format=
check unbale "text tsv" unbale list game.bal --format t
check unbale "--entry" unbale cat game.bal --en
check unbale "" unbale extract game.bal --entry ""
check unbale "diff" unbale --help d
check unbale "lib sub1 sub2" unbale extract game.bal -d ""
check unbale "-isub1/ -isub2/" unbale verify game.bal -isu
check unbale "game.bal" unbale list ga
check unbale "" unbale cat game.bal --id ""

if ((failures > 0)); then
  echo "$failures completion checks failed"
  exit 1
fi
echo "all completion checks passed"
