#!/usr/bin/python3
"""The expected display texts of numbers, from the standard decimal module.

Each input line is either "M<TAB>mask<TAB>value" (a number mask of '#', '0',
',' and '.') or "F<TAB>value<TAB>precision<TAB>digits" (a number with grouping
and Digits decimals, rounded at Precision significant digits or at Digits
decimals, whichever is coarser). A value is taken as written with 15
significant digits and rounded half away from zero. Slovene separators: ","
before the decimals and "." between thousands. One text per input line.
"""
import sys
from decimal import Decimal, ROUND_HALF_UP


def grouped(digits):
    parts = []
    while len(digits) > 3:
        parts.insert(0, digits[-3:])
        digits = digits[:-3]
    parts.insert(0, digits)
    return ".".join(parts)


def compose(rounded, min_int, min_dec, max_dec, grouping):
    negative = rounded < 0
    text = format(abs(rounded), "f")
    whole, _, frac = text.partition(".")
    frac = frac.ljust(max_dec, "0")[:max_dec]
    while len(frac) > min_dec and frac.endswith("0"):
        frac = frac[:-1]
    whole = whole.lstrip("0")
    whole = whole.rjust(min_int, "0")
    if grouping and whole:
        whole = grouped(whole)
    result = whole + ("," + frac if frac else "")
    if negative and rounded != 0:
        result = "-" + result
    return result


def mask_text(mask, value):
    whole_mask, _, dec_mask = mask.partition(".")
    max_dec = sum(1 for c in dec_mask if c in "0#")
    min_dec = dec_mask.count("0")
    # Digits of the integer part shown always: from the first '0' on.
    first_zero = whole_mask.find("0")
    min_int = 0 if first_zero < 0 else sum(1 for c in whole_mask[first_zero:] if c in "0#")
    number = Decimal("%.15g" % value)
    rounded = number.quantize(Decimal(1).scaleb(-max_dec), rounding=ROUND_HALF_UP)
    return compose(rounded, min_int, min_dec, max_dec, "," in whole_mask)


def number_text(value, precision, digits):
    number = Decimal("%.15g" % value)
    place = -digits
    if number != 0:
        place = max(place, number.adjusted() - precision + 1)
    rounded = number.quantize(Decimal(1).scaleb(place), rounding=ROUND_HALF_UP)
    return compose(rounded, 1, digits, digits, True)


for line in sys.stdin:
    fields = line.rstrip("\n").split("\t")
    if fields[0] == "M":
        print(mask_text(fields[1], float(fields[2])))
    elif fields[0] == "F":
        print(number_text(float(fields[1]), int(fields[2]), int(fields[3])))
    else:
        sys.exit("number_oracle: bad line " + line)
