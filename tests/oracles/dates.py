#!/usr/bin/env python3
"""Calendar oracle: prints day numbers, ISO weeks and days of the year from Python's datetime.

One line per date: "ordinal year month day iso_year iso_week iso_weekday yday".
Covers years 1..9999: every `stride`-th day (a stride prime to 7 so that every weekday occurs),
the first and last day of every month and the days around each new year, where ISO weeks change
year. Usage: dates.py [stride]  (default 29)
"""
import datetime
import sys


def main():
    stride = int(sys.argv[1]) if len(sys.argv) > 1 else 29
    first = datetime.date(1, 1, 1).toordinal()
    last = datetime.date(9999, 12, 31).toordinal()
    ordinals = set(range(first, last + 1, stride))
    ordinals.add(last)
    for year in range(1, 10000):
        for month in range(1, 13):
            start = datetime.date(year, month, 1).toordinal()
            ordinals.add(start)
            if start > first:
                ordinals.add(start - 1)  # last day of the month before
        for day in range(1, 5):
            ordinals.add(datetime.date(year, 1, day).toordinal())
        for day in range(28, 32):
            ordinals.add(datetime.date(year, 12, day).toordinal())
    out = []
    for ordinal in sorted(ordinals):
        d = datetime.date.fromordinal(ordinal)
        iso = d.isocalendar()
        out.append("%d %d %d %d %d %d %d %d" % (ordinal, d.year, d.month, d.day, iso[0], iso[1], iso[2],
                                               d.timetuple().tm_yday))
    sys.stdout.write("\n".join(out))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
