#!/usr/bin/env python3
"""Expected length-keeping case mapping of single characters, from Python's str.upper()/lower().

For every code point of the ranges given on the command line (hex "start-end"), prints
"<cp> <upper> <lower>" in hex: the character's mapping when it is one character of the same UTF-8
length, otherwise the character itself.
"""
import sys


def keep_length(ch, mapped):
    if len(mapped) == 1 and len(mapped.encode("utf-8")) == len(ch.encode("utf-8")):
        return mapped
    return ch


def main():
    for arg in sys.argv[1:]:
        start, end = (int(x, 16) for x in arg.split("-"))
        for cp in range(start, end + 1):
            ch = chr(cp)
            up = keep_length(ch, ch.upper())
            low = keep_length(ch, ch.lower())
            print("%x %x %x" % (cp, ord(up), ord(low)))


if __name__ == "__main__":
    main()
