# The head line of each scan in the log carries the time of the run.
s#^[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] Tollpost #<time> Tollpost #
