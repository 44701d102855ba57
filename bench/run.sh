#!/bin/sh
# Runs the message-base benchmark for 10,000 and 100,000 messages and the
# queue benchmark for 1,000 and 10,000 copies from an
# already built bin directory and prints the figures and their growth.
#   bench/run.sh BIN_DIR [SCRATCH_DIR]
set -e
bin=${1:?usage: run.sh BIN_DIR [SCRATCH_DIR]}
scratch=${2:-${TMPDIR:-/tmp}}
small=$("$bin/msgapi_bench" 10000 "$scratch")
echo "$small"
large=$("$bin/msgapi_bench" 100000 "$scratch")
echo "$large"
t_small=$(echo "$small" | sed -n 's/.*append+read \([0-9.]*\)s.*/\1/p')
t_large=$(echo "$large" | sed -n 's/.*append+read \([0-9.]*\)s.*/\1/p')
# The two ratios of each run: with the flushes beside cat>file+sync, and
# without them (unlock and close) beside cat>file.
for run in "$small" "$large"; do
    echo "$run" | sed -n 's/^messages \([0-9]*\) .*cat>file+sync [0-9.]*s ratio \([0-9.]*x\) .*without unlock and close [0-9.]*s: \([0-9.]*x\) cat>file.*/\1 messages: \2 cat>file+sync with the flushes, \3 cat>file without them/p'
done
awk -v a="$t_small" -v b="$t_large" 'BEGIN { printf "100,000 run / 10,000 run: %.1fx\n", b / a }'
"$bin/msg_list_bench" 10000 "$scratch" "$bin/msgbase"
# The sendmail queue: 1,000 and 10,000 copies queued by SendQ beside the
# plain program, and the growth from the one to the other.
q_small=$("$bin/queue_bench" 1000 "$scratch")
echo "$q_small"
q_large=$("$bin/queue_bench" 10000 "$scratch")
echo "$q_large"
q_t_small=$(echo "$q_small" | sed -n 's/.*SendQ \([0-9.]*\)s.*/\1/p')
q_t_large=$(echo "$q_large" | sed -n 's/.*SendQ \([0-9.]*\)s.*/\1/p')
awk -v a="$q_t_small" -v b="$q_t_large" 'BEGIN { printf "queue: 10,000 copies / 1,000 copies: %.1fx\n", b / a }'
# The toss: 255 mails into a Squish area beside cat+sync, then 2,550 mails
# and 20,000 users, and the growth.
python3 "$(dirname "$0")/toss_bench.py" "$bin" "$scratch"
