#!/usr/bin/env python3
"""Independent readings of HTML for the editor's markup tests, from Python's html.parser,
html.unescape, zlib and html5lib.

Every command reads one FILE of cases separated by NUL bytes (UTF-8) and prints one line per case.

  html_markup.py tags FILE      each case is one tag: "name<TAB>kind<TAB>attr=value<TAB>..." with kind
                                0 start, 1 end, 2 empty (html.parser's reading; names lower case)
  html_markup.py unescape FILE  html.unescape of each case, as hexadecimal code points joined by " "
  html_markup.py utf8 FILE      the bytes of each case (hex) decoded as UTF-8 with U+FFFD for bad
                                sequences, as hexadecimal code points joined by " "
  html_markup.py crc32 FILE     zlib.crc32 of each case's bytes, eight lower-case hex digits
  html_markup.py tree FILE      each case is a pair "input<US>output" (US = 0x1F): prints html5lib's
                                element tree of the input, a TAB, and the element tree of the output
                                read literally (no repairs; a mismatched end tag prints "!MISMATCH")

Trees are written as name(child child ...); text is left out, tbody is removed (its rows go to its
table), an empty head is removed, and an output without html/body is taken as the body's content.
Exit status 0, 2 on bad usage.
"""
import html
import html.parser
import sys
import zlib


def cases(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\0")
    if parts and parts[-1] == b"":
        parts.pop()
    return parts


class TagReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.result = None

    def _keep(self, tag, attrs, kind):
        if self.result is None:
            self.result = (tag, kind, attrs)

    def handle_starttag(self, tag, attrs):
        self._keep(tag, attrs, 0)

    def handle_endtag(self, tag):
        self._keep(tag, [], 1)

    def handle_startendtag(self, tag, attrs):
        self._keep(tag, attrs, 2)


def read_tag(text):
    reader = TagReader()
    reader.feed(text)
    reader.close()
    if reader.result is None:
        return ""
    tag, kind, attrs = reader.result
    seen = {}
    for name, value in attrs:  # a repeated attribute keeps its first place and its last value
        seen[name] = "" if value is None else value
    return "\t".join([tag, str(kind)] + [f"{n}={v}" for n, v in seen.items()])


VOID = {"br", "img", "meta", "link", "hr", "input", "area", "base", "col", "embed", "param", "source",
        "track", "wbr"}


def write_tree(node):
    return node[0] + "(" + " ".join(write_tree(c) for c in node[1]) + ")"


def normalise(node):
    name, children = node
    out = []
    for c in children:
        c = normalise(c)
        if c[0] == "tbody":
            out.extend(c[1])
        elif c[0] == "head" and not c[1]:
            continue
        else:
            out.append(c)
    return (name, out)


def html5lib_tree(text):
    import html5lib
    doc = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)

    def walk(e):
        return (e.tag, [walk(c) for c in e if isinstance(c.tag, str)])
    return normalise(walk(doc))


class LiteralTree(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = ("#top", [])
        self.stack = [self.root]
        self.broken = False

    def handle_starttag(self, tag, attrs):
        node = (tag, [])
        self.stack[-1][1].append(node)
        if tag not in VOID:
            self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        self.stack[-1][1].append((tag, []))

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if len(self.stack) == 1 or self.stack[-1][0] != tag:
            self.broken = True
        else:
            self.stack.pop()


def literal_tree(text):
    reader = LiteralTree()
    reader.feed(text)
    reader.close()
    if reader.broken or len(reader.stack) != 1:
        return None
    top = reader.root[1]
    if not any(n[0] == "html" for n in top):
        heads = [n for n in top if n[0] == "head"]
        rest = [n for n in top if n[0] != "head"]
        if not any(n[0] == "body" for n in rest):
            rest = [("body", rest)]
        top = [("html", heads + rest)]
    return normalise(top[0] if len(top) == 1 else ("html", top))


def tree_case(case):
    source, _, output = case.decode("utf-8", "replace").partition("\x1f")
    mine = literal_tree(output)
    theirs = html5lib_tree(source)
    return write_tree(theirs) + "\t" + ("!MISMATCH" if mine is None else write_tree(mine))


def main(argv):
    if len(argv) != 3:
        return 2
    mode, path = argv[1], argv[2]
    out = []
    for case in cases(path):
        if mode == "tags":
            out.append(read_tag(case.decode("utf-8")))
        elif mode == "unescape":
            out.append(" ".join("%x" % ord(c) for c in html.unescape(case.decode("utf-8"))))
        elif mode == "utf8":
            data = bytes.fromhex(case.decode("ascii"))
            out.append(" ".join("%x" % ord(c) for c in data.decode("utf-8", "replace")))
        elif mode == "crc32":
            out.append("%08x" % (zlib.crc32(case) & 0xFFFFFFFF))
        elif mode == "tree":
            out.append(tree_case(case))
        else:
            return 2
    sys.stdout.write("".join(line + "\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
