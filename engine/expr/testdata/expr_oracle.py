#!/usr/bin/python3
"""An independent oracle for the expression evaluator's arithmetic, text,
number and date rules, on Python's standard library alone.

Reads cases from standard input, one a line, tab-separated:
    <id> <family> <operation> <argument>...
and writes one line for each: <id> <result>. Results:
    NULL, error:invalid, error:overflow,
    int:<n>, money:<units of 0.0001>, float:<repr>, text:<hex bytes>.
Texts are Windows-1250 bytes given in hex.
"""

import datetime
import decimal
import math
import sys

decimal.getcontext().prec = 80
D = decimal.Decimal
UNIT = D("0.0001")
CURRENCY_MAX = 2**63 - 1
MSECS_PER_DAY = 86400000


# ---- Money: BCD values at scale 4, held as currency units ----

def money(units):
    if abs(units) > CURRENCY_MAX:
        return "error:overflow"
    return "money:%d" % units


def money_case(op, args):
    a = D(args[0])
    if op in ("ROUND", "TRUNC"):
        places = int(args[1])
        rounding = decimal.ROUND_HALF_UP if op == "ROUND" else decimal.ROUND_DOWN
        value = a.quantize(D(1).scaleb(-places), rounding=rounding)
        return money(int((value / UNIT).to_integral_value()))
    b = D(args[1])
    if op == "/" and b == 0:
        return "NULL"
    exact = {"+": a + b, "-": a - b, "*": a * b, "/": a / b if b != 0 else None}[op]
    value = exact.quantize(UNIT, rounding=decimal.ROUND_HALF_EVEN)
    return money(int((value / UNIT).to_integral_value()))


# ---- Integers: wrapping in the result's width ----

