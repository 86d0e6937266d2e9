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

check baler "-- --help --version -e -i -q -s" baler -
check baler "--help" baler list.txt --h
check baler "-isub1/ -isub2/" baler -isu
check baler "-ilib/ -isub1/ -isub2/" baler -q -i
check baler "lib list.txt" baler -q li
check baler "-x.dat" baler -q -- -x
check baler "-x.dat" baler -- -
check unbale "--help --version cat extract find list names verify" unbale ""
check unbale "extract" unbale ex
check unbale "--format=" unbale list game.bal --fo
check unbale "json tsv" unbale list game.bal --format = ""
check unbale "json" unbale list game.bal --format = j
check unbale "tsv" unbale list game.bal --format=t
check unbale "--format= --help --id --strict --version -d -e -f -i -k -n -q -s" unbale extract game.bal -
check unbale "lib sub1 sub2" unbale extract game.bal -d ""
check unbale "-isub1/ -isub2/" unbale verify game.bal -isu
check unbale "game.bal" unbale list ga
check unbale "" unbale cat game.bal --id ""

if ((failures > 0)); then
  echo "$failures completion checks failed"
  exit 1
fi
echo "all completion checks passed"
