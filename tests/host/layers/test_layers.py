"""The source tree's rooms and the one direction of their calls: a file includes headers only
from its own folder and from the folders listed before it, and no two modules (a header with its
source file) need each other, directly or around a longer circle. The same orders are written
down in launcher/README.md and tools/pack/CMakeLists.txt."""
import os
import re
import sys
import unittest

SOURCE = os.environ.get("PELTRA_SOURCE") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))

# Lowest first. A folder's subfolders that are not listed belong to it (the packer's two sides
# of its platform seam).
LAUNCHER = ["runtime", "paths", "payload", "launcher/package", "launcher/cleanup",
            "launcher/progress", "launcher/roles", "launcher/cache", "launcher"]
PACKER = ["tools/pack", "tools/pack/names", "tools/pack/platform", "tools/pack/pe",
          "tools/pack/payload", "tools/pack/package", "tools/pack/check", "tools/pack/cli"]
# Rooms at one height that may not call each other.
SIDE_BY_SIDE = {("tools/pack/package", "tools/pack/check")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path, rooms):
    """The deepest listed room that holds `path` (a path from the tree's root)."""
    folder = os.path.dirname(path)
    best = None
    for room in rooms:
        if folder == room or folder.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def sources(rooms):
    for top in {room.split("/")[0] if not room.startswith("tools") else "tools/pack"
                for room in rooms}:
        for folder, _, names in os.walk(os.path.join(SOURCE, top)):
            for name in names:
                if name.endswith((".cpp", ".h", ".inc")):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, SOURCE).replace(os.sep, "/"), full


def includes(full):
    with open(full, encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def upward_includes(rooms):
    """(file, header) pairs where the header lies in a room above the file's, or beside it."""
    rank = {room: i for i, room in enumerate(rooms)}
    wrong = []
    for path, full in sources(rooms):
        own = room_of(path, rooms)
        if own is None:
            continue
        for header in includes(full):
            target = room_of(header, rooms)
            if target is None or target == own:
                continue
            if rank[target] > rank[own] or (own, target) in SIDE_BY_SIDE or (
                    target, own) in SIDE_BY_SIDE:
                wrong.append((path, header))
    return wrong


def module(path):
    return os.path.splitext(path)[0]


def module_circles(rooms):
    """Every module that lies on a circle of modules that need each other."""
    needs = {}
    for path, full in sources(rooms):
        if room_of(path, rooms) is None:
            continue
        own = module(path)
        needs.setdefault(own, set()).update(
            module(h) for h in includes(full) if module(h) != own)
    on_circle = set()
    for start in needs:
        seen, stack = set(), list(needs[start])
        while stack:
            current = stack.pop()
            if current == start:
                on_circle.add(start)
                break
            if current in seen:
                continue
            seen.add(current)
            stack.extend(needs.get(current, ()))
    return sorted(on_circle)


class Layers(unittest.TestCase):
    def test_no_room_calls_upwards(self):
        for rooms in (LAUNCHER, PACKER):
            with self.subTest(top=rooms[-1]):
                self.assertEqual(upward_includes(rooms), [])

    def test_no_modules_need_each_other(self):
        for rooms in (LAUNCHER, PACKER):
            with self.subTest(top=rooms[-1]):
                self.assertEqual(module_circles(rooms), [])

    def test_every_source_file_has_a_room(self):
        # A new folder is placed in the order on purpose, not by accident of its name.
        for rooms, tops in ((LAUNCHER, ("runtime/", "paths/", "payload/", "launcher/")),
                            (PACKER, ("tools/pack/",))):
            homeless = [path for path, _ in sources(rooms)
                        if path.startswith(tops) and room_of(path, rooms) is None]
            self.assertEqual(homeless, [])

    def test_the_checks_see_a_climb_and_a_circle(self):
        # The checks themselves, on a made-up tree: a climb and a circle are both found.
        global sources, includes
        real_sources, real_includes = sources, includes
        tree = {"runtime/a.cpp": ["paths/b.h"], "paths/b.cpp": ["paths/c.h"],
                "paths/c.cpp": ["paths/b.h"]}
        sources = lambda rooms: ((p, p) for p in tree)  # noqa: E731
        includes = lambda full: tree[full]  # noqa: E731
        try:
            self.assertEqual(upward_includes(LAUNCHER), [("runtime/a.cpp", "paths/b.h")])
            self.assertEqual(module_circles(LAUNCHER), ["paths/b", "paths/c"])
        finally:
            sources, includes = real_sources, real_includes


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
