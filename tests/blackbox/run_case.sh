#!/usr/bin/env bash
# Runs one black-box case: a folder that holds the command line, the input
# files and what must come out. Usage: run_case.sh CASEDIR BINDIR
#
# A case folder may hold:
#   cmd      the command, run by bash in a fresh work folder (required)
#   in/      files and folders copied into the work folder first
#   env      KEY=VALUE lines added to the (otherwise nearly empty) environment
#   setup    a bash script run in the work folder before cmd (binary inputs,
#            file times, ...)
#   stdout   expected standard output, exactly (absent: must be empty)
#   stderr   expected standard error, exactly (absent: must be empty)
#   rc       expected exit code (absent: 0)
#   out/     files that must exist in the work folder afterwards, byte for byte
#   absent   paths (one a line) that must not exist afterwards
#   check    a bash script run in the work folder afterwards; must exit 0
#   mask     sed -E expressions applied to the actual stdout, stderr and out/
#            files before they are compared (what changes from run to run,
#            such as a time); a file "mask" beside the case folders applies
#            to every case of the group, before the case's own
# In stdout, stderr, env and out/ files, @WORK@ stands for the work folder.
# The scripts see WORK (the work folder), CASE (the case folder), BIN (the
# programs) and TOOLS (this folder).
set -u
case_dir=$(cd "$1" && pwd)
bin_dir=$(cd "$2" && pwd)
tools_dir=$(cd "$(dirname "$0")" && pwd)

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
work="$top/work"
mkdir "$work"
[ -d "$case_dir/in" ] && cp -a "$case_dir/in/." "$work/"

subst() { sed "s|@WORK@|$work|g" "$1"; }
masks=()
for m in "$case_dir/../mask" "$case_dir/mask"; do [ -f "$m" ] && masks+=(-f "$m"); done
# The actual file as it is compared: masked when the case says so.
masked() { if [ ${#masks[@]} -gt 0 ]; then sed -E "${masks[@]}" "$1"; else cat "$1"; fi; }

envs=(PATH="$bin_dir:/usr/bin:/bin:$tools_dir/guard" HOME="$work" TZ=UTC LC_ALL=C
      WORK="$work" CASE="$case_dir" BIN="$bin_dir" TOOLS="$tools_dir"
      PYTHONDONTWRITEBYTECODE=1)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
if [ -f "$case_dir/env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [ -z "$line" ] && continue
    envs+=("${line//@WORK@/$work}")
  done < "$case_dir/env"
fi

fail=0
say() { echo "$*" >&2; }

if [ -f "$case_dir/setup" ]; then
  if ! (cd "$work" && env -i "${envs[@]}" bash "$case_dir/setup"); then
    say "setup failed"; exit 1
  fi
fi

(cd "$work" && env -i "${envs[@]}" bash "$case_dir/cmd" </dev/null >"$top/stdout" 2>"$top/stderr")
rc=$?

want_rc=0
[ -f "$case_dir/rc" ] && want_rc=$(tr -d ' \n' <"$case_dir/rc")
if [ "$rc" != "$want_rc" ]; then
  say "exit code $rc, expected $want_rc"; fail=1
fi

for stream in stdout stderr; do
  if [ -f "$case_dir/$stream" ]; then subst "$case_dir/$stream" >"$top/want.$stream"
  else : >"$top/want.$stream"; fi
  masked "$top/$stream" >"$top/got.$stream"
  if ! cmp -s "$top/want.$stream" "$top/got.$stream"; then
    say "$stream differs (--- expected, +++ actual):"
    diff -u "$top/want.$stream" "$top/got.$stream" | cat -A | head -60 >&2
    fail=1
  fi
done

if [ -d "$case_dir/out" ]; then
  while IFS= read -r -d '' f; do
    rel=${f#"$case_dir/out/"}
    if [ ! -f "$work/$rel" ]; then
      say "missing output file $rel"; fail=1; continue
    fi
    if ! cmp -s <(subst "$f") <(masked "$work/$rel"); then
      say "output file $rel differs:"
      diff -u <(subst "$f") <(masked "$work/$rel") | cat -A | head -40 >&2
      fail=1
    fi
  done < <(find "$case_dir/out" -type f -print0)
fi

if [ -f "$case_dir/absent" ]; then
  while IFS= read -r p || [ -n "$p" ]; do
    [ -z "$p" ] && continue
    if [ -e "$work/$p" ]; then say "$p should not exist"; fail=1; fi
  done < "$case_dir/absent"
fi

if [ -f "$case_dir/check" ]; then
  if ! (cd "$work" && env -i "${envs[@]}" bash "$case_dir/check"); then
    say "check failed"; fail=1
  fi
fi

exit $fail
