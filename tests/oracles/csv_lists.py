"""List files as spreadsheet programs write them, and the rows Python's csv module reads back.

Usage:
  csv_lists.py write <folder>   writes the fixture files into <folder> and prints their names,
                                one per line: "<file name> <encoding> <dialect>"
  csv_lists.py rows <file> <encoding> <dialect>   (dialect excel, excel-tab or tab-plain)
                                prints the rows of the file, one per line: "|" followed by the
                                values as UTF-8 hex, separated by ","; blank lines give no row
"""
import csv
import os
import sys

# Tab-separated text in which quotes are plain characters, as the address book writes it.
csv.register_dialect("tab-plain", delimiter="\t", quoting=csv.QUOTE_NONE, quotechar=None,
                     lineterminator="\r\n")

COMMA_ROWS = [
    ["Email", "First Name", "Last Name", "Notes"],
    ["mary@example.org", "Mary Ann", "Smith", "likes, commas"],
    ["bob@example.org", "Bob", 'O"Neil', 'said "hi" twice'],
    ["ann@example.org", "", "", "line one\r\nline two\r\n\r\nline four"],
    ["j\u00fcrgen@example.org", "J\u00fcrgen", "M\u00fcller", "\u20ac 5, \u201cquoted\u201d"],
    ["x@example.org", "trailing", "", ""],
    ["q@example.org", '"starts quoted', "a,b", "Jos\u00e9"],
    ["smith@example.org", "John", "Smith\tJr", "Berlin"],
]

TAB_ROWS = [
    ["Email", "First Name", "Last Name", "Extra"],
    ["mary@example.org", "Mary Ann", "Smith", "a, b; c"],
    ["ann@example.org", "", "", ""],
    ["j\u00fcrgen@example.org", "J\u00fcrgen", "M\u00fcller", "\u20ac 5"],
]

FIXTURES = [
    ("comma_utf8.csv", "utf-8", "excel", COMMA_ROWS),
    ("comma_bom.csv", "utf-8-sig", "excel", COMMA_ROWS),
    ("comma_1252.csv", "cp1252", "excel", COMMA_ROWS),
    ("tab_utf8.tsv", "utf-8", "excel-tab", TAB_ROWS),
    ("tab_bom.tsv", "utf-8-sig", "excel-tab", TAB_ROWS),
    ("tab_1252.tsv", "cp1252", "excel-tab", TAB_ROWS),
]


def write(folder):
    for name, encoding, dialect, rows in FIXTURES:
        with open(os.path.join(folder, name), "w", encoding=encoding, newline="") as f:
            csv.writer(f, dialect=dialect).writerows(rows)
        print(name, encoding, dialect)


def rows(path, encoding, dialect):
    with open(path, encoding=encoding, newline="") as f:
        for row in csv.reader(f, dialect=dialect):
            if row:
                print("|" + ",".join(v.encode("utf-8").hex() for v in row))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        rows(sys.argv[2], sys.argv[3], sys.argv[4])