def wrap(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


def integer_case(op, args):
    bits, a, b = int(args[0]), int(args[1]), int(args[2])
    if op == "/":
        if b == 0:
            return "NULL"
        return "float:" + repr(a / b)
    if op == "MOD":
        if b == 0:
            return "NULL"
        remainder = abs(a) % abs(b)
        return "int:%d" % wrap(-remainder if a < 0 else remainder, bits)
    return "int:%d" % wrap({"+": a + b, "-": a - b, "*": a * b}[op], bits)


# ---- Floats: math, with each function's failures ----

NULL_ON_FAILURE = {"ACOS", "ASIN", "COT", "EXP", "LOG", "LOG10"}


def finite_float(value):
    if math.isnan(value):
        return "error:invalid"
    if math.isinf(value):
        return "error:overflow"
    return "float:" + repr(value)


def float_function(op, x, y):
    if op == "+": return x + y
    if op == "-": return x - y
    if op == "*": return x * y
    if op == "/":
        if y == 0:
            raise ZeroDivisionError
        return x / y
    if op == "SQRT":
        if x < 0:
            raise ValueError
        return math.sqrt(x)
    if op == "EXP": return math.exp(x)
    if op == "LOG": return math.log(x)
    if op == "LOG10": return math.log10(x)
    if op == "POWER":
        if x == 0 and y < 0:
            raise OverflowError
        return math.pow(x, y)
    if op == "SIN": return math.sin(x)
    if op == "COS": return math.cos(x)
    if op == "TAN": return math.tan(x)
    if op == "ATAN": return math.atan(x)
    if op == "ACOS": return math.acos(x)
    if op == "ASIN": return math.asin(x)
    if op == "ATAN2": return math.atan2(x, y)
    if op == "COT": return 1 / math.tan(x)
    if op == "DEGREES": return x * 57.29577951308232
    if op == "RADIANS": return x * 0.017453292519943295
    if op == "ABS": return abs(x)
    raise KeyError(op)


def float_case(op, args):
    x = float(args[0])
    y = float(args[1]) if len(args) > 1 else 0.0
    if op == "SIGN":
        return "int:%d" % ((x > 0) - (x < 0))
    if op in ("CEILING", "FLOOR"):
        whole = math.ceil(x) if op == "CEILING" else math.floor(x)
        if not -2**63 <= whole < 2**63:
            return "error:invalid"
        return "int:%d" % wrap(whole, 32)
    try:
        value = float_function(op, x, y)
    except ZeroDivisionError:
        return "NULL"
    except ValueError:
        return "NULL" if op in NULL_ON_FAILURE else "error:invalid"
    except OverflowError:
        return "NULL" if op in NULL_ON_FAILURE else "error:overflow"
    if op in NULL_ON_FAILURE and not math.isfinite(value):
        return "NULL"
    return finite_float(value)


# ---- Texts: Windows-1250 bytes; an empty search text is never found ----

def text_result(value, empty_is_null=True):
    if not value and empty_is_null:
        return "NULL"
    return "text:" + value.hex()


def occurrences(sub, text):
    count, at = 0, text.find(sub) if sub else -1
    while sub and at >= 0:
        count += 1
        at = text.find(sub, at + len(sub))
    return count


def text_case(op, args):
    s = bytes.fromhex(args[0])
    if op == "SUBSTRING":
        start, length = max(int(args[1]), 1), int(args[2])
        count = max(min(len(s) - start + 1, length), 0)
        return text_result(s[start - 1:start - 1 + count])
    if op in ("LEFT", "RIGHT"):
        n = max(int(args[1]), 0)
        return text_result(s[:n] if op == "LEFT" else s[len(s) - min(n, len(s)):])
    if op == "REPEAT":
        return text_result(s * max(int(args[1]), 0))
    if op == "REPLACE":
        search, replacement = bytes.fromhex(args[1]), bytes.fromhex(args[2])
        if search and search != replacement:
            s = s.replace(search, replacement)
        return text_result(s)
    if op == "POS":
        sub = bytes.fromhex(args[1])
        return "int:%d" % (s.find(sub) + 1 if sub else 0)
    if op == "OCCURS":
        return "int:%d" % occurrences(bytes.fromhex(args[1]), s)
    if op in ("LTRIM", "RTRIM", "TRIM"):
        c = bytes.fromhex(args[1])
        if op != "RTRIM":
            s = s.lstrip(c)
        if op != "LTRIM":
            s = s.rstrip(c)
        return text_result(s)
    if op == "LENGTH":
        return "int:%d" % len(s)
    if op in ("CONCAT", "+"):
        return text_result(s + bytes.fromhex(args[1]), empty_is_null=False)
    if op in ("UPPER", "LOWER"):
        text = s.decode("cp1250")
        return text_result((text.upper() if op == "UPPER" else text.lower()).encode("cp1250"), empty_is_null=False)
    raise KeyError(op)


# ---- Dates: day 1 is 0001-01-01, toordinal's day number ----

def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def msecs_split(ms):
    units = [365 * MSECS_PER_DAY, MSECS_PER_DAY, 3600000, 60000, 1000, 1]
    parts = []
    for unit in units:
        whole = trunc_div(ms, unit)
        parts.append(whole)
        ms -= whole * unit
    return parts


EXTRACT_PARTS = ["YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE", "SECOND", "MSECOND"]
SPLITS = ["YEARSFROMMSECS", "DAYSFROMMSECS", "HOURSFROMMSECS", "MINSFROMMSECS", "SECSFROMMSECS", "MSECSFROMMSECS"]


def date_case(op, args):
    if op in SPLITS:
        return "int:%d" % wrap(msecs_split(int(args[0]))[SPLITS.index(op)], 32)
    if op == "DATE+":
        return "int:%d" % (int(args[0]) + int(args[1]))
    if op == "DATE-":
        return "int:%d" % (int(args[0]) - int(args[1]))
    if op == "DATE-DATE":
        return "int:%d" % (int(args[0]) - int(args[1]))
    # EXTRACT(part FROM a date or a timestamp): args day, milliseconds or -1.
    day, ms = int(args[1]), int(args[2])
    date = datetime.date.fromordinal(day)
    time = [ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000] if ms >= 0 else [0, 0, 0, 0]
    values = [date.year, date.month, date.isocalendar()[1], date.day, date.isoweekday(),
              date.timetuple().tm_yday] + time
    return "int:%d" % values[EXTRACT_PARTS.index(args[0])]


FAMILIES = {"money": money_case, "integer": integer_case, "float": float_case, "text": text_case,
            "date": date_case}


def main():
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 3:
            continue
        case_id, family, op = fields[0], fields[1], fields[2]
        print("%s\t%s" % (case_id, FAMILIES[family](op, fields[3:])))


if __name__ == "__main__":
    main()
