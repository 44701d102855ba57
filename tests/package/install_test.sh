#!/usr/bin/env bash
# `cmake --install` of this build tree into a fresh prefix: the programs in
# bin, the manual pages compressed in man1 and man5, the sample
# configuration, copyright and change log in the doc folder, and the units,
# whose service names the program under this prefix.
# Usage: install_test.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log"; rm -f "$prefix.log"; echo "cmake --install failed"; exit 1
fi
rm -f "$prefix.log"

expected="bin/msgbase
bin/rollcall
bin/tollpost
lib/systemd/system/tollpost.service
lib/systemd/system/tollpost.timer
share/doc/tollpost/changelog.Debian.gz
share/doc/tollpost/copyright
share/doc/tollpost/examples/Tollpost.Cfg
share/man/man1/msgbase.1.gz
share/man/man1/rollcall.1.gz
share/man/man1/tollpost.1.gz
share/man/man5/Tollpost.Cfg.5.gz"
got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
fail=0
if [ "$got" != "$expected" ]; then
  echo "installed files differ:"; diff <(echo "$expected") <(echo "$got"); fail=1
fi
for p in tollpost rollcall msgbase; do
  [ -x "$prefix/bin/$p" ] || { echo "bin/$p is not executable"; fail=1; }
done
for page in man1/tollpost.1 man1/rollcall.1 man1/msgbase.1 man5/Tollpost.Cfg.5; do
  gzip -t "$prefix/share/man/$page.gz" 2>/dev/null || { echo "$page.gz is not gzip"; fail=1; }
done
want="ExecStart=/usr/bin/flock --nonblock --conflict-exit-code 75 /var/lib/tollpost/tollpost.lock $prefix/bin/tollpost -out -in -l"
grep -qxF "$want" "$prefix/lib/systemd/system/tollpost.service" ||
  { echo "the service does not run $prefix/bin/tollpost:"; grep ExecStart "$prefix/lib/systemd/system/tollpost.service"; fail=1; }
"$prefix/bin/tollpost" -? | head -1 | grep -qx 'TOLLPOST 1.11d' || { echo "installed tollpost -? fails"; fail=1; }
[ $fail -eq 0 ] && echo "cmake --install puts every file in its place"
exit $fail
