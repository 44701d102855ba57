# The state database with the tables of the record of served mail, as
# earlier runs leave it (sourced by a setup): a run under a full disk then
# needs room only for what it records. A mail that names no recipient
# makes the toss open the record, and goes again.
mkdir -p inbox
printf 'To:\n\nNobody.\n' > inbox/zz-prepare
tollpost -in >/dev/null 2>&1
rm -f inbox/zz-prepare
[ -f Tollpost.Db ] || { echo "no state database" >&2; exit 1; }
