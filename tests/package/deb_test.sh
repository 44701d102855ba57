#!/usr/bin/env bash
# The Debian package, made from this build tree with the project's CPack
# configuration: its contents and fields (dpkg-deb), lintian (no error), and,
# when run as root, dpkg -i, the installed programs and manual pages, and
# removal. The system is left as it was found: the install step is skipped
# when a tollpost package or program is already there, and the package is
# purged again whatever happens.
# Usage: deb_test.sh BUILD_DIR SANITIZE   (exit 77: skipped)
set -u
build=$(cd "$1" && pwd)
sanitize=$2
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d /tmp/tollpost-deb-test.XXXXXX)
installed=0
cleanup() {
  if [ $installed -eq 1 ]; then
    dpkg --purge tollpost >"$work/purge.log" 2>&1 || { echo "dpkg --purge tollpost failed:"; cat "$work/purge.log"; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The package is made from what this tree built (the CPack configuration
# installs it without building anything), into a folder of this test's own.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not build the package"; }
debs=("$work"/out/tollpost_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single package in $work/out"
deb=${debs[0]}
echo "built $(basename "$deb")"

# --- contents: exactly these paths, owners and modes ----------------------
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/msgbase
-rwxr-xr-x root/root ./usr/bin/rollcall
-rwxr-xr-x root/root ./usr/bin/tollpost
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/systemd/
drwxr-xr-x root/root ./usr/lib/systemd/system/
-rw-r--r-- root/root ./usr/lib/systemd/system/tollpost.service
-rw-r--r-- root/root ./usr/lib/systemd/system/tollpost.timer
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tollpost/
-rw-r--r-- root/root ./usr/share/doc/tollpost/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/tollpost/copyright
drwxr-xr-x root/root ./usr/share/doc/tollpost/examples/
-rw-r--r-- root/root ./usr/share/doc/tollpost/examples/Tollpost.Cfg
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/msgbase.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/rollcall.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/tollpost.1.gz
drwxr-xr-x root/root ./usr/share/man/man5/
-rw-r--r-- root/root ./usr/share/man/man5/Tollpost.Cfg.5.gz"
got=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | LC_ALL=C sort -k3)
[ "$got" = "$expected" ] || { diff <(echo "$expected") <(echo "$got"); fail "dpkg-deb -c: contents differ"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tollpost ] || fail "Package: $(field Package)"
[ "$(field Section)" = mail ] || fail "Section: $(field Section)"
[ "$(field Recommends)" = "default-mta | mail-transport-agent" ] || fail "Recommends: $(field Recommends)"
depends=$(field Depends)
for lib in libc6 libstdc++6; do
  [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done
# libcrypto is opened at run time, out of dpkg-shlibdeps' sight: its package
# is named all the same.
crypto=$(ldconfig -p | awk '/libcrypto\.so\.[0-9]+ .*x86-64|libcrypto\.so\.[0-9]+ \(libc6\)/ {print $NF; exit}')
if [ -n "$crypto" ]; then
  crypto_package=$(dpkg-query -S "$(readlink -f "$crypto")" 2>/dev/null | sed 's/[:,].*//')
  [ -z "$crypto_package" ] || [[ ", $depends," == *", $crypto_package"[\ ,]* ]] ||
    fail "Depends lacks $crypto_package (libcrypto): $depends"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/tollpost.service |
  grep -q ' /usr/bin/tollpost -out -in -l$' || fail "the packaged service does not run /usr/bin/tollpost -out -in -l"

if [ "$sanitize" = 1 ] || [ "$sanitize" = ON ]; then
  echo "sanitizer build: contents checked; lintian and the install are left to the normal build"
  exit 0
fi

# --- lintian: no error -----------------------------------------------------
if ! command -v lintian >/dev/null 2>&1; then
  [ "${CI:-}" = true ] && fail "lintian is not installed (scripts/install-deps.sh installs it)"
  skip "lintian is not installed (scripts/install-deps.sh installs it)"
fi
lintian --pedantic -I "$deb" >"$work/lintian.log" 2>&1
grep -v '^running with root privileges' "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi
echo "lintian: no error"

# --- install, run, remove (root only) --------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: dpkg -i, the installed programs and the removal are not tried"
  exit 0
fi
# One install at a time, also across build trees.
exec 9>/tmp/tollpost-deb-test.lock
flock -w 300 9 || fail "another package test holds /tmp/tollpost-deb-test.lock"
status=$(dpkg-query -W -f='${Status}' tollpost 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != "unknown ok not-installed" ] && [ "$status" != "purge ok not-installed" ]; then
  echo "a tollpost package is on this system ($status): the install step is left out"
  exit 0
fi
for p in tollpost rollcall msgbase; do
  if [ -e "/usr/bin/$p" ]; then
    echo "/usr/bin/$p exists outside the package: the install step is left out"
    exit 0
  fi
done

# dpkg waits for no one: another dpkg or apt run holding its lock is waited out.
for try in $(seq 1 60); do
  if dpkg -i "$deb" >"$work/install.log" 2>&1; then installed=1; break; fi
  grep -q 'lock' "$work/install.log" || break
  sleep 2
done
if [ $installed -ne 1 ]; then
  cat "$work/install.log"
  installed=1  # whatever dpkg left half-installed is purged on the way out
  fail "dpkg -i failed"
fi
echo "installed"

out=$(/usr/bin/tollpost -? 2>&1); rc=$?
[ $rc -eq 0 ] || fail "tollpost -? ended with $rc"
[ "$(echo "$out" | head -1)" = "TOLLPOST 1.11d" ] || fail "tollpost -? printed: $out"
/usr/bin/msgbase -? >/dev/null || fail "msgbase -? failed"
/usr/bin/rollcall >/dev/null; [ $? -eq 255 ] || fail "rollcall without arguments did not end with 255"
[ "$(man -w tollpost)" = /usr/share/man/man1/tollpost.1.gz ] || fail "man -w tollpost: $(man -w tollpost 2>&1)"
[ "$(man -w 5 Tollpost.Cfg)" = /usr/share/man/man5/Tollpost.Cfg.5.gz ] || fail "man -w 5 Tollpost.Cfg: $(man -w 5 Tollpost.Cfg 2>&1)"
[ "$(man -w rollcall)" = /usr/share/man/man1/rollcall.1.gz ] || fail "man -w rollcall"
[ "$(man -w msgbase)" = /usr/share/man/man1/msgbase.1.gz ] || fail "man -w msgbase"
MANWIDTH=80 man tollpost 2>/dev/null | grep -q 'mail gateway between Internet mail' || fail "man tollpost shows no page"
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify /usr/lib/systemd/system/tollpost.timer /usr/lib/systemd/system/tollpost.service \
    >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify finds fault with the units"; }
  echo "systemd-analyze verify: units are sound"
fi
echo "tollpost -?, man -w and the units work from the installed files"

dpkg --purge tollpost >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge tollpost failed"; }
installed=0
[ -e /usr/bin/tollpost ] && fail "/usr/bin/tollpost is still there after the purge"
status=$(dpkg-query -W -f='${Status}' tollpost 2>/dev/null || true)
case "$status" in ''|*not-installed) ;; *) fail "after the purge dpkg says: $status" ;; esac
echo "removed again"
