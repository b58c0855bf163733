#!/usr/bin/python3
"""Writes upper_case_table.inc: the simple upper-case mapping of every UTF-16 unit outside the
surrogates, as glibc's C.UTF-8 locale gives it (towupper_l), in runs of units that map by the
same distance. Both builds of the packer compare names through this one table, so that they
refuse the same names whatever the C library of the system they run on.

usage: make_upper_case_table.py > upper_case_table.inc
"""
import ctypes
import ctypes.util

libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.newlocale.restype = ctypes.c_void_p
libc.newlocale.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p]
libc.towupper_l.restype = ctypes.c_uint
libc.towupper_l.argtypes = [ctypes.c_uint, ctypes.c_void_p]
LC_CTYPE_MASK = 1
locale = libc.newlocale(LC_CTYPE_MASK, b"C.UTF-8", None)
assert locale, "no C.UTF-8 locale"

pairs = []
for unit in range(0x10000):
    if 0xD800 <= unit <= 0xDFFF:
        continue
    upper = libc.towupper_l(unit, locale)
    if upper != unit and upper < 0x10000:
        pairs.append((unit, upper - unit))

# Runs: a first unit, a last one, a step (1, or 2 for alternating case pairs) and a distance.
runs = []
for unit, delta in pairs:
    if runs:
        first, last, step, d = runs[-1]
        if d == delta and unit - last == step:
            runs[-1] = (first, unit, step, d)
            continue
        if d == delta and first == last and unit - last in (1, 2):
            runs[-1] = (first, unit, unit - last, d)
            continue
    runs.append((unit, unit, 1, delta))

print("// Made by make_upper_case_table.py: {first, last, step, distance}, by first unit.")
for first, last, step, delta in runs:
    print("{0x%04X, 0x%04X, %d, %d}," % (first, last, step, delta))
