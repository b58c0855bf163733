"""Faults around a run: a crash in run_code, a parent killed from outside, a full disk.
(A file kept open past the application's end is in tests/windows/e2e/test_cleanup.py.)"""
import json
import os
import subprocess
import threading
import time
import unittest

from reliability_support import RELIABILITY_BUILD, WRITE, ContainedTest, main, pt

TERMINATE_PARENT = os.path.join(RELIABILITY_BUILD, "terminate_parent.exe")
ACCESS_VIOLATION = 0xC0000005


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


class Faults(ContainedTest):
    def test_crash_in_run_code(self):
        exe = self.packed()
        before = self.outside_snapshot()
        code, out, err, report = self.run_launcher(exe, "--crash")
        self.assertEqual(code, ACCESS_VIOLATION)
        # Wine's debugger describes the crash on the child's standard output; the launcher
        # adds nothing of its own.
        self.assertTrue(out == b"" or out.startswith(b"Unhandled exception: page fault"), out)
        self.assertNotIn(b"Error, ", out + err)
        self.assertIsNotNone(report)
        self.assertEqual(self.extraction_directories(), [])
        self.assertEqual(self.written_outside(before), [])

    def test_parent_terminated_while_the_child_runs(self):
        exe = self.packed()
        report_path = os.path.join(self.scratch, "report.json")
        result = {}

        def run():
            result["launcher"] = self.run_launcher(exe, "--sleep=4000", "--exit=9")

        runner = threading.Thread(target=run)
        runner.start()
        seen = wait_for_report(report_path)
        killed = pt.wine(TERMINATE_PARENT, seen["env"]["PELTRA_ONEFILE_PARENT"], str(seen["pid"]))
        runner.join()
        self.assertEqual(killed.returncode, 0, killed.stderr)
        # Nothing ends the child with its parent: it runs to its own end.
        self.assertEqual(killed.stdout, b"child running after parent ended: yes\r\n"
                                        b"child exit code: 9\r\n")
        self.assertEqual(result["launcher"][0], 0xDEAD)
        # Nobody is left to delete the extraction directory.
        left = self.extraction_directories()
        self.assertEqual(len(left), 1)
        library = seen["library"]
        self.assertEqual(library[:library.rindex("\\")], self.temp_windows + "\\" + left[0])
        self.assertTrue(os.path.exists(os.path.join(self.temp, left[0], "main.dll")))
        self.remove_leftovers()


    def test_disk_full(self):
        # A small file system of its own as the temporary folder: mounting it needs root.
        full = os.path.join(self.scratch, "full")
        os.mkdir(full)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", full],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if mounted.returncode != 0:
            raise unittest.SkipTest("cannot mount a small file system here (not root?)")
        self.addCleanup(subprocess.run, ["umount", "-l", full])
        self.temp, self.temp_windows = full, pt.to_windows_path(full)
        payload = pt.payload_bytes([("main.dll", b"MZ"), ("big.bin", bytes(4 << 20))])
        exe = self.packed_payload(payload)
        before = self.outside_snapshot()
        code, out, err, _ = self.run_launcher(exe)
        self.assertEqual((code, out), (2, b""))
        match = WRITE.match(err)
        self.assertIsNotNone(match, err)
        self.assertEqual(match.group(1), b"112")  # ERROR_DISK_FULL
        self.assertEqual(self.written_outside(before), [])
        self.remove_leftovers()


if __name__ == "__main__":
    main()
