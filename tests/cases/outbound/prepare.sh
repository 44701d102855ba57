# Sourced by the setup of each outbound case: the recording sendmail in
# bin/, the folders tmp/ (TMP) and etc/, and the user list bbs/userfile of
# two BBS users (Harald Sysop with the alias harald, Ingrid Outbound with
# none). A case's Tollpost.Cfg comes from its in/ folder.
mkdir -p bin tmp etc bbs msg
cp "$CASE/../record-sendmail" bin/sendmail
chmod +x bin/sendmail
printf 'Harald Sysop, harald\nIngrid Outbound\n' > bbs/userfile

# post AREA FROM TO SUBJECT [ATTRIBUTES]: the text from standard input.
post() {
  msgbase post "$1" --from "$2" --to "$3" --subject "$4" --attr "${5:-private,local}" >/dev/null
}
