#!/bin/sh
# Fails when a source file of the tree has a quoted include holding "..":
# such an include reaches a folder through the staging links that the
# folder's library was never linked to.
# Usage: no_climbing_includes.sh SOURCE_DIR
cd "$1" || exit 2
hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\.' \
  --include='*.cpp' --include='*.h' --include='*.c' --include='*.cc' \
  platform msgapi gateway rollcall tools tests fuzz bench 2>/dev/null)
if [ -n "$hits" ]; then
  echo "quoted includes that climb out of their folder:"
  echo "$hits"
  exit 1
fi
echo "no quoted include holds .."
