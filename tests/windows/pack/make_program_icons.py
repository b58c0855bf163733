"""Writes the two icon files of identity_program.exe (make_program_icons.py MAIN.ico OTHER.ico):
images made by the packer tests' own fixtures, not by the packer."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host",
                                "pack"))
import resource_fixtures as rf  # noqa: E402

main, other = sys.argv[1:3]
with open(main, "wb") as f:
    f.write(rf.ico([(16, rf.bitmap(16)), (32, rf.png(32, 4)), (48, rf.bitmap(48, bits=8)),
                    (256, rf.png(256, 8))]))
with open(other, "wb") as f:
    f.write(rf.ico([(32, rf.png(32, 9))]))
