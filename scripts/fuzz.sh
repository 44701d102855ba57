#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) in a build folder of their own and runs
# each one for a bounded time on its seed corpus (fuzz/corpus/NAME), all at
# once. Fails when any target finds a crash, a leak, a hang or a failed
# check; the input that shows it is kept in BUILD/findings/.
#
#   bash scripts/fuzz.sh [SECONDS]
#
# SECONDS per target (default: FUZZ_SECONDS, else 60). FUZZ_BUILD names the
# build folder (default: build-fuzz), FUZZ_TARGETS the targets to run (default:
# all). New inputs the fuzzer finds go to BUILD/corpus/NAME, never into the
# checkout.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build="$root/$build" ;; esac
jobs=$(nproc)

started=$(date +%s)
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLLPOST_FUZZ=ON -DTOLLPOST_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets >"$build/fuzz-build.log" 2>&1 || {
  cat "$build/fuzz-build.log" >&2
  echo "fuzz: the fuzz targets do not build" >&2
  exit 1
}
built=$(date +%s)

targets=${FUZZ_TARGETS:-$(cd fuzz/corpus && ls)}
rm -rf "$build/findings" "$build/corpus" "$build/logs"
mkdir -p "$build/findings" "$build/corpus" "$build/logs"

# The options of one target: its dictionary, its largest input, and quiet
# output for the gateway targets, which print what the gateway prints.
options() {
  case $1 in
    squish_reader_fuzz) echo "-dict=$root/fuzz/squish.dict -max_len=80000" ;;
    msg_reader_fuzz) echo "-dict=$root/fuzz/msg.dict -max_len=20000" ;;
    jam_reader_fuzz) echo "-dict=$root/fuzz/jam.dict -max_len=100000" ;;
    gateway_files_fuzz) echo "-close_fd_mask=3 -max_len=8192" ;;
    charset_fuzz) echo "-max_len=4096" ;;
    *) echo "-dict=$root/fuzz/mail.dict -close_fd_mask=3 -max_len=16384" ;;
  esac
}

pids=()
for t in $targets; do
  mkdir -p "$build/corpus/$t"
  # shellcheck disable=SC2046
  (cd "$build/corpus" &&
     ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$build/bin/$t" $(options "$t") -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
       "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1) &
  pids+=("$!:$t")
done

failed=()
for entry in "${pids[@]}"; do
  pid=${entry%%:*} t=${entry#*:}
  if wait "$pid"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
    echo "fuzz: $t: ${runs:-?} runs, no finding"
  else
    failed+=("$t")
    echo "fuzz: $t: FINDING (log: $build/logs/$t.log)" >&2
    grep -E 'ERROR|FUZZ CHECK FAILED|SUMMARY|runtime error|Test unit written' "$build/logs/$t.log" |
      head -20 >&2 || true
  fi
done
finished=$(date +%s)
echo "fuzz: build $((built - started)) s, runs $((finished - built)) s (${seconds} s a target)"
echo "fuzz: $((${#pids[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}; replay one with: $build/bin/TARGET $build/findings/TARGET-..." >&2
  exit 1
fi
