"""Peer of addressbook_bench.cpp: Python's csv module reading a list file and writing it back
tab-separated, for the comma-separated and the tab-separated file.
Arguments: the comma file, the tab file, the output folder. Prints the seconds of each, one a line."""
import csv
import os
import sys
import time


def cycle(source, dialect, target):
    with open(source, encoding="utf-8", newline="") as f:
        rows = [row for row in csv.reader(f, dialect=dialect) if row]
    with open(target, "w", encoding="utf-8", newline="") as f:
        csv.writer(f, dialect="excel-tab", lineterminator="\r\n").writerows(rows)
    return len(rows)


comma, tab, out = sys.argv[1], sys.argv[2], sys.argv[3]
for source, dialect in ((comma, "excel"), (tab, "excel-tab")):
    start = time.perf_counter()
    cycle(source, dialect, os.path.join(out, "peer.tsv"))
    print("%.6f" % (time.perf_counter() - start))
