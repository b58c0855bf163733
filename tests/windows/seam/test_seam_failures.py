"""Failures that no real run provokes, through the seam in front of a few system functions
(peltra-stub-seam.exe, system_seam.cpp): the launcher's own messages for them, the creation
flags of the child, and the paths taken on systems that lack the newer KERNEL32 functions or
their newer flags."""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "windows",
                                "reliability"))
from reliability_support import (DECODE, HEADER, LOAD, NO_ENTRY, OPEN, WRITE,  # noqa: E402
                                 ContainedTest, main, pt)

SEAM_STUB = sys.argv.pop(1) if len(sys.argv) > 1 else ""
RELIABILITY_BUILD = os.path.join(pt.WIN_BUILD, "tests", "windows", "reliability")
IMPORTER = os.path.join(RELIABILITY_BUILD, "importer_main.dll")
HELPER = os.path.join(RELIABILITY_BUILD, "helper.dll")
LAUNCH = pt.LAUNCH
MEMORY = b"Error, couldn't allocate memory.\r\n"
REGISTER = b"Error, failed to register signal handler.\r\n"
EXPAND = re.compile(rb"\AError, couldn't runtime expand spec '.*'\.\r\n\Z", re.S)
LAUNCHER_MESSAGES = (HEADER, DECODE, MEMORY, REGISTER, NO_ENTRY)
LAUNCHER_PATTERNS = (LAUNCH, LOAD, OPEN, WRITE)


class SeamTest(ContainedTest):
    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.scratch, "seam.log")

    def packed_on_seam(self, app=None):
        out = os.path.join(self.scratch, "app.exe")
        pt.pack(app or self.make_app(), out, "--stub", SEAM_STUB)
        return out

    def run_seam(self, exe, *args, env=None, **seam):
        if os.path.exists(self.log):
            os.remove(self.log)
        extra = {"PELTRA_SEAM_" + name.upper(): value for name, value in seam.items()}
        extra["PELTRA_SEAM_LOG"] = pt.to_windows_path(self.log)
        extra.update(env or {})
        return self.run_launcher(exe, *args, env=extra)

    def seam_log(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="ascii") as f:
            return f.read().splitlines()


class Failures(SeamTest):
    def test_launch_failure(self):
        # Access denied, and the internal error with which Wine under load now and then
        # refuses a process: the tests take the second for Wine's only where it ends so.
        exe = self.packed_on_seam()
        for failure in (5, pt.WINE_REFUSAL):
            with self.subTest(failure=failure):
                before = self.outside_snapshot()
                code, out, err, report = self.run_seam(exe, fail="CreateProcessW:%d" % failure)
                self.assertEqual((code, out, report), (2, b"", None))
                match = LAUNCH.match(err)
                self.assertIsNotNone(match, err)
                self.assertEqual(int(match.group(1)), failure)
                self.assertEqual(pt.refused_by_wine(code, out, err), failure == pt.WINE_REFUSAL)
                # What was unpacked for the child that could not start is deleted again.
                self.assertEqual(self.extraction_directories(), [])
                self.assertEqual(self.written_outside(before, allowed=("seam.log",)), [])

    def test_handler_registration_failure(self):
        exe = self.packed_on_seam()
        code, out, err, report = self.run_seam(exe, fail="SetConsoleCtrlHandler:87")
        self.assertEqual((code, out, err, report), (2, REGISTER, b"", None))
        # The handler is registered before anything is unpacked.
        self.assertEqual(self.temp_entries_added(), [])

    def test_child_is_created_at_normal_priority_with_the_handles(self):
        exe = self.packed_on_seam()
        code, out, err, _ = self.run_seam(exe)
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertEqual(self.seam_log(), ["CreateProcessW flags 0x00000020",
                                           "CreateProcessW inherit 0x00000001",
                                           "CreateProcessW startup flags 0x00000100"])

    def test_every_allocation_failure_ends_in_a_message_of_the_launcher(self):
        # The Nth heap allocation of each process fails, for N = 1, 2, ... until a run meets no
        # failure. Every run either works or ends with one of the launcher's own messages and
        # its exit code; none crashes, and "couldn't allocate memory." is among the ends.
        exe = self.packed_on_seam()
        ends = set()
        for number in range(1, 400):
            code, out, err, report = self.run_seam(exe, fail_allocation=str(number))
            log = self.seam_log()
            injected = [line for line in log if line.startswith("allocation failed")]
            # Only an abnormal end (exit code 3) may leave what was unpacked.
            left = self.extraction_directories()
            self.remove_leftovers()
            if not injected:
                self.assertEqual((code, out, err), (0, b"", b""))
                break
            with self.subTest(allocation=number):
                # One parent, at most one child: a shortage never passes for "no parent here".
                self.assertLessEqual(sum(line.startswith("CreateProcessW flags") for line in log),
                                     1, log)
                if code != 3:
                    self.assertEqual(left, [])
                if code == 0:
                    self.assertIsNotNone(report)
                    self.assertEqual((out, err), (b"", b""))
                elif code == 3:
                    self.assertRegex(err, EXPAND)
                else:
                    self.assertEqual(code, 2, (out, err))
                    text = out + err
                    self.assertTrue(text in LAUNCHER_MESSAGES or
                                    any(p.match(text) for p in LAUNCHER_PATTERNS), text)
                ends.add((code, out))
        else:
            self.fail("allocations never ran out")
        self.assertIn((2, MEMORY), ends)


