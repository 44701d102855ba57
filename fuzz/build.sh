#!/bin/sh
# Builds the message-base fuzz targets and the seed maker into the folder
# given as argument: build.sh OUT
set -eu
out=${1:?usage: build.sh OUTPUT_FOLDER}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
cxx=${CXX:-clang++}
flags="-std=c++20 -g -O1 -fno-omit-frame-pointer -I$root"
lib="$root/platform/*.cpp $root/msgapi/*.cpp"
pids=""
for target in squish_reader_fuzz msg_reader_fuzz; do
    # shellcheck disable=SC2086
    $cxx $flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        $lib "$root/fuzz/$target.cpp" -o "$out/$target" &
    pids="$pids $!"
done
# shellcheck disable=SC2086
$cxx $flags $lib "$root/fuzz/make_seeds.cpp" -o "$out/make_seeds" &
pids="$pids $!"
status=0
for pid in $pids; do wait "$pid" || status=1; done
exit $status
