"""Peer of htmldoc_bench.cpp: html5lib parsing and serialising the same newsletters.
Arguments: the files (generated HTML, UTF-8). Prints, per file, the best milliseconds of three
parse-and-serialise runs."""
import sys
import time

import html5lib

for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        text = f.read()
    best = None
    for _ in range(3):
        start = time.perf_counter()
        doc = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
        out = html5lib.serialize(doc, tree="etree")
        elapsed = (time.perf_counter() - start) * 1000
        best = elapsed if best is None else min(best, elapsed)
    print("%.3f" % best)
