# Helpers for the rollcall cases: BBS user file records made with printf.
#
# record NAME ALIAS [SKIP]: one 240-byte record on standard output, with
# the name at byte 0, the alias at byte 72 and, when SKIP is given and not
# 0, the skip mark (bytes 180-183) set to 1.
record() {
  local name=$1 alias=$2 skip=${3:-0}
  printf '%s' "$name";  head -c $((72 - ${#name})) /dev/zero
  printf '%s' "$alias"; head -c $((108 - ${#alias})) /dev/zero
  if [ "$skip" != 0 ]; then printf '\001\000\000\000'; else head -c 4 /dev/zero; fi
  head -c 56 /dev/zero
}

# Two plain users, used by the path cases.
two_users() {
  record "John Smith" "jsmith"
  record "Mary Jones" ""
}
