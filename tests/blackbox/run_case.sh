#!/usr/bin/env bash
# Runs one black-box case: a folder that holds the command line, the input
# files and what must come out. Usage: run_case.sh CASEDIR BINDIR [KIND]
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
#   kinds    the area kinds the case runs on, one a line (squish, jam): the
#            case is the same for each but where its files say otherwise
# In stdout, stderr, env and out/ files, @WORK@ stands for the work folder.
# The scripts see WORK (the work folder), CASE (the case folder), BIN (the
# programs) and TOOLS (this folder), and AREA_KIND and AREA_MARK: the area
# kind of this run (KIND, squish without one) and the mark that follows an
# area's path in the configuration ("$" for squish, "!" for jam). In those
# files and in the files of in/, @KIND@ and @MARK@ stand for them, and a
# line that begins with @squish@ or @jam@ is there (without that tag) only
# in a run of that kind, and a file stdout.KIND, stderr.KIND or rc.KIND
# takes the place of stdout, stderr or rc. "$TOOLS/expected FILE" prints a
# file of the case so, for a check script that compares with one.
set -u
case_dir=$(cd "$1" && pwd)
bin_dir=$(cd "$2" && pwd)
tools_dir=$(cd "$(dirname "$0")" && pwd)
kind=${3:-squish}
case $kind in
  squish) mark='$' ;;
  jam) mark='!' ;;
  *) echo "unknown area kind $kind" >&2; exit 1 ;;
esac

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
work="$top/work"
mkdir "$work"
[ -d "$case_dir/in" ] && cp -a "$case_dir/in/." "$work/"

# The sed script of the substitutions (see above).
kind_lines="/^@\(squish\|jam\)@/{/^@$kind@/!d;s/^@$kind@//}"
subst() { sed -e "s|@WORK@|$work|g" -e "s|@KIND@|$kind|g" -e "s|@MARK@|$mark|g" -e "$kind_lines" "$1"; }
grep -rlZ -e @KIND@ -e @MARK@ -e '^@squish@' -e '^@jam@' "$work" 2>/dev/null |
  xargs -0 -r sed -i -e "s|@KIND@|$kind|g" -e "s|@MARK@|$mark|g" -e "$kind_lines"
masks=()
for m in "$case_dir/../mask" "$case_dir/mask"; do [ -f "$m" ] && masks+=(-f "$m"); done
# The actual file as it is compared: masked when the case says so.
masked() { if [ ${#masks[@]} -gt 0 ]; then sed -E "${masks[@]}" "$1"; else cat "$1"; fi; }

envs=(PATH="$bin_dir:/usr/bin:/bin:$tools_dir/guard" HOME="$work" TZ=UTC LC_ALL=C
      WORK="$work" CASE="$case_dir" BIN="$bin_dir" TOOLS="$tools_dir"
      AREA_KIND="$kind" AREA_MARK="$mark" PYTHONDONTWRITEBYTECODE=1)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
if [ -f "$case_dir/env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [ -z "$line" ] && continue
    line=${line//@WORK@/$work}
    line=${line//@KIND@/$kind}
    envs+=("${line//@MARK@/$mark}")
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

# The file of the case for this run: NAME.KIND in place of NAME.
for_kind() { if [ -f "$case_dir/$1.$kind" ]; then echo "$case_dir/$1.$kind"; else echo "$case_dir/$1"; fi; }

want_rc=0
[ -f "$(for_kind rc)" ] && want_rc=$(tr -d ' \n' <"$(for_kind rc)")
if [ "$rc" != "$want_rc" ]; then
  say "exit code $rc, expected $want_rc"; fail=1
fi

for stream in stdout stderr; do
  if [ -f "$(for_kind $stream)" ]; then subst "$(for_kind $stream)" >"$top/want.$stream"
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

# CASE_SAVE=DIR keeps what the run left for a look: DIR/stdout, DIR/stderr
# and the work folder as DIR/work.
if [ -n "${CASE_SAVE:-}" ]; then
  rm -rf "$CASE_SAVE" && mkdir -p "$CASE_SAVE" &&
    cp -a "$top/stdout" "$top/stderr" "$work" "$CASE_SAVE/"
fi

exit $fail
