# The date written by post is the time of the run: shown as <now>.
s/20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$/<now>/
s/^(Text date:  +)[0-3][0-9] [A-Z][a-z][a-z] [0-9][0-9]  [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$/\1<now>/
