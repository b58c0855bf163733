#!/usr/bin/python3
"""Builds the benchmark's application tree from files every machine of this project has
(Debian 12 with wine64 and the build dependencies), so that the same packages give the same
tree: Wine's x86_64 Windows DLLs (the binary bulk), C headers (text), and, for the large
tree, documentation, message catalogues and mingw-w64's libraries. The first DLL becomes main.dll.

Names that the packer would refuse (case duplicates, odd characters) are left out rather
than renamed; links are not followed.

usage: make_tree.py {medium|large} DIR
"""
import os
import re
import shutil
import sys

SOURCES = {
    "medium": ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/include"],
    "large": ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/include",
              "/usr/share/locale", "/usr/share/doc", "/usr/x86_64-w64-mingw32"],
}
PLAIN = re.compile(r"^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$")
DEVICES = {"CON", "PRN", "AUX", "NUL"} | {p + str(d) for p in ("COM", "LPT") for d in range(1, 10)}


def acceptable(parts):
    for part in parts:
        if not PLAIN.match(part) or part.endswith("."):
            return False
        if part.split(".")[0].upper() in DEVICES:
            return False
    return True


def files_below(top):
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if os.path.exists(out):
        sys.exit(f"{out} exists; remove it first")
    seen, total = set(), 0
    for index, top in enumerate(SOURCES[kind]):
        prefix = f"part{index}"
        for path in files_below(top):
            relative = os.path.join(prefix, os.path.relpath(path, top))
            parts = relative.split(os.sep)
            key = relative.upper()
            if not acceptable(parts) or key in seen:
                continue
            seen.add(key)
            target = os.path.join(out, relative)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)
            total += os.path.getsize(target)
    first_dll = sorted(os.listdir(SOURCES[kind][0]))[0]
    shutil.copyfile(os.path.join(SOURCES[kind][0], first_dll), os.path.join(out, "main.dll"))
    print(f"{out}: {len(seen) + 1} files, {total / 2**20:.0f} MiB")


if __name__ == "__main__":
    main()
