#!/bin/sh
# Runs the message-base benchmark for 10,000 and 100,000 messages, the
# same on a JAM area, the *.MSG listing, the queue, the toss, the outbound
# scan (on a Squish and on a JAM area) and the user lookup
# from an already built bin directory and prints the figures and their
# growth. bench/report.sh runs each at three sizes and writes BENCHMARKS.md.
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
# A JAM area: 10,000 messages beside a Squish area in the same run (goal:
# within 1.5x), and the outbound scan of 100,000 JAM messages, 10 unsent,
# beside cat of its .jdt (goal: within 3x).
j_squish=$("$bin/msgapi_bench" 10000 "$scratch" squish)
j_jam=$("$bin/msgapi_bench" 10000 "$scratch" jam)
echo "$j_jam"
awk -v a="$(echo "$j_squish" | sed -n 's/.*append+read \([0-9.]*\)s.*/\1/p')" \
    -v b="$(echo "$j_jam" | sed -n 's/.*append+read \([0-9.]*\)s.*/\1/p')" \
    'BEGIN { printf "JAM area, 10,000 messages: append+read %.1fx the Squish area of the same run\n", b / a }'
"$bin/outbound_bench" scan 100000 2048 "$bin/tollpost" "$scratch" jam
"$bin/msg_list_bench" 10000 "$scratch" "$bin/msgbase"
# The sendmail queue: 1,000 and 10,000 copies queued by SendQ beside the
# plain program, and the growth from the one to the other.
q_small=$("$bin/queue_bench" 1000 "$scratch")
echo "$q_small"
q_large=$("$bin/queue_bench" 10000 "$scratch")
echo "$q_large"
q_t_small=$(echo "$q_small" | sed -n 's/.*SendQ \([0-9.]*\)s.*/\1/p')
q_t_large=$(echo "$q_large" | sed -n 's/.*SendQ \([0-9.]*\)s.*/\1/p')
# The plain program's growth beside it: what the file system adds alone.
p_t_small=$(echo "$q_small" | sed -n 's/.*link \([0-9.]*\)s.*/\1/p')
p_t_large=$(echo "$q_large" | sed -n 's/.*link \([0-9.]*\)s.*/\1/p')
awk -v a="$q_t_small" -v b="$q_t_large" -v c="$p_t_small" -v d="$p_t_large" \
    'BEGIN { printf "queue: 10,000 copies / 1,000 copies: SendQ %.1fx, plain program %.1fx\n", b / a, d / c }'
# The toss: 255 mails into a Squish area beside cat+sync, then 2,550 mails
# and 20,000 users, and the growth.
python3 "$(dirname "$0")/toss_bench.py" "$bin" "$scratch"
# The outbound scan: a Squish area of 100,000 messages of which the 10
# newest are unsent, with texts of 2 KB and of 8 KB, beside cat of its .sqd
# (the report and the scan), and the growth from 10,000 messages; then
# 1,000 and 10,000 unsent messages of 4 KB scanned out through a discarding
# sendmail beside the bare hand-over, and the growth.
o_2k=$("$bin/outbound_bench" scan 100000 2048 "$bin/tollpost" "$scratch")
echo "$o_2k"
o_8k=$("$bin/outbound_bench" scan 100000 8192 "$bin/tollpost" "$scratch")
echo "$o_8k"
o_10k=$("$bin/outbound_bench" scan 10000 2048 "$bin/tollpost" "$scratch")
echo "$o_10k"
figure() { echo "$1" | sed -n "s/.*$2 \([0-9.]*\)s.*/\1/p"; }
awk -v a="$(figure "$o_2k" ScanOut)" -v b="$(figure "$o_8k" ScanOut)" \
    -v c="$(figure "$o_2k" CountOutbound)" -v d="$(figure "$o_8k" CountOutbound)" \
    -v e="$(figure "$o_10k" ScanOut)" \
    'BEGIN { printf "outbound: 8 KB texts / 2 KB texts: ScanOut %.2fx, CountOutbound %.2fx; ScanOut 100,000 / 10,000 messages: %.1fx\n", b / a, d / c, a / e }'
s_1k=$("$bin/outbound_bench" send 1000 4096 "$bin/tollpost" "$scratch")
echo "$s_1k"
s_10k=$("$bin/outbound_bench" send 10000 4096 "$bin/tollpost" "$scratch")
echo "$s_10k"
awk -v a="$(figure "$s_1k" ScanOut)" -v b="$(figure "$s_10k" ScanOut)" \
    -v c="$(figure "$s_1k" "hand-over")" -v d="$(figure "$s_10k" "hand-over")" \
    'BEGIN { printf "outbound: 10,000 messages / 1,000 messages: ScanOut %.1fx (bare hand-over %.1fx)\n", b / a, d / c }'
# The user lookup: 255 mails of 10 recipients each looked up in a text user
# list and a BBS user file of 50,000 users each, beside reading both files
# once.
"$bin/user_lookup_bench" 50000 2550 "$scratch"
