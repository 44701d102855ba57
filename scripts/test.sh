#!/usr/bin/env bash
# Builds everything and runs every test twice: once in a normal build, once
# with AddressSanitizer and UndefinedBehaviorSanitizer; then runs each fuzz
# target for a minute. After each test run it names the tests that were
# skipped and why.
set -eu
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)

# run_ctest BUILD_DIR [ENV...]: ctest in BUILD_DIR, then the skipped tests.
run_ctest() {
  local dir=$1 rc=0
  shift
  (cd "$dir" && env "$@" ctest --output-on-failure -j "$jobs" --output-junit "$PWD/ctest-junit.xml") || rc=$?
  python3 scripts/skipped-tests.py "$dir/ctest-junit.xml" "$dir"
  return "$rc"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLPOST_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
run_ctest build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTOLLPOST_SANITIZE=ON -DTOLLPOST_BENCH=OFF \
  -DTOLLPOST_TESTS=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
run_ctest build-sanitize ASAN_OPTIONS=detect_leaks=1

# The fuzz targets, built with clang in build-fuzz, each run for a minute.
bash scripts/fuzz.sh
