#!/usr/bin/env bash
# Installs what building and testing vorlix needs, when it is missing, from Debian's packages (as
# root), or says what to install: cmake, ninja, g++, GoogleTest, nlohmann-json and zlib to build
# (--build: only these); GNU parallel, strace, lintian, rsvg-convert and Chromium for the tests; clang for
# --fuzz.
set -euo pipefail
missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
if [ "${1:-}" != "--build" ]; then
  # the README's batch example runs through GNU parallel
  command -v parallel >/dev/null 2>&1 || missing+=(parallel)
  # a test watches the flushes and renames through strace
  command -v strace >/dev/null 2>&1 || missing+=(strace)
  # the package is checked with Debian's own checker
  command -v lintian >/dev/null 2>&1 || missing+=(lintian)
  # the pictures of -route are rendered by a real SVG renderer, its page opened in a real browser
  command -v rsvg-convert >/dev/null 2>&1 || missing+=(librsvg2-bin)
  command -v chromium >/dev/null 2>&1 || missing+=(chromium)
fi
if [ "${1:-}" = "--fuzz" ]; then
  command -v clang++ >/dev/null 2>&1 || missing+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing+=(libclang-rt-14-dev)
fi
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "vorlix needs: ${missing[*]} (sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
