"""Fixtures of the end-to-end tests: packed launchers around the reporting main library."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "support"))
import peltra_testing as pt  # noqa: E402

E2E_BUILD = os.path.join(pt.WIN_BUILD, "tests", "windows", "e2e")
REPORTER = os.path.join(E2E_BUILD, "reporter_main.dll")
NO_ENTRY = os.path.join(E2E_BUILD, "no_entry_main.dll")
HOLD_FILE = os.path.join(E2E_BUILD, "hold_file.exe")
# The same reporter as a program of its own, of the console and of the window subsystem.
REPORTER_PROGRAM = os.path.join(E2E_BUILD, "reporter_program.exe")
REPORTER_WINDOW = os.path.join(E2E_BUILD, "reporter_window.exe")
PROGRAM_AT = "bin/tool.exe"


class LauncherTest(unittest.TestCase):
    """Each test gets a scratch directory (removed afterwards) and helpers to build apps."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="peltra-e2e-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        # A temporary folder of the test's own (GetTempPathW reads TMP, then TEMP), so that
        # tests running side by side never see each other's extraction directories.
        self.temp = os.path.join(self.scratch, "temp")
        os.mkdir(self.temp)
        self.temp_windows = pt.to_windows_path(self.temp)

    def temp_entries_added(self):
        return sorted(os.listdir(self.temp))

    def remove_leftovers(self):
        """Removes whatever a run left in the temporary folder; returns the Windows path of the
        last extraction directory there, if there was one."""
        directory = ""
        for name in self.temp_entries_added():
            shutil.rmtree(os.path.join(self.temp, name), ignore_errors=True)
            directory = self.temp_windows + "\\" + name
        return directory

    def make_app(self, files=None, main=REPORTER):
        """An application directory: `main` as main.dll, hold_file.exe, and `files`."""
        app = tempfile.mkdtemp(dir=self.scratch, prefix="app-")
        shutil.copy(main, os.path.join(app, "main.dll"))
        shutil.copy(HOLD_FILE, os.path.join(app, "hold_file.exe"))
        for name, data in (files or {}).items():
            path = os.path.join(app, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        return app

    def make_program_app(self, files=None, program=REPORTER_PROGRAM, at=PROGRAM_AT):
        """An application directory of the program form: `program` at `at`, hold_file.exe at
        the top, and `files`."""
        app = self.make_app(files)
        os.remove(os.path.join(app, "main.dll"))
        target = os.path.join(app, *at.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(program, target)
        return app

    def packed_program(self, app=None, *options, name="app.exe", at=PROGRAM_AT):
        """The program form of `app` (make_program_app's by default), packed with `options`."""
        out = os.path.join(self.scratch, name)
        pt.pack(app or self.make_program_app(at=at), out, "--program", at, *options)
        return out

    def packed(self, app=None, name="app.exe", **kwargs):
        out = os.path.join(self.scratch, name)
        pt.pack(app or self.make_app(**kwargs), out)
        return out

    def packed_payload(self, payload, name="app.exe"):
        out = os.path.join(self.scratch, name)
        pt.attach_bytes(payload, out)
        return out

    def run_launcher(self, exe, *args, env=None, remove=(), cwd=None, program=None,
                     report_name="report.json", alone=True):
        """Runs the launcher with the reporter's report file (`report_name` in the scratch
        directory) set. Returns (exit code, stdout, stderr, report or None). A start that Wine
        refused its child or its program is run again (pt.run_process) where, `alone` in the
        temporary folder, it left the folder as it found it; where starts run side by side, the
        test looks at the folder once all have ended."""
        report = os.path.join(self.scratch, report_name)
        if os.path.exists(report):
            os.remove(report)
        extra = {"PELTRA_TEST_REPORT": pt.to_windows_path(report), "RUN_PROCESS_SET_TMP": self.temp_windows,
                 "RUN_PROCESS_SET_TEMP": self.temp_windows}
        extra.update(env or {})
        line = pt.command_line(program or pt.to_windows_path(exe), *args)
        if program is not None:
            line = program + ("" if not args else " " + pt.command_line(*args))
        code, out, err = pt.run_process(line, env=extra, cwd=cwd,
                                        remove=tuple(remove) + ("PELTRA_ONEFILE_PARENT",
                                                                "PELTRA_ONEFILE_START"),
                                        unchanged=(lambda: tree(self.temp)) if alone else None)
        data = None
        if os.path.exists(report):
            with open(report, encoding="utf-8") as f:
                data = json.load(f)
        return code, out, err, data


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


def main():
    unittest.main(verbosity=2)
