#!/usr/bin/env bash
# Builds the programs and runs the gateway's main job on a small sample
# installation that this script sets up in a temporary folder: a BBS user
# file, a configuration, an email area, and a message from a BBS user.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
bin="$top/build/bin"

demo=$(mktemp -d /tmp/tollpost-demo.XXXXXX)
echo "== Sample installation in $demo"
cd "$demo"
mkdir -p bbs msg/bad inbox mqueue files etc

# A BBS user file of 240-byte records: name at 0, alias at 72.
record() {
  local name=$1 alias=$2
  printf '%s' "$name"; head -c $((72 - ${#name})) /dev/zero
  printf '%s' "$alias"; head -c $((168 - ${#alias})) /dev/zero
}
{ record "Harald Sysop" "harald"; record "Ingrid Outbound" ""; record "Jonas Attach" "jonas"; } > bbs/User.BBS

echo "== rollcall bbs bbs"
"$bin/rollcall" bbs bbs
echo
echo "== bbs/userfile:"
cat bbs/userfile

echo "== msgbase create squish msg/email"
"$bin/msgbase" create squish msg/email
printf 'Hello from the BBS.\nThis goes out through the gateway.\n' |
  "$bin/msgbase" post msg/email --from "Harald Sysop" --to "someone@example.org" \
    --subject "Greetings" --orig 2:250/42 --dest 2:250/42 --attr private,local
echo "== msgbase list msg/email"
"$bin/msgbase" list msg/email

cat > Tollpost.Cfg <<CFG
; sample configuration
ServerI = $demo/inbox
ServerO = $demo/mqueue
EmailA = $demo/msg/email \$
BadA = $demo/msg/bad
FileA = $demo/files
UserF = $demo/bbs
MyA = 2:250/42
MyDom = bbs.example.org
MyOrg = Example BBS
LogF = $demo
CFG
echo "== Tollpost.Cfg:"
cat Tollpost.Cfg

echo "== tollpost"
TOLLPOST="$demo" ETC="$demo/etc" "$bin/tollpost"
echo "== demo done (files left in $demo)"