class OlderSystems(SeamTest):
    """Without AddDllDirectory, K32GetModuleFileNameExW and GetFinalPathNameByHandleW (Windows
    Vista; Windows 7 without KB2533623) the roles still find each other and the main library's
    imports still come from the package, not from beside the .exe or the current directory."""

    def test_start_without_the_newer_functions(self):
        app = os.path.join(self.scratch, "app")
        beside = os.path.join(self.scratch, "beside")
        os.mkdir(app)
        os.mkdir(beside)
        shutil.copy(IMPORTER, os.path.join(app, "main.dll"))
        for place in (app, beside, self.work):
            shutil.copy(HELPER, os.path.join(place, "helper.dll"))
        exe = os.path.join(beside, "app.exe")
        pt.pack(app, exe, "--stub", SEAM_STUB)
        loads = os.path.join(self.scratch, "loads.txt")
        missing = ("AddDllDirectory", "K32GetModuleFileNameExW", "GetFinalPathNameByHandleW")
        report = os.path.join(self.scratch, "report.txt")
        code, out, err, _ = self.run_seam(
            exe, missing=",".join(missing),
            env={"PELTRA_TEST_LOAD_LOG": pt.to_windows_path(loads),
                 "PELTRA_TEST_REPORT": pt.to_windows_path(report)})
        self.assertEqual((code, out, err), (0, b"", b""))
        log = self.seam_log()
        # The identity check compares the files themselves and never asks for the final path.
        for name in missing[:2]:
            self.assertIn("missing " + name, log)
        self.assertNotIn("missing GetFinalPathNameByHandleW", log)
        with open(report, "rb") as f:
            library, helper = f.read().decode("utf-16-le").splitlines()
        directory = library[:library.rindex("\\")]
        self.assertTrue(directory.startswith(self.temp_windows + "\\onefile_"), library)
        with open(loads, "rb") as f:
            self.assertEqual(f.read().decode("utf-16-le").splitlines(),
                             [directory + "\\helper.dll", directory + "\\main.dll"])
        self.assertEqual(helper, directory + "\\helper.dll")
        self.assertEqual(self.extraction_directories(), [])

    def test_clean_up_and_sweep_with_the_older_directory_search(self):
        # Windows Vista's FindFirstFileExW knows neither the search without short names nor
        # the larger buffer; the clean-up and the sweep then search the standard way. The walk
        # lists through ntdll where it can, and searches where ntdll has no listing (keeping no
        # directory open then: the search opens without delete sharing).
        exe = self.packed_on_seam(self.make_app(files={"data/deep/file.txt": b"f"}))
        for missing in ("", "NtQueryDirectoryFile"):
            with self.subTest(missing=missing):
                leftover = os.path.join(self.temp, "onefile_4294967292_132223104000000000")
                os.makedirs(os.path.join(leftover, "data", "deep"))
                with open(os.path.join(leftover, "data", "deep", "x.bin"), "wb") as f:
                    f.write(b"left")
                before = self.outside_snapshot()
                seam = {"vista_search": "1"}
                if missing:
                    seam["missing"] = missing
                code, out, err, report = self.run_seam(exe, **seam)
                self.assertEqual((code, out, err), (0, b"", b""))
                self.assertIn("data\\deep\\file.txt", report["files"])
                log = self.seam_log()
                self.assertIn("FindFirstFileExW refused, flags 0x00000002", log)
                if missing:
                    self.assertIn("missing " + missing, log)
                self.assertFalse(os.path.exists(leftover))
                self.assertEqual(self.extraction_directories(), [])
                self.assertEqual(self.written_outside(before, allowed=("seam.log",)), [])


if __name__ == "__main__":
    main()
