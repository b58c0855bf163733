"""One set of build-time values feeds both the version block and the {COMPANY}, {PRODUCT} and
{VERSION} path spec variables: with the tree's settings and with a variant's, the two agree,
and {VERSION} keeps three parts where the version block has four.

usage: build_values_test.py (IMAGE PROBE COMPANY PRODUCT VERSION)...
IMAGE carries the version block, PROBE (expand_probe.cpp) the expansion, both built with the
values that follow them.
"""
import os
import sys
import tempfile
import unittest

import pe_image
from peltra_testing import to_windows_path, wine

FIELDS = 5
CASES = [sys.argv[i:i + FIELDS] for i in range(1, len(sys.argv), FIELDS)]
del sys.argv[1:]


def expand(probe, *specs):
    with tempfile.TemporaryDirectory() as tmp:
        output = os.path.join(tmp, "expansions.txt")
        done = wine(probe, to_windows_path(output), *specs)
        if done.returncode != 0:
            raise RuntimeError(f"{probe} ended with {done.returncode}: {done.stderr!r}")
        with open(output, "rb") as f:
            return f.read().decode("utf-16-le").split("\n")[:-1]


class BuildValuesTest(unittest.TestCase):
    def test_version_block_and_expansions_agree(self):
        # A variant that shares a value with the tree's settings would prove nothing about it.
        self.assertEqual(len(CASES), 2)
        self.assertTrue(all(a != b for a, b in zip(CASES[0][2:], CASES[1][2:])), CASES)
        for image, probe, company, product, version in CASES:
            with self.subTest(product=product):
                pe = pe_image.load(image)
                try:
                    pe_image.check_version_block(self, pe, company, product, version)
                finally:
                    pe.close()
                # Each value as it is inside a folder name; where one ends a folder name its
                # trailing dots go, as Windows drops them.
                self.assertEqual(expand(probe, "{COMPANY}|", "{PRODUCT}|", "{VERSION}|"),
                                 [company + "|", product + "|", version + "|"])
                self.assertEqual(expand(probe, "{COMPANY}"), [company.rstrip(". ")])


if __name__ == "__main__":
    unittest.main()
