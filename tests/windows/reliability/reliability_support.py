"""Shared by the reliability tests: the launcher's messages, and the check that a run wrote
nothing outside its extraction directory."""
import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "windows", "e2e"))
from e2e_support import REPORTER, LauncherTest, main, pt, tree  # noqa: E402,F401

RELIABILITY_BUILD = os.path.join(pt.WIN_BUILD, "tests", "windows", "reliability")

HEADER = b"Error, couldn't find attached data header.\r\n"
DECODE = b"Error, couldn't decode attached data.\r\n"
OPEN = re.compile(rb"\AError, failed to open '(.+)' for writing\.\r\n\Z", re.S)
WRITE = re.compile(
    rb"\AError, couldn't unpack file to target path\. \(\[Error (\d+)\] .*\r\n\)\r\n\Z", re.S)
LOAD = re.compile(rb"\AError, load DLL\. \(\[Error (\d+)\] .*\r\n\)\r\n\Z", re.S)
NO_ENTRY = b"Error, DLL entry point not found.\r\n"

EXTRACTION_DIRECTORY = re.compile(r"^onefile_\d+_\d{18}$")


def reporter_bytes():
    with open(REPORTER, "rb") as f:
        return f.read()


def wait_for_report(path):
    """The reporter writes its report as run_code begins, before it sleeps."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            time.sleep(0.05)
    raise AssertionError("no report from the application")


class ContainedTest(LauncherTest):
    """A LauncherTest that can tell what a run changed outside its extraction directories.
    Runs start in a current directory of the test's own that holds files of the "user's"."""

    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.scratch, "work")
        os.makedirs(os.path.join(self.work, "sub"))
        for name in ("notes.txt", os.path.join("sub", "draft.txt")):
            with open(os.path.join(self.work, name), "w") as f:
                f.write("mine")

    def run_launcher(self, exe, *args, cwd=None, **kwargs):
        return super().run_launcher(exe, *args, cwd=cwd or self.work, **kwargs)

    def start_in_background(self, exe, *args):
        """Runs the launcher on a thread of its own (give the application a --sleep). Returns
        the thread, whose `result` is run_launcher's answer once it has been joined, and the
        report the application wrote as it began."""
        report = os.path.join(self.scratch, "report.json")
        if os.path.exists(report):
            os.remove(report)
        runner = threading.Thread(target=lambda: setattr(runner, "result",
                                                         self.run_launcher(exe, *args)))
        runner.start()
        self.addCleanup(runner.join)
        return runner, wait_for_report(report)

    def extraction_directory_of(self, report):
        """The Linux path of the directory the reporting application ran from."""
        library = report["library"]
        prefix = self.temp_windows + "\\"
        self.assertTrue(library.startswith(prefix), library)
        return os.path.join(self.temp, library[len(prefix):].split("\\")[0])

    def outside_snapshot(self):
        return tree(self.scratch)

    def written_outside(self, before, allowed=()):
        """What changed in the scratch directory since `before`: paths that appeared, and
        "deleted " and the path for those that went, leaving out extraction directories in this
        test's TEMP and what lies below them, the report and `allowed` (paths relative to the
        scratch directory)."""
        temp = os.path.relpath(self.temp, self.scratch).split(os.sep)
        after = tree(self.scratch)

        def ours(path):
            parts = path.split(os.sep)
            below = parts[len(temp):]
            inside = parts[:len(temp)] == temp and below and EXTRACTION_DIRECTORY.match(below[0])
            return inside or path == "report.json" or path in allowed

        return ([path for path in sorted(after - before) if not ours(path)] +
                ["deleted " + path for path in sorted(before - after) if not ours(path)])

    def extraction_directories(self):
        return [name for name in os.listdir(self.temp) if EXTRACTION_DIRECTORY.match(name)]
