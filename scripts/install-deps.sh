#!/usr/bin/env bash
# Installs from Debian's packages what building and testing need, when it
# is not there yet. Installing takes root: the script uses sudo when it is
# not run as root and sudo exists; with neither it names the packages to
# install and stops. When everything is installed, nothing is needed.
set -eu
packages=(cmake g++ make libgtest-dev libbenchmark-dev python3)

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
  apt-get install -y --no-install-recommends "${missing[@]}"
