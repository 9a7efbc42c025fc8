#!/usr/bin/env python3
"""Independent check that a saved HTML document keeps the inline styles and the text of its input.

  inline_styles.py compare FILE   FILE holds pairs of documents (input, output) separated by NUL
                                  bytes; one line per pair: "ok", or what the output lacks.
  inline_styles.py content FILE   the same for outputs that hold the body's content only: the
                                  styles of the input's html and body elements are not looked for.

Both documents are parsed by html5lib; each style attribute is read by tinycss2 into its ordered
declarations (property lower case, value serialised with white space runs collapsed). Every
(element name, declarations) of the input must stand in the output at least as often. The visible
text of both bodies (html_document.py's reading) must be equal. A document that is not UTF-8 is
read as Windows-1252.

Exit status 0, 2 on bad usage.
"""
import collections
import os
import sys

import html5lib
import tinycss2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from html_document import collapse, visible_text  # noqa: E402


def decode(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("cp1252", "replace")


def inline_styles(text, content_only=False):
    doc = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
    found = collections.Counter()
    for e in doc.iter():
        if not isinstance(e.tag, str) or "style" not in e.attrib:
            continue
        if content_only and e.tag in ("html", "body"):
            continue
        decls = []
        for d in tinycss2.parse_declaration_list(e.attrib["style"], skip_comments=True,
                                                 skip_whitespace=True):
            if d.type != "declaration":
                continue
            value = collapse(tinycss2.serialize(d.value))
            decls.append("%s:%s%s" % (d.lower_name, value, " !important" if d.important else ""))
        if decls:
            found[(e.tag, "; ".join(decls))] += 1
    return found


def compare(source, saved, content_only):
    problems = []
    missing = inline_styles(source, content_only) - inline_styles(saved)
    for (tag, decls), n in sorted(missing.items())[:5]:
        problems.append("%dx <%s style=\"%s\">" % (n, tag, decls))
    if len(missing) > 5:
        problems.append("and %d more" % (len(missing) - 5))
    a, b = visible_text(source), visible_text(saved)
    if a != b:
        i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
        problems.append("text differs at %d: %r / %r" % (i, a[max(0, i - 30):i + 30], b[max(0, i - 30):i + 30]))
    return "ok" if not problems else " | ".join(problems)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("compare", "content"):
        return 2
    with open(argv[2], "rb") as f:
        parts = f.read().split(b"\0")
    if parts and parts[-1] == b"":
        parts.pop()
    if len(parts) % 2:
        return 2
    for i in range(0, len(parts), 2):
        line = compare(decode(parts[i]), decode(parts[i + 1]), argv[1] == "content")
        sys.stdout.write(line.replace("\n", " ") + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
