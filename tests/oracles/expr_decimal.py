#!/usr/bin/env python3
"""Decimal oracle for the expression evaluator's BCD arithmetic, from Python's decimal module.

Prints "a b sum product quotient round1 round0" for pseudo-random values a and b with two
decimals (seeded, so every run prints the same lines). BCD results keep the left operand's two
decimals; products and quotients are first rounded to four decimals (the engine's fixed-point
scale) and then to two, every rounding half away from zero (ROUND_HALF_UP). Usage:
expr_decimal.py [count] (default 2000)
"""
import random
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext

getcontext().prec = 60
Q4 = Decimal("0.0001")
Q2 = Decimal("0.01")
Q1 = Decimal("0.1")
Q0 = Decimal("1")


def two(x):
    return x.quantize(Q4, rounding=ROUND_HALF_UP).quantize(Q2, rounding=ROUND_HALF_UP)


def text(x):
    s = format(x.normalize(), "f")
    return "0" if s in ("-0", "0") else s


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    rng = random.Random(20261214)
    for i in range(count):
        scale = rng.choice([100, 10000, 1000000, 10 ** 10])
        a = Decimal(rng.randint(-scale, scale)) / 100
        b = Decimal(rng.randint(-scale, scale)) / 100
        if b == 0:
            b = Decimal("0.07")
        print(" ".join(text(v) for v in (
            a, b, two(a + b), two(a * b), two(a / b),
            a.quantize(Q1, rounding=ROUND_HALF_UP), a.quantize(Q0, rounding=ROUND_HALF_UP))))


if __name__ == "__main__":
    main()
