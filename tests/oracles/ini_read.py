"""Reads an ini file with configparser (names kept as written) and prints every entry.

Usage: ini_read.py <file>
Output: one line per entry, "section<TAB>key<TAB>value", in file order. Exit 1 when the file
does not parse (duplicate sections or keys, junk lines).
"""
import configparser
import sys


def main():
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        parser.read_file(f)
    out = []
    for section in parser.sections():
        for key, value in parser.items(section, raw=True):
            out.append(f"{section}\t{key}\t{value}")
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    try:
        main()
    except configparser.Error as e:
        print(f"configparser: {e}", file=sys.stderr)
        sys.exit(1)
