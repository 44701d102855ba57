#!/bin/sh
# Runs every benchmark at its size, a tenth and ten times it, and writes
# BENCHMARKS.md at the top of the checkout (bench/report.py says how).
# Takes a few minutes.
#   bench/report.sh BIN_DIR [SCRATCH_DIR] [OUTPUT]
set -e
: "${1:?usage: report.sh BIN_DIR [SCRATCH_DIR] [OUTPUT]}"
exec python3 "$(dirname "$0")/report.py" "$@"
