"""Real programs nobody here wrote, packed in the program form with their files and run under
Wine: Tcl/Tk (1000 script files that tcl86.dll finds at ../lib beside its own folder), its
console shell running a script of the package's through a fixed argument, its window shell on a
display of the test's own (with a screenshot), and Lua."""
import os
import shutil
import subprocess
import threading
import time

import pefile

from e2e_support import LauncherTest, main, pt
from test_run import ARGUMENTS

HERE = os.path.join(pt.SOURCE, "tests", "windows", "e2e", "real")
ARTIFACTS = os.path.join(pt.WIN_BUILD, "test-artifacts")
# How long the window test waits for its window before it fails: only a broken run comes near.
EVENT_SECONDS = 180


class RealPrograms(LauncherTest):
    def tcl_app(self):
        """Tcl/Tk's tree with the test's scripts in app/."""
        app = os.path.join(self.scratch, "tcltk")
        shutil.copytree(pt.real_program("tcltk"), app)
        os.makedirs(os.path.join(app, "app"))
        for name in ("hello.tcl", "window.tcl"):
            shutil.copy(os.path.join(HERE, name), os.path.join(app, "app", name))
        return app

    def pack_checked(self, app, *options, name="app.exe"):
        """Packs as a user would: with the program check, at the default level."""
        out = os.path.join(self.scratch, name)
        done = subprocess.run([pt.PACK, "pack", app, "-o", out, "--quiet", *options],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(done.returncode, 0, done.stderr)
        return out

    def test_tcl_runs_a_script_of_its_package(self):
        app = self.tcl_app()
        exe = self.pack_checked(app, "--program", "bin/tclsh86.exe",
                                "--argument", "{EXTRACTION_DIR}\\app\\hello.tcl")
        # The packed .exe shows Tcl's own identity: its version block and subsystem.
        image = pefile.PE(exe)
        strings = {k.decode(): v.decode() for k, v in
                   image.FileInfo[0][0].StringTable[0].entries.items()}
        self.assertEqual((image.OPTIONAL_HEADER.Subsystem, strings["ProductName"],
                          strings["FileDescription"]), (3, "Tcl 8.6 for Windows", "Tclsh Application"))
        image.close()
        work = os.path.join(self.scratch, "work")
        os.mkdir(work)
        report = os.path.join(self.scratch, "tcl-report.txt")
        code, out, err, _ = self.run_launcher(exe, *ARGUMENTS, cwd=work,
                                              env={"TCL_TEST_REPORT": pt.to_windows_path(report)})
        with open(report, encoding="utf-8") as f:
            lines = f.read().split("\n")[:-1]
        self.assertEqual(code, len(ARGUMENTS), (out, err))
        program, script, library, epoch, current = lines[:5]
        directory = program[:-len("\\bin\\tclsh86.exe")]
        self.assertTrue(program.startswith(self.temp_windows + "\\onefile_"), program)
        self.assertEqual(script, directory + "\\app\\hello.tcl")
        # Tcl's own script library, found at ../lib beside tcl86.dll, in the package.
        self.assertEqual(library, directory + "\\lib\\tcl8.6")
        self.assertEqual(epoch, "1970-01-01")
        self.assertEqual(current.lower(), pt.to_windows_path(work).lower())
        self.assertEqual(lines[5:], ARGUMENTS)
        self.assertEqual(self.temp_entries_added(), [])

    def test_tk_shows_its_window_and_ends_with_its_code(self):
        display = pt.WindowSession(self.scratch)
        self.addCleanup(display.stop)
        app = self.tcl_app()
        exe = self.pack_checked(app, "--program", "bin/wish86.exe",
                                "--argument", "{EXTRACTION_DIR}\\app\\window.tcl")
        image = pefile.PE(exe)
        self.assertEqual(image.OPTIONAL_HEADER.Subsystem, 2)
        image.close()
        box = {}
        runner = threading.Thread(target=lambda: box.setdefault(
            "r", self.run_launcher(exe, env=display.env)))
        runner.start()
        self.addCleanup(runner.join, 300)
        found = display.run("xdotool", "search", "--sync", "--name", "Peltra test window",
                            timeout=EVENT_SECONDS)
        self.assertEqual(found.returncode, 0, found.stderr)
        window = found.stdout.split()[0].decode()
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "real-program-wish.png")
        # A window is listed before it is drawn: screenshots until it shows more than its
        # background.
        deadline = time.monotonic() + EVENT_SECONDS
        while True:
            taken = display.run("import", "-window", window, shot)
            self.assertEqual(taken.returncode, 0, taken.stderr)
            colours = int(display.run("identify", "-format", "%k", shot).stdout)
            if colours > 2 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertGreater(colours, 2, "the screenshot shows no window")
        # While it shows, its directory is there; its one button ends it.
        self.assertEqual(len(self.temp_entries_added()), 1)
        geometry = display.run("xdotool", "getwindowgeometry", "--shell", window).stdout.decode()
        values = dict(line.split("=") for line in geometry.split())
        x = int(values["X"]) + int(values["WIDTH"]) // 2
        y = int(values["Y"]) + int(values["HEIGHT"]) * 3 // 4
        clicked = display.run("xdotool", "mousemove", str(x), str(y), "click", "1")
        self.assertEqual(clicked.returncode, 0, clicked.stderr)
        runner.join(300)
        self.assertFalse(runner.is_alive(), "the click did not end the program")
        code, _, err, _ = box["r"]
        self.assertEqual(code, 5, err)
        self.assertEqual(self.temp_entries_added(), [])

    def test_lua(self):
        exe = self.pack_checked(pt.real_program("lua"), "--program", "lua.exe")
        code, out, err, _ = self.run_launcher(exe, "-e", "io.write(_VERSION, ' ', 6 * 7) os.exit(42)")
        self.assertEqual((code, out, err), (42, b"Lua 5.4 42", b""))
        self.assertEqual(self.temp_entries_added(), [])


if __name__ == "__main__":
    main()
