"""Faults around a run: a crash in run_code, a parent killed from outside (its directory swept
by a later start), a full disk.
(A file kept open past the application's end is in tests/windows/e2e/test_cleanup.py.)"""
import os
import subprocess
import unittest

from reliability_support import RELIABILITY_BUILD, WRITE, ContainedTest, main, pt, tree

TERMINATE_PARENT = os.path.join(RELIABILITY_BUILD, "terminate_parent.exe")
ACCESS_VIOLATION = 0xC0000005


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
        # The child is the launcher's second process in the DLL form and the program itself
        # in the program form: either way the sweep sees it as that start's.
        for form, exe, first in (("library", self.packed(), "main.dll"),
                                 ("program", self.packed_program(name="program.exe"),
                                  os.path.join("bin", "tool.exe"))):
            with self.subTest(form=form):
                self.terminate_parent_while_the_child_runs(exe, first)

    def terminate_parent_while_the_child_runs(self, exe, first):
        # The application runs until the test has seen the second start end.
        release = os.path.join(self.scratch, "release")
        if os.path.exists(release):
            os.remove(release)
        runner, seen = self.start_in_background(exe, "--wait-for=" + pt.to_windows_path(release),
                                                "--exit=9")
        killer = subprocess.Popen(
            [pt.WINE64, TERMINATE_PARENT, seen["env"]["PELTRA_ONEFILE_PARENT"], str(seen["pid"])],
            env=pt.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.addCleanup(killer.wait)
        self.assertEqual(killer.stdout.readline(), b"parent ended\r\n")
        # Nobody is left to delete the extraction directory.
        left = self.extraction_directories()
        self.assertEqual(len(left), 1)
        self.assertEqual(seen["library"], "%s\\%s\\%s" % (self.temp_windows, left[0],
                                                           first.replace(os.sep, "\\")))
        kept = os.path.join(self.temp, left[0])
        files = tree(kept)
        self.assertIn(first, files)

        # A later start sweeps it only once the application has ended too: while it runs,
        # its directory is in use, and not a file of it goes.
        self.assertEqual(self.run_launcher(exe, "--exit=4")[0], 4)
        self.assertIsNone(killer.poll(), "the application ended before the second start did")
        self.assertEqual(tree(kept), files)
        open(release, "w").close()
        out, err = killer.communicate(timeout=60)
        self.assertEqual(killer.returncode, 0, err)
        # Nothing ends the child with its parent: it runs to its own end.
        self.assertEqual(out, b"child running after parent ended: yes\r\nchild exit code: 9\r\n")
        runner.join()
        self.assertEqual(runner.result[0], 0xDEAD)
        self.assertEqual(self.run_launcher(exe, "--exit=5")[0], 5)
        self.assertEqual(self.extraction_directories(), [])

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
        # What was written before the disk filled up is deleted again.
        self.assertEqual(self.extraction_directories(), [])


if __name__ == "__main__":
    main()
