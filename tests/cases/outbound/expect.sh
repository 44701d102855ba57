# Sourced by the check of each outbound case.
#   same_log          Tollpost.Log, its time stamps masked, is $CASE/log
#   same_area AREA    msgbase list AREA, its dates masked, is $CASE/area.NAME
#                     (NAME: the last part of AREA)
# Both expected files are read as the run's area kind expects them
# ($TOOLS/expected).
set -u
same_log() {
  sed -E 's#^[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] Tollpost Out$#<now> Tollpost Out#' \
    Tollpost.Log | diff -u <("$TOOLS/expected" "$CASE/log") - || { echo "the log differs" >&2; return 1; }
}
same_area() {
  msgbase list "$1" | sed -E -f "$CASE/../../msgbase/mask-now.sed" |
    diff -u <("$TOOLS/expected" "$CASE/area.${1##*/}") - || { echo "the area $1 differs" >&2; return 1; }
}
