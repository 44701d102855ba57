#!/usr/bin/env bash
# Builds the Debian package of tollpost: the three programs and their manual
# pages in a release build of their own with Debian's hardening flags
# (dpkg-buildflags), then CPack's DEB generator, then lintian.
#
#   bash scripts/package.sh [BUILD_DIR]     (default: build-package)
#
# The package lands in BUILD_DIR; its path is the last line printed.
# Install it with "dpkg -i", remove it with "dpkg --purge tollpost".
set -eu
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh package
dir=${1:-build-package}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

echo "== configure $dir (Release, dpkg-buildflags)"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTOLLPOST_SANITIZE=OFF -DTOLLPOST_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
echo "== build tollpost, rollcall, msgbase and the manual pages"
if ! cmake --build "$dir" -j "$(nproc)" --target tollpost rollcall msgbase tollpost_docs \
     >"$dir/package-build.log" 2>&1; then
  tail -40 "$dir/package-build.log"
  echo "package: the build failed (all of it in $dir/package-build.log)" >&2
  exit 1
fi
echo "== cpack -G DEB"
rm -f "$dir"/tollpost_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/tollpost_*.deb)
echo "== dpkg-deb --field"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Section
echo "== dpkg-deb --contents"
dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}'
echo "== lintian"
lintian --pedantic -I "$deb" 2>&1 | grep -v '^running with root privileges' || true
echo "$deb"
