# Debian packages unpacked into a cache folder of the project's, never
# installed: the end-to-end tests run each MTA they test (sendmail 8,
# Postfix) from its unpacked package, so the machine keeps the MTA it has
# (or none) and its package database stays as it was.
#
# Sourced by the MTA harnesses (sendmail8.sh, postfix.sh); also a command
# that fills the cache ahead of a run without network:
#     bash tests/e2e/debian_unpack.sh postfix sendmail-bin sendmail-cf
#
# A package is fetched with `apt-get download` from the machine's own
# configured Debian mirror, at the version that apt names as its candidate,
# and unpacked with `dpkg-deb -x` into CACHE/PACKAGE_VERSION/root. The
# library packages it depends on that the machine lacks are unpacked beside
# it the same way (and theirs, in turn); the unpacked library folders are
# then put on the programs' LD_LIBRARY_PATH. The cache is
# $TOLLPOST_DEBIAN_CACHE, else ~/.cache/tollpost/debian ($XDG_CACHE_HOME
# when set). An unpacked package is used again by every later run at the
# same version; without the mirror (no network), the newest unpacked
# version of the package in the cache is used, and said so.
#
# How it fails: debian_unpack returns 1 with the reason in DEBIAN_UNPACK_WHY
# (no apt here, no candidate version, no mirror and nothing cached, a
# package that does not unpack); it never leaves a half-unpacked folder in
# the cache: a package is unpacked into a temporary folder, then renamed,
# under a lock that parallel test runs share.

