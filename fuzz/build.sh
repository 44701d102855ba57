#!/bin/sh
# Builds the fuzz targets (message base, gateway files) and the seed maker into the folder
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
# The gateway's sysop files: configuration, user sources.
gateway="$root/gateway/run/config_file.cpp $root/gateway/run/text_utils.cpp $root/gateway/run/work_buffers.cpp $root/gateway/run/console.cpp $root/gateway/users/*.cpp"
# shellcheck disable=SC2086
$cxx $flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    $root/platform/*.cpp $gateway "$root/fuzz/gateway_files_fuzz.cpp" -o "$out/gateway_files_fuzz" &
pids="$pids $!"
# shellcheck disable=SC2086
$cxx $flags $lib "$root/fuzz/make_seeds.cpp" -o "$out/make_seeds" &
pids="$pids $!"
status=0
for pid in $pids; do wait "$pid" || status=1; done
exit $status
