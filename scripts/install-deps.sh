#!/usr/bin/env bash
# Installs from Debian's packages what one of the project's commands needs,
# when it is not there yet:
#
#   bash scripts/install-deps.sh build     the three programs (the demo)
#   bash scripts/install-deps.sh package   and the Debian package (lintian)
#   bash scripts/install-deps.sh [test]    and every test: GoogleTest, Google
#                                          Benchmark, the fuzzers' clang, and
#                                          what the end-to-end tests run
#
# No MTA is ever installed: the end-to-end tests fetch Debian's sendmail 8
# and Postfix with `apt-get download` and run them unpacked in namespaces of
# their own (tests/e2e/debian_unpack.sh), so the machine keeps its own MTA.
# Installing takes root: the script uses sudo when it is not run as root
# and sudo exists; with neither it names the packages to install and stops.
# When everything is installed, nothing is needed.
set -eu
profile=${1:-test}
build=(cmake g++ make pkg-config libgmime-3.0-dev libxml2-dev libsqlite3-dev libssl-dev
       python3)  # python3: the demo's sample mails
package=(dpkg-dev lintian man-db)
tests=(libgtest-dev libbenchmark-dev
       m4 sharutils util-linux iproute2  # the end-to-end tests: sendmail's m4, uudecode, unshare, ip
       clang libclang-rt-dev)            # the fuzz targets: clang, libFuzzer and the sanitizer runtimes
case $profile in
  build) packages=("${build[@]}") ;;
  package) packages=("${build[@]}" "${package[@]}") ;;
  test) packages=("${build[@]}" "${package[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [build|package|test]" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: no dpkg here, so the packages can't be checked." >&2
  echo "install-deps: needed: ${packages[*]} (Debian's names)." >&2
  exit 0
fi

# The MTAs of the end-to-end tests, unpacked into their cache ahead of the
# tests (which then need no network); apt's lists are read first when they
# know neither MTA yet. A failure here is only told: the tests say the same.
fetch_mtas() {
  [ "$profile" = test ] || return 0
  command -v apt-get >/dev/null 2>&1 || return 0
  if [ -z "$(apt-cache policy postfix sendmail-bin 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)"')" ]; then
    "${as_root[@]}" apt-get update >/dev/null || true
  fi
  bash "$(dirname "$0")/../tests/e2e/debian_unpack.sh" postfix sendmail-bin sendmail-cf >/dev/null ||
    echo "install-deps: the end-to-end tests' MTAs could not be unpacked yet (see above)" >&2
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
elif [ ${#missing[@]} -eq 0 ]; then
  as_root=(false)  # nothing to install; apt's lists can't be read again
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
if [ ${#missing[@]} -eq 0 ]; then
  fetch_mtas
  exit 0
fi
echo "install-deps: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
fetch_mtas
