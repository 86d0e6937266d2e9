#!/usr/bin/env bash
# The reader library's interfaces as installed: every installed header
# compiles alone as C++17 (no C++20-only construct), the C interface also as
# C99 with -pedantic; the shared library has the soname libbaler-reader.so.1
# and exports only the C interface (baler_*) and namespace baler, the
# symbols added since the first release in their own version node; the
# manual page baler_reader(3) is installed and its example runs as printed.
# Run as: installed_interfaces.sh PREFIX
#     or: installed_interfaces.sh --from-build BUILD (installs BUILD first)
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ ${1:-} == --from-build ]]; then
  prefix=$work/prefix
  cmake --install "$2" --prefix "$prefix" >/dev/null
else
  prefix=${1:?usage: installed_interfaces.sh PREFIX | --from-build BUILD}
fi
library=$(find "$prefix"/lib* -name 'libbaler-reader.so.*.*' -type f | head -n 1)
[[ -n $library ]] || { echo "libbaler-reader.so not found under $prefix" >&2; exit 1; }

for header in "$prefix"/include/baler/*.h; do
  printf '#include <baler/%s>\n' "$(basename "$header")" |
    c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ -
done
printf '#include <baler/reader.h>\n' | cc -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$prefix/include" -x c -
echo "headers: each compiles alone as C++17, reader.h as C99"

soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ $soname = libbaler-reader.so.1 ]] || { echo "$library: soname '$soname'" >&2; exit 1; }
foreign=$(nm -D --defined-only "$library" | awk '{print $3}' | c++filt |
  grep -v -E '^(baler_[a-z_]+|baler::.*|(typeinfo|typeinfo name|vtable) for baler::.*|BALER_READER_1(\.1)?)(@@BALER_READER_1(\.1)?)?$' || true)
[[ -z $foreign ]] || { echo "$library exports more than its interfaces:"; echo "$foreign"; exit 1; } >&2
for function in baler_open baler_open_memory baler_close baler_entry_count baler_entry_at baler_find \
  baler_find_name baler_read baler_read_chunks baler_id_name baler_status_text baler_last_error; do
  nm -D --defined-only "$library" | grep -q -E " T ${function}@@BALER_READER_1$" || { echo "$function not exported" >&2; exit 1; }
done
# Added with the mapped reader: in their own version node, the first node's
# symbols unchanged.
for function in baler_open_mapped baler_entry_data _ZN5baler10BaleReader3Map _ZNK5baler10BaleReader4View; do
  nm -D --defined-only "$library" | grep -q -E " T ${function}[A-Za-z0-9_]*@@BALER_READER_1\.1$" ||
    { echo "$function not exported in BALER_READER_1.1" >&2; exit 1; }
done
echo "$library: soname libbaler-reader.so.1, exports $(nm -D --defined-only "$library" | grep -c ' T ') functions, all baler_* or baler::"

# The manual page baler_reader(3) is installed, and its example, as printed,
# compiles as C99 against the installed header and library and does what the
# page says on a bale file the installed baler packs with -ebmp=pcx.
page=$(find "$prefix" -path '*/man3/baler_reader.3.gz' | head -n 1)
[[ -n $page ]] || { echo "baler_reader.3.gz not installed under $prefix" >&2; exit 1; }
gzip -dc "$page" | awk '/^\.EX/ {n++; next} /^\.EE/ {inside = 0} n == 1 && !/^\.EE/ && !done {print} /^\.EE/ && n == 1 {done = 1}' |
  sed 's/\\e/\\/g' >"$work/example.c"
grep -q 'baler_open_mapped' "$work/example.c" || { echo "no example in $page" >&2; exit 1; }
cc -std=c99 -Wall -Wextra -Werror -pedantic -I"$prefix/include" "$work/example.c" -o "$work/example" \
  -L"$(dirname "$library")" -lbaler-reader -Wl,-rpath,"$(dirname "$library")"
(
  cd "$work"
  printf 'logo-of-the-game' >logo.bmp
  printf 'help\n' >help.txt
  printf 'logo.bmp\nhelp.txt\n' >list.txt
  "$prefix/bin/baler" -q -ebmp=pcx list.txt game.bal >/dev/null
  ./example game.bal LOGO.BMP >logo.pcx
  cmp logo.bmp logo.pcx
  status=0
  ./example game.bal missing.dat 2>err.txt || status=$?
  [[ $status = 1 && $(cat err.txt) = "no such entry" ]] || { echo "example on a missing name: $status $(cat err.txt)"; exit 1; }
  status=0
  ./example nothere.bal logo.bmp 2>err.txt || status=$?
  [[ $status = 1 && $(cat err.txt) = "nothere.bal: cannot open: No such file or directory" ]] ||
    { echo "example on a missing file: $status $(cat err.txt)"; exit 1; }
) >&2
echo "$page: its example compiles as C99 and reads the entry the page says"
