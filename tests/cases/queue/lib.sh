# Helpers for the queue cases.
#
# Setup: outbound_area makes the *.MSG area msg/out that tollpost.cfg scans
# and an empty queue folder; post FROM TO SUBJECT stores the text on
# standard input as a message of that area.
#
# Check: masked QUEUE_ARGS... prints what the run left (mask.py), and
# expect compares that with the case's file "want".
outbound_area() {
  mkdir -p msg queue
  msgbase create msg msg/out >/dev/null
}

post() {
  msgbase post msg/out --from "$1" --to "$2" --subject "$3" >/dev/null
}

masked() {
  python3 "$CASE/../mask.py" "$@"
}

expect() {
  if ! diff -u "$CASE/want" "$1" >&2; then
    echo "what the run left differs from $CASE/want (--- expected, +++ actual)" >&2
    return 1
  fi
}

# take_identifiers SECONDS LETTERS...: control files for those letters
# before the hexadecimal digits of each second from now on for SECONDS, so
# that the run finds them taken whenever it starts within that time; their
# names go to taken.txt.
take_identifiers() {
  python3 - "$@" <<'PY'
import os, sys, time
now = int(time.time())
with open("taken.txt", "w") as names:
    for t in range(now, now + int(sys.argv[1])):
        digits = ("%X" % t)[-4:]
        for letters in sys.argv[2:]:
            name = "qf" + letters + digits
            open(os.path.join("queue", name), "w").close()
            names.write(name + "\n")
PY
}

# every_letter_pair: AA AB ... ZZ, the 676 letters of the identifiers.
every_letter_pair() {
  local a b
  for a in {A..Z}; do for b in {A..Z}; do printf '%s%s ' "$a" "$b"; done; done
}

# unsent: the messages of msg/out, number, attributes, from, to, subject
# (the date left out).
unsent() {
  msgbase list msg/out | sed 's/ [0-9-]* [0-9:]*$//'
}
