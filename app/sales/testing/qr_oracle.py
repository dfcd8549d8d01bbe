#!/usr/bin/python3
"""Independent oracle for the receipt QR payload, standard library only.

Each input line is a kind and a value:
  Z <hex of the mark's bytes>  -> the mark as 39 decimal digits, or 39 zeros
  C <59 digits>                -> the check digit of those digits
One output line per input line, in order.
"""
import sys

HEX = set("0123456789abcdefABCDEF")


def zoi_dec(mark: str) -> str:
    if not mark or any(c not in HEX for c in mark):
        return "0" * 39
    digits = str(int(mark, 16)).zfill(39)
    return digits if len(digits) == 39 else "0" * 39


def main() -> None:
    out = []
    for line in open(sys.argv[1], encoding="ascii"):
        kind, _, value = line.rstrip("\n").partition(" ")
        if kind == "Z":
            out.append(zoi_dec(bytes.fromhex(value).decode("latin-1")))
        elif kind == "C":
            out.append(str(sum(int(c) for c in value) % 10))
        else:
            sys.exit("unknown line kind " + kind)
    sys.stdout.write("\n".join(out) + "\n")


main()
