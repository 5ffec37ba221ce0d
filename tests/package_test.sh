#!/usr/bin/env bash
# Builds the Debian package of the build and has lintian check it: any error or warning fails.
# Exits 77 (skipped) where lintian is not installed and cannot be.
set -euo pipefail
build=$1
version=$2
if ! command -v lintian >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian >/dev/null 2>&1 || true
  fi
fi
if ! command -v lintian >/dev/null 2>&1; then
  echo "skipped: lintian is not installed (sudo apt-get install lintian)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb="$work/vorlix_${version}_$(dpkg --print-architecture).deb"
test -f "$deb"
# the version is the project's, and the pages Debian expects are there
dpkg-deb --field "$deb" Version | grep -qx "$version"
files=$(dpkg-deb -c "$deb")
grep -q 'usr/share/man/man1/vorlix.1.gz$' <<<"$files"
grep -q 'usr/share/doc/vorlix/copyright$' <<<"$files"
grep -q 'usr/share/doc/vorlix/changelog.gz$' <<<"$files"
tags=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
if [ -n "$tags" ]; then
  echo "lintian:"
  echo "$tags"
  exit 1
fi
echo "lintian accepts $(basename "$deb")"
