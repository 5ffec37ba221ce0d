#!/usr/bin/env bash
# Builds vorlix twice, as a release and with AddressSanitizer + UndefinedBehaviorSanitizer, and
# runs the whole test suite in both; then the batch tests, whose passes run side by side, in a
# ThreadSanitizer build. Set VORLIX_DEMOS to a folder of recorded demos to run the tests on them
# too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
for kind in release sanitize; do
  dir=build/$kind
  if [ $kind = sanitize ]; then
    cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_SANITIZE=ON >/dev/null
  else
    cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build $dir
  echo "== $kind tests"
  ctest --test-dir $dir --output-on-failure -j "$jobs"
done
# the batches' threads under ThreadSanitizer: the tests that run passes side by side
dir=build/tsan
cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_TSAN=ON >/dev/null
cmake --build $dir
echo "== thread sanitizer tests"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" ctest --test-dir $dir --output-on-failure -j "$jobs" -R '^batch\.'
if command -v dpkg-deb >/dev/null 2>&1; then
  echo "== Debian package"
  (cd build/release && cpack -G DEB >/dev/null && dpkg-deb --info vorlix_*_*.deb | grep -E '^ (Package|Version|Depends):')
fi
