#!/bin/sh
# Builds the fuzz targets and the seed maker into the build folder given as
# argument (the programs land in OUT/bin): build.sh OUT. The build is the
# project's CMake build with TOLLPOST_FUZZ on and clang++ as compiler, so the
# targets link exactly the libraries the programs link.
set -eu
out=${1:?usage: build.sh OUTPUT_FOLDER}
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLLPOST_FUZZ=ON -DTOLLPOST_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target fuzz_targets
