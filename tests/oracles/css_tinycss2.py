#!/usr/bin/env python3
"""Independent reading of style sheets with tinycss2, for the editor's CSS tests.

  css_tinycss2.py triples FILE   every (selector, property, value) of the sheet, one per line joined
                                 by TAB: selectors split at "," and trimmed, white space runs in
                                 selectors and values collapsed to one blank, property lower case
  css_tinycss2.py check FILE     the number of parse errors in the sheet (0 for a clean sheet),
                                 followed by one line per error
  css_tinycss2.py colors FILE    one colour keyword per line in FILE: "rrggbb" of its CSS Color
                                 Level 3 value, or "none" when it is no colour

Exit status 0, 2 on bad usage.
"""
import re
import sys

import tinycss2
import tinycss2.color3


def collapse(text):
    return re.sub(r"[ \t\r\n]+", " ", text).strip()


def main(argv):
    if len(argv) != 3:
        return 2
    mode, path = argv[1], argv[2]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rules = tinycss2.parse_stylesheet(text, skip_comments=True, skip_whitespace=True)
    if mode == "triples":
        lines = []
        for rule in rules:
            if rule.type != "qualified-rule":
                continue
            selectors = [collapse(s) for s in tinycss2.serialize(rule.prelude).split(",")]
            for decl in tinycss2.parse_declaration_list(rule.content, skip_comments=True,
                                                        skip_whitespace=True):
                if decl.type != "declaration":
                    continue
                value = collapse(tinycss2.serialize(decl.value))
                if decl.important:
                    value += " !important"
                for s in selectors:
                    lines.append("\t".join([s, decl.lower_name, value]))
        sys.stdout.write("".join(l + "\n" for l in lines))
        return 0
    if mode == "check":
        errors = [r for r in rules if r.type == "error"]
        for rule in rules:
            if rule.type == "qualified-rule":
                errors += [d for d in tinycss2.parse_declaration_list(rule.content) if d.type == "error"]
        print(len(errors))
        for e in errors:
            print(e.message)
        return 0
    if mode == "colors":
        for name in text.split():
            c = tinycss2.color3.parse_color(name)
            if c is None or not hasattr(c, "red"):
                print("none")
            else:
                print("%02x%02x%02x" % tuple(round(v * 255) for v in (c.red, c.green, c.blue)))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
