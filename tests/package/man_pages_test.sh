#!/usr/bin/env bash
# The manual pages render without a single warning, through groff with every
# warning on and through man as a sysop reads them. Usage: man_pages_test.sh MANDIR
set -u
man_dir=$1
pages=(tollpost.1 rollcall.1 msgbase.1 Tollpost.Cfg.5)
fail=0
for page in "${pages[@]}"; do
  file="$man_dir/$page"
  if [ ! -f "$file" ]; then
    echo "missing manual page: $file"; fail=1; continue
  fi
  warnings=$(groff -t -ww -man -z "$file" 2>&1)
  if [ -n "$warnings" ]; then
    echo "groff -ww warns about $page:"; echo "$warnings"; fail=1
  fi
  if command -v man >/dev/null 2>&1; then
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "man -l warns about $page:"; echo "$warnings"; fail=1
    fi
  fi
  # Every page names its program's version, and says what it is.
  grep -q '^\.TH .* "tollpost 1.11d"' "$file" || { echo "$page: no version in .TH"; fail=1; }
  grep -q '^\.SH NAME' "$file" || { echo "$page: no NAME section"; fail=1; }
done
[ $fail -eq 0 ] && echo "${#pages[@]} pages render without warnings"
exit $fail
