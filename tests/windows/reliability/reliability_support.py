"""Shared by the reliability tests: the launcher's messages, and the check that a run wrote
nothing outside its extraction directory."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "windows", "e2e"))
from e2e_support import REPORTER, LauncherTest, main, pt  # noqa: E402,F401

RELIABILITY_BUILD = os.path.join(pt.WIN_BUILD, "tests", "windows", "reliability")

HEADER = b"Error, couldn't find attached data header.\r\n"
DECODE = b"Error, couldn't decode attached data.\r\n"
OPEN = re.compile(rb"\AError, failed to open '(.+)' for writing\.\r\n\Z", re.S)
WRITE = re.compile(rb"\AError, couldn't unpack file to target path\. \(\[Error (\d+)\] .*\r\n\)\r\n\Z",
                   re.S)
LOAD = re.compile(rb"\AError, load DLL\. \(\[Error (\d+)\] .*\r\n\)\r\n\Z", re.S)
NO_ENTRY = b"Error, DLL entry point not found.\r\n"

EXTRACTION_DIRECTORY = re.compile(r"^onefile_\d+_\d{18}$")


def reporter_bytes():
    with open(REPORTER, "rb") as f:
        return f.read()


def tree(root):
    """Every path below root, relative, directories with a trailing separator."""
    found = set()
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        for name in subdirectories:
            found.add(os.path.normpath(os.path.join(relative, name)) + os.sep)
        for name in files:
            found.add(os.path.normpath(os.path.join(relative, name)))
    return found


class ContainedTest(LauncherTest):
    """A LauncherTest that can tell what a run left outside its extraction directories."""

    def outside_snapshot(self):
        return tree(self.scratch)

    def written_outside(self, before, allowed=()):
        """Paths that appeared in the scratch directory since `before`, other than extraction
        directories in this test's TEMP and what lies below them, the report and `allowed`
        (paths relative to the scratch directory)."""
        temp = os.path.relpath(self.temp, self.scratch)
        new = []
        for path in sorted(tree(self.scratch) - before):
            parts = path.split(os.sep)
            if parts[0] == temp and len(parts) > 1 and EXTRACTION_DIRECTORY.match(parts[1]):
                continue
            if path in ("report.json",) or path in allowed:
                continue
            new.append(path)
        return new

    def extraction_directories(self):
        return [name for name in os.listdir(self.temp) if EXTRACTION_DIRECTORY.match(name)]
