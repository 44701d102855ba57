#!/usr/bin/env python3
"""Prints each test that CTest skipped, with the reason the test gave, from
the JUnit file that `ctest --output-junit FILE` wrote.

Usage: skipped-tests.py FILE [LABEL]. The reason is what the test said on
its output: a GoogleTest skip's message (the lines after "Skipped"), else
the lines that speak of skipping ("e2e: SKIP: ...", "SKIPPED: ..."), else
its last line. Prints nothing when no test was skipped."""
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = [l for l in output.splitlines() if l.strip()]
    for i, line in enumerate(lines):
        if line.endswith(': Skipped'):
            why = []
            for more in lines[i + 1:]:
                if more.startswith('[  SKIPPED ]'):
                    break
                why.append(more)
            if why:
                return ' '.join(why)
    said = [l for l in lines if 'skip' in l.lower() and not l.startswith('[  SKIPPED ]')]
    if said:
        return ' '.join(said)
    return lines[-1] if lines else '(the test said nothing)'


try:
    root = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError) as e:
    print('skipped-tests: cannot read %s: %s' % (sys.argv[1], e), file=sys.stderr)
    sys.exit(0)
label = sys.argv[2] if len(sys.argv) > 2 else 'ctest'
skipped = []
for case in root.iter('testcase'):
    if case.find('skipped') is None:
        continue
    out = case.find('system-out')
    skipped.append((case.get('name'), reason(out.text if out is not None and out.text else '')))
if skipped:
    print('%s: %d test(s) skipped:' % (label, len(skipped)))
    for name, why in skipped:
        print('  %s: %s' % (name, why))
