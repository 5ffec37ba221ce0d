#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed binary and manual page.
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/vorlix"
test -f "$prefix/share/man/man1/vorlix.1"
test -f "$prefix/share/doc/vorlix/summary.tpl"
cp "$source/examples/sample.dm2" "$prefix/sample.dm2"
report=$("$prefix/bin/vorlix" -report "$prefix/sample.dm2")
grep -q "Map:     The Proving Grounds (sample)" <<<"$report"
"$prefix/bin/vorlix" -bestdelta "$prefix/sample.dm2" -o "$prefix/best.dm2"
"$prefix/bin/vorlix" -nop "$prefix/best.dm2"
if command -v man >/dev/null; then
  man -l "$prefix/share/man/man1/vorlix.1" 2>/dev/null | grep -q -- "-bestdelta"
fi
status=0
"$prefix/bin/vorlix" >/dev/null 2>&1 || status=$?
test "$status" = 1
echo "installed binary works"
