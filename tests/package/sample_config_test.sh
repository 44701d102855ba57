#!/usr/bin/env bash
# The sample configuration that the package installs is one that tollpost
# reads without a word: every keyword in it is known and every path it names
# is made here, under a temporary root standing for the real one.
# Usage: sample_config_test.sh SAMPLE BINDIR
set -u
sample=$1
bin=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

mkdir -p "$root/home/bbs/Maildir/new" "$root/home/bbs/msg/bad" "$root/home/bbs/files/inbound" \
         "$root/var/log/tollpost" "$root/var/lib/tollpost"
: > "$root/home/bbs/userfile"
"$bin/msgbase" create squish "$root/home/bbs/msg/email" >/dev/null || exit 1
sed -e "s|/home/bbs|$root/home/bbs|g" -e "s|/var/log/tollpost|$root/var/log/tollpost|g" \
  "$sample" > "$root/var/lib/tollpost/Tollpost.Cfg"

out=$(cd "$root" && env -i PATH=/usr/bin:/bin TZ=UTC TOLLPOST="$root/var/lib/tollpost" \
      TMP="$root/var/lib/tollpost" ETC=/etc "$bin/tollpost" -po 2>"$root/stderr")
rc=$?
fail=0
if [ $rc -ne 0 ]; then echo "tollpost ended with $rc on the sample"; fail=1; fi
if [ -s "$root/stderr" ]; then echo "tollpost complained about the sample:"; cat "$root/stderr"; fail=1; fi
echo "$out" | grep -q "^Tollpost Vers 1.11d" || { echo "no banner:"; echo "$out"; fail=1; }

# Every active line of the sample is a keyword the gateway knows: a line
# that a typo made unknown would be ignored without a word.
known='^(ServerI|ServerO|UseBBSAlias|MailStyle|TextWidth|LogF|UserF|Max2UserBBS|AliasF|Scan|Accept|BadA|EmailA|FileA|MyOrg|MyDom|MyA|IgnoreF|UseTime|TossB|BounceB|NoLocalFlag|NoOutboundKludges|NoOutboundSeenbys|KeepA|HideA|KeepB|HideB|SkipB|Send|Mime|Charset)( |=|$)'
while IFS= read -r line; do
  case "$line" in ''|';'*|'#'*|' '*) continue ;; esac
  if ! [[ "$line" =~ $known ]]; then echo "unknown keyword line in the sample: $line"; fail=1; fi
done < "$sample"
# The commented-out lines are written so that removing the ";" gives a line
# of a known keyword.
while IFS= read -r line; do
  keyword=${line#;}
  if ! [[ "$keyword" =~ $known ]]; then echo "commented keyword line not known: $line"; fail=1; fi
done < <(grep -E '^;[A-Z][A-Za-z0-9]*( = |$| [^ ]+ [^ ]+ [^ ]+$)' "$sample")
[ $fail -eq 0 ] && echo "the sample configuration reads cleanly"
exit $fail
