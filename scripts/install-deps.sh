#!/usr/bin/env bash
# Installs from Debian's packages what building and testing need, when it
# is not there yet. Installing takes root: the script uses sudo when it is
# not run as root and sudo exists; with neither it names the packages to
# install and stops. When everything is installed, nothing is needed.
set -eu
packages=(cmake g++ make libgtest-dev libbenchmark-dev python3 m4 sharutils util-linux
          dpkg-dev lintian man-db
          pkg-config libgmime-3.0-dev libxml2-dev libsqlite3-dev libssl-dev
          clang libclang-rt-dev)  # the fuzz targets: clang, libFuzzer and the sanitizer runtimes
# The end-to-end tests run the real sendmail 8 (tests/e2e). Debian lets one
# MTA be installed at a time, so sendmail is installed only where no other
# MTA is (those tests are skipped there, and fail under CI).
mta_packages=(sendmail-bin sendmail-cf)

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: no dpkg here, so the packages can't be checked." >&2
  echo "install-deps: the build needs: ${packages[*]} (Debian's names)." >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
other_mta=$(dpkg-query -W -f='${Package} ${Status} ${Provides}\n' 2>/dev/null |
  awk '$1 != "sendmail-bin" && $4 == "installed" && /mail-transport-agent/ { print $1; exit }')
mta_missing=()
for p in "${mta_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || mta_missing+=("$p")
done
if [ ${#mta_missing[@]} -gt 0 ] && [ -n "$other_mta" ]; then
  echo "install-deps: $other_mta is this machine's MTA; sendmail 8 is not installed in its place, so the end-to-end tests are skipped." >&2
  mta_missing=()
fi
if [ ${#missing[@]} -eq 0 ] && [ ${#mta_missing[@]} -gt 0 ] &&
  [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
  echo "install-deps: ${mta_missing[*]} not installed (it takes root): the end-to-end tests are skipped." >&2
  exit 0
fi
missing+=("${mta_missing[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  {
    echo "install-deps: these Debian packages are missing: ${missing[*]}"
    echo "install-deps: installing them takes root, and there is no sudo here."
    echo "install-deps: ask an administrator to run:"
    echo "    apt-get update && apt-get install -y ${missing[*]}"
    echo "install-deps: then run this again."
  } >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
# The tests run sendmail as a program with a configuration of their own;
# no daemon that the package may have started stays running.
if [ ${#mta_missing[@]} -gt 0 ] && command -v invoke-rc.d >/dev/null 2>&1; then
  "${as_root[@]}" invoke-rc.d sendmail stop >/dev/null 2>&1 || true
fi