debian_cache_dir() {
  local dir=${TOLLPOST_DEBIAN_CACHE:-${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/tollpost/debian}
  mkdir -p "$dir" 2>/dev/null && [ -w "$dir" ] || return 1
  (cd "$dir" && pwd)
}

# "PACKAGE VERSION" lines: the version of each PACKAGE that apt would
# install, from its local lists (one apt-cache call for them all: each
# call reads the whole package lists).
debian_candidates() {
  LC_ALL=C apt-cache policy "$@" 2>/dev/null |
    awk '/^[^ ].*:$/ { pkg = substr($0, 1, length($0) - 1) }
         $1 == "Candidate:" && $2 != "(none)" { print pkg, $2 }'
}

# Installed on this machine (its files are where its programs look)?
debian_installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# The packages that the unpacked package in DIR depends on, one a line, as
# its control file names them: of a choice (a | b), the first one that is
# installed, else the first.
debian_depends() {
  [ -f "$1/depends" ] || return 0
  tr ',' '\n' <"$1/depends" | sed -e 's/([^)]*)//g' -e 's/:any//g' | while read -r line; do
    local pick= p
    for p in ${line//|/ }; do
      [ -n "$pick" ] || pick=$p
      if debian_installed "$p"; then pick=$p; break; fi
    done
    [ -n "$pick" ] && echo "$pick"
  done
}

# debian_unpack_one PACKAGE [VERSION]: sets DEBIAN_UNPACK_DIR to the folder
# of the unpacked PACKAGE (its files below root/), fetched and unpacked
# first when the cache lacks VERSION, apt's candidate.
debian_unpack_one() {
  local pkg=$1 version=${2:-} cache dir tmp deb
  cache=$(debian_cache_dir) || { DEBIAN_UNPACK_WHY="no cache folder can be made (set TOLLPOST_DEBIAN_CACHE)"; return 1; }
  if [ -n "$version" ]; then
    dir=$cache/${pkg}_${version//:/%3a}
    [ -f "$dir/ok" ] && { DEBIAN_UNPACK_DIR=$dir; return 0; }
  fi
  (
    exec 9>"$cache/.lock"
    flock -w 600 9 || { echo "the cache lock was not had within ten minutes" >"$cache/.why.$$"; exit 1; }
    [ -n "$version" ] && [ -f "$dir/ok" ] && exit 0
    if [ -n "$version" ]; then
      tmp=$(mktemp -d "$cache/.unpack.XXXXXX") || exit 1
      if (cd "$tmp" && apt-get -q -o APT::Sandbox::User=root download "$pkg=$version") \
        >"$tmp/download.log" 2>&1; then
        deb=$(ls "$tmp"/*.deb 2>/dev/null | head -1)
        if [ -n "$deb" ] && dpkg-deb -x "$deb" "$tmp/root" 2>>"$tmp/download.log"; then
          grep -m1 '^Get:' "$tmp/download.log" >"$tmp/source" || true
          dpkg-deb -f "$deb" Pre-Depends Depends | sed 's/^[A-Za-z-]*: //' | paste -sd, >"$tmp/depends"
          rm -f "$deb"
          chmod 755 "$tmp"
          touch "$tmp/ok"
          rm -rf "$dir" && mv "$tmp" "$dir" && exit 0
        fi
      fi
      tail -3 "$tmp/download.log" >"$cache/.why.$$" 2>/dev/null
      rm -rf "$tmp"
    fi
    exit 2
  )
  case $? in
    0) DEBIAN_UNPACK_DIR=$dir; return 0 ;;
    1) DEBIAN_UNPACK_WHY="$pkg: $(cat "$cache/.why.$$" 2>/dev/null)"; rm -f "$cache/.why.$$"; return 1 ;;
  esac
  # Not fetched: the newest version unpacked before, if any.
  local why old
  why=$(cat "$cache/.why.$$" 2>/dev/null | tr '\n' ' '); rm -f "$cache/.why.$$"
  old=$(ls -d "$cache/${pkg}_"*/ok 2>/dev/null | sed 's|/ok$||' | sort -V | tail -1)
  if [ -n "$old" ]; then
    echo "e2e: $pkg${version:+ $version} could not be fetched; using the unpacked ${old##*/} from the cache" >&2
    DEBIAN_UNPACK_DIR=$old
    return 0
  fi
  if [ -z "$version" ]; then
    DEBIAN_UNPACK_WHY="apt knows no version of $pkg (run apt-get update) and the cache $cache has none"
  else
    DEBIAN_UNPACK_WHY="$pkg $version could not be fetched from the Debian mirror ($why) and the cache $cache has no unpacked copy"
  fi
  return 1
}

# debian_unpack PACKAGE...: unpacks the packages and the library packages
# they need that the machine lacks. Sets DEBIAN_ROOT (the root of the first
# package), DEBIAN_ROOTS (every root, one a line) and DEBIAN_LIBRARY_PATH
# (the library folders of the unpacked roots, colon-separated).
debian_unpack() {
  command -v apt-get >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1 &&
    command -v dpkg-query >/dev/null 2>&1 ||
    { DEBIAN_UNPACK_WHY="not a Debian machine (no apt-get, dpkg-deb)"; return 1; }
  command -v flock >/dev/null 2>&1 || { DEBIAN_UNPACK_WHY="no flock (util-linux)"; return 1; }
  local queue=("$@") seen=" " pkg dir root dep lib arch next versions
  DEBIAN_ROOT= DEBIAN_ROOTS= DEBIAN_LIBRARY_PATH=
  arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
  while [ ${#queue[@]} -gt 0 ]; do
    versions=$(debian_candidates "${queue[@]}")
    next=()
    for pkg in "${queue[@]}"; do
      case $seen in *" $pkg "*) continue ;; esac
      seen="$seen$pkg "
      debian_unpack_one "$pkg" "$(awk -v p="$pkg" '$1 == p { print $2; exit }' <<<"$versions")" || return 1
      dir=$DEBIAN_UNPACK_DIR
      root=$dir/root
      [ -n "$DEBIAN_ROOT" ] || DEBIAN_ROOT=$root
      DEBIAN_ROOTS="$DEBIAN_ROOTS$root"$'\n'
      for lib in "$root/lib/$arch" "$root/usr/lib/$arch"; do
        [ -d "$lib" ] && DEBIAN_LIBRARY_PATH="$DEBIAN_LIBRARY_PATH${DEBIAN_LIBRARY_PATH:+:}$lib"
      done
      for dep in $(debian_depends "$dir"); do
        case $dep in
          libc6) ;;  # the C library is the machine's own, always
          lib*) debian_installed "$dep" || next+=("$dep") ;;
        esac
      done
    done
    queue=("${next[@]}")
  done
  return 0
}

# debian_check_libraries PROGRAM...: every shared library the programs need
# is found (the unpacked ones on DEBIAN_LIBRARY_PATH first); else returns 1
# with the missing ones in DEBIAN_UNPACK_WHY.
debian_check_libraries() {
  local missing
  missing=$(for p in "$@"; do
    LD_LIBRARY_PATH=$DEBIAN_LIBRARY_PATH ldd "$p" 2>&1 | awk -v p="${p##*/}" '/not found/ { print p ": " $1 }'
  done | sort -u | tr '\n' ' ')
  [ -z "$missing" ] && return 0
  DEBIAN_UNPACK_WHY="libraries not found: $missing"
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  [ $# -ge 1 ] || { echo "usage: $0 PACKAGE..." >&2; exit 2; }
  debian_unpack "$@" || { echo "debian_unpack: $DEBIAN_UNPACK_WHY" >&2; exit 1; }
  printf '%s' "$DEBIAN_ROOTS"
fi
