#!/usr/bin/env python3
"""Independent readings of whole HTML documents by html5lib, for the editor's document tests.

Every command reads one FILE of cases separated by NUL bytes (UTF-8) and prints one line per case.

  html_document.py text FILE       the visible text of the body: every text node outside script,
                                   style, title, template and noscript, joined, runs of ASCII white
                                   space collapsed to one space, trimmed
  html_document.py structure FILE  the document in order as tokens joined by TAB: "<name a=v ...>"
                                   for an element (attribute values decoded, white space in them
                                   as spaces), "</name>" after its children unless it is void,
                                   "#text" for each text run that is not only white space (runs
                                   split at elements and comments; white space collapsed, trimmed).
                                   tbody is left out (its rows belong to the table).

Exit status 0, 2 on bad usage.
"""
import re
import sys

import html5lib

HIDDEN = {"script", "style", "title", "template", "noscript"}
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
        "track", "wbr"}
SPACE = re.compile(r"[ \t\n\r\f]+")


def cases(path):
    with open(path, "rb") as f:
        parts = f.read().split(b"\0")
    if parts and parts[-1] == b"":
        parts.pop()
    return [p.decode("utf-8", "replace") for p in parts]


def collapse(text):
    return SPACE.sub(" ", text).strip(" ")


def parse(text):
    return html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)


def visible_text(text):
    doc = parse(text)
    body = doc.find("body")
    out = []

    def walk(e):
        if isinstance(e.tag, str) and e.tag not in HIDDEN:
            out.append(e.text or "")
            for c in e:
                walk(c)
        if e is not body:
            out.append(e.tail or "")
    if body is not None:
        walk(body)
    return collapse("".join(out))


def structure(text):
    doc = parse(text)
    tokens = []

    def run(text):
        text = collapse(text or "")
        if text:
            tokens.append("#" + text)

    def walk(e):
        if not isinstance(e.tag, str):  # a comment: only its tail is content
            run(e.tail)
            return
        if e.tag != "tbody":
            attrs = "".join(" %s=%s" % (k, SPACE.sub(" ", v)) for k, v in e.attrib.items())
            tokens.append("<%s%s>" % (e.tag, attrs))
        run(e.text)
        for c in e:
            walk(c)
        if e.tag != "tbody" and e.tag not in VOID:
            tokens.append("</%s>" % e.tag)
        run(e.tail)
    walk(doc)
    return "\t".join(tokens)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("text", "structure"):
        return 2
    reader = visible_text if argv[1] == "text" else structure
    sys.stdout.write("".join(reader(c).replace("\n", " ") + "\n" for c in cases(argv[2])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
