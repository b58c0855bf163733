"""The window of a long start, under a real X display (Xvfb) in a Wine session of these tests'
own (display_session.py). A slow extraction is made by the seam in front of the system's
functions (peltra-stub-seam.exe): every file it creates for writing waits first, as on a disk
whose virus scanner reads each new file; and where a test must see the window while the start
unpacks, the seam holds every creation until the test has seen it, so that no load can end the
unpacking first. One Windows-side watch (display_session.WindowWatch) sees the windows come and
go. The seam's log shows each library the launcher loads itself and each thread it makes.
Screenshots go to <build>/artifacts/progress/.

usage: test_progress_window.py SEAM_STUB [TEST_CLASS ...]"""
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "windows", "e2e"))
from e2e_support import LauncherTest, REPORTER, main, pt  # noqa: E402
from display_session import DisplaySession, WindowWatch, artifact_path  # noqa: E402

SEAM_STUB = sys.argv.pop(1) if len(sys.argv) > 1 else ""
PROGRESS_BUILD = os.path.join(pt.WIN_BUILD, "tests", "windows", "progress")
WINDOW_TOOL = os.path.join(PROGRESS_BUILD, "window_tool.exe")
SHOWING = os.path.join(PROGRESS_BUILD, "showing_main.dll")
SHOWING_PROGRAM = os.path.join(PROGRESS_BUILD, "showing_program.exe")
PRODUCT = "Brightwick Studio"
CANCELLED = 1223  # ERROR_CANCELLED
# 100 files of 50 kB, each created 50 ms late, by two writers: about 2.5 s of unpacking.
FILES, FILE_BYTES, SLOW_MILLISECONDS = 100, 50000, 50
# A start that the test closes is held until its window is up and then still unpacks while the
# close reaches it: 500 ms a file, about 25 s, which the close cuts short.
CLOSED_SLOW_MILLISECONDS = 500
WINDOW_THREAD_STACK = "CreateThread stack 0x00100000"
# How long a test waits for an event before it fails, saying what it saw: a bound only for a
# broken run, which a loaded machine does not come near.
EVENT_SECONDS = 120


def pixels(png):
    """(width, height, rows of (r, g, b)) of a PNG file, through ImageMagick."""
    ppm = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                         check=True).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    data = ppm[at + 1:]
    rows = [[tuple(data[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


class ProgressWindowTest(LauncherTest):
    dpi = 96

    @classmethod
    def setUpClass(cls):
        cls.session = DisplaySession(cls.dpi)

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.scratch, "seam.log")
        self.hold = os.path.join(self.scratch, "release")
        self.watch = None
        # A test that fails while the seam holds its start still lets the start go.
        self.addCleanup(self.release)
        self.addCleanup(self.stop_watching)

    def slow_app(self, main=REPORTER):
        return self.make_app({"data/f%03d.bin" % i: os.urandom(FILE_BYTES) for i in range(FILES)},
                             main=main)

    def packed_on_seam(self, *options, app=None):
        out = os.path.join(self.scratch, "app.exe")
        pt.pack(app or self.slow_app(), out, "--stub", SEAM_STUB, "--product", PRODUCT,
                "--level", "1", *options)
        return out

    def session_env(self, slow=True, hold=False):
        """`slow`: True for SLOW_MILLISECONDS a file, a number for that many, False for none;
        `hold`: every file's creation waits until release()."""
        env = dict(self.session.env)
        env.update({"PELTRA_SEAM_LOG": pt.to_windows_path(self.log), "PELTRA_SEAM_LOG_LOADS": "1",
                    "PELTRA_SEAM_PROCESSORS": "2"})
        if slow:
            env["PELTRA_SEAM_SLOW_CREATE"] = str(SLOW_MILLISECONDS if slow is True else slow)
        if hold:
            env["PELTRA_SEAM_HOLD_CREATE"] = pt.to_windows_path(self.hold)
        return env

    def release(self):
        """Lets a held start unpack."""
        with open(self.hold, "w"):
            pass

    def start(self, exe, *args, slow=True, hold=False):
        """Runs the launcher on a thread of the test, with a new watch of the windows begun
        first; returns the thread and its result box."""
        box = {}
        env = self.session_env(slow, hold)
        if hold and os.path.exists(self.hold):
            os.remove(self.hold)
        self.stop_watching()
        self.watch = WindowWatch(self.session, WINDOW_TOOL, self.scratch)

        def run():
            box["result"] = self.run_launcher(exe, *args, env=env)

        thread = threading.Thread(target=run)
        thread.start()
        return thread, box

    def finish(self, thread, box):
        """The launcher's result once it has ended; the watch ends with it."""
        thread.join(600)
        self.assertFalse(thread.is_alive(), "the launcher did not end")
        self.stop_watching()
        return box["result"]

    def stop_watching(self):
        if self.watch is not None:
            self.watch.stop()

    def tool(self, *args):
        return subprocess.run([pt.WINE64, WINDOW_TOOL, *args], env=pt.wine_env(self.session.env),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=EVENT_SECONDS).returncode

    def wait_for_window(self, thread, title=PRODUCT):
        """The window's (pid, left, top, client width, client height) once it is up."""
        return self.watch.wait_for(title, EVENT_SECONDS, thread.is_alive)

    def seam_log(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="latin-1") as f:
            return f.read().splitlines()

    def loads_of(self, name):
        return [line for line in self.seam_log()
                if line.startswith("LoadLibraryExW") and line.lower().endswith("\\" + name)]

    def window_threads(self):
        return [line for line in self.seam_log() if line == WINDOW_THREAD_STACK]

    def assert_nothing_shown(self, exe, slow=True):
        """Runs `exe` to its end, watching the visible windows all the while: the application
        runs, and no window, no USER32 or GDI32 and no thread come of the launcher's display."""
        thread, box = self.start(exe, slow=slow)
        code, out, err, report = self.finish(thread, box)
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertIsNotNone(report)
        self.assertFalse(self.watch.ever_shown(PRODUCT), self.watch.events())
        self.assertEqual(self.loads_of("user32.dll") + self.loads_of("gdi32.dll"), [])
        self.assertEqual(self.window_threads(), [])

    def assert_nothing_left(self):
        self.assertEqual(self.temp_entries_added(), [])

    def window_area(self, shot, found):
        _, _, rows = pixels(shot)
        _, left, top, width, height = found
        return [row[left:left + width + 16] for row in rows[top:top + height + 40]]

    def screenshot_when_drawn(self, thread, name, drawn, title=PRODUCT):
        """A screenshot of the screen once the window's area satisfies `drawn` (a window is
        listed before it is painted), taken again while the start runs, until EVENT_SECONDS
        have passed; the last one is kept as the artifact. Returns its path, the window's place
        then and its area in the screenshot."""
        deadline = time.monotonic() + EVENT_SECONDS
        while True:
            found = self.watch.shown_now().get(title)
            shot = self.session.screenshot(artifact_path(name))
            area = self.window_area(shot, found) if found else []
            if (area and drawn(area)) or not thread.is_alive() or time.monotonic() > deadline:
                return shot, found, area
            time.sleep(0.1)


class WhileUnpacking(ProgressWindowTest):
    def test_a_slow_start_shows_the_window_while_it_unpacks_and_not_after(self):
        exe = self.packed_on_seam()
        thread, box = self.start(exe, hold=True)
        self.wait_for_window(thread)

        def drawn(area):
            flat = [pixel for row in area for pixel in row]
            return (sum(pixel == (255, 255, 255) for pixel in flat) > len(flat) // 3
                    and len(set(flat)) > 8)
        _, found, area = self.screenshot_when_drawn(thread, "window-%ddpi.png" % self.dpi, drawn)
        seen_while_running = thread.is_alive()
        self.release()
        code, out, err, report = self.finish(thread, box)
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertIsNotNone(report)
        self.assertTrue(seen_while_running)
        self.assertNotIn(PRODUCT, self.watch.shown_now())
        # The plain window's size at 96 DPI, and something drawn in it beside its background.
        self.assertEqual(found[3], 400 * self.dpi // 96)
        area = [pixel for row in area for pixel in row]
        self.assertGreater(sum(pixel == (255, 255, 255) for pixel in area), len(area) // 3)
        self.assertGreater(len(set(area)), 8)
        # USER32 and GDI32 by their full paths in the system folder, and one thread for them.
        for name in ("user32.dll", "gdi32.dll"):
            self.assertEqual([line.lower() for line in self.loads_of(name)],
                             ["loadlibraryexw c:\\windows\\system32\\" + name])
        self.assertEqual(len(self.window_threads()), 1)
        self.assert_nothing_left()

    def test_a_fast_start_shows_nothing_loads_nothing_starts_nothing(self):
        exe = self.packed_on_seam(app=self.make_app({"data/a.txt": b"a"}))
        self.assert_nothing_shown(exe, slow=False)

    def test_no_progress_turns_it_off(self):
        self.assert_nothing_shown(self.packed_on_seam("--no-progress"))

    def test_closing_the_window_ends_the_start(self):
        # The close button and Alt+F4, in default and in cache mode: the unpacking stops, what
        # it wrote goes, the application never starts and the start ends with ERROR_CANCELLED.
        for way in ("close", "alt-f4"):
            for mode in ((), ("--cache", "--company", "Acme", "--version", "1",
                              "--directory", pt.to_windows_path(self.temp) + "\\cache")):
                with self.subTest(way=way, mode=mode):
                    exe = self.packed_on_seam(*mode)
                    thread, box = self.start(exe, slow=CLOSED_SLOW_MILLISECONDS, hold=True)
                    self.wait_for_window(thread)
                    self.assertEqual(self.tool(way, PRODUCT), 0)
                    self.release()
                    code, out, err, report = self.finish(thread, box)
                    self.assertEqual((code, out, err, report), (CANCELLED, b"", b"", None))
                    self.assertNotIn(PRODUCT, self.watch.shown_now())
                    # Cache mode keeps the version's shared lock file, as every start does.
                    left = [os.path.relpath(os.path.join(folder, name), self.temp)
                            for folder, dirs, names in os.walk(self.temp) for name in dirs + names
                            if not name.endswith(".lock")]
                    self.assertEqual(left, ["cache"] if mode else [])
                    self.remove_leftovers()


class AfterUnpacking(ProgressWindowTest):
    # A launcher that waited out the 5 s it gives an application without a window would keep
    # its own 3.5 s past the window of an application that shows one 1.5 s after its start. Its
    # window goes within one tick (50 ms) of the application's; the bound leaves room for a
    # loaded machine and still tells the two apart.
    HANDOVER_SECONDS = 2.5

    def test_the_window_goes_once_the_application_shows_its_own(self):
        # The DLL form's child, and a program that the parent starts itself (the program form).
        program_app = self.slow_app()
        shutil.copy(SHOWING_PROGRAM, os.path.join(program_app, "showing_program.exe"))
        for form, app, options in (("main library", self.slow_app(main=SHOWING), ()),
                                   ("program", program_app, ("--program",
                                                             "showing_program.exe"))):
            with self.subTest(form):
                exe = self.packed_on_seam(*options, app=app)
                thread, box = self.start(exe, "--show-after=1500", "--stay=8000", hold=True)
                self.wait_for_window(thread)
                self.release()
                code, _, _, report = self.finish(thread, box)
                self.assertEqual(code, 0)
                self.assertIsNotNone(report)
                ours = self.watch.intervals(PRODUCT)
                theirs = self.watch.intervals("Application window")
                self.assertTrue(ours and theirs and ours[-1][1] and theirs[-1][1],
                                self.watch.events())
                # Ours came first and went as theirs came, which stayed on long after.
                self.assertLess(ours[0][0], theirs[0][0])
                self.assertLess(ours[-1][1], theirs[0][0] + self.HANDOVER_SECONDS)
                self.assertGreater(theirs[-1][1], ours[-1][1] + 2)

    def test_an_application_without_a_window_is_given_five_seconds(self):
        exe = self.packed_on_seam()
        thread, box = self.start(exe, "--sleep=20000", hold=True)
        self.wait_for_window(thread)
        released = time.time()
        self.release()
        code, _, _, report = self.finish(thread, box)
        self.assertEqual(code, 0)
        self.assertIsNotNone(report)
        # The application starts after the release, and the report is written as it starts:
        # the window goes 5 s after the application's start, long before it ends.
        application_started = os.path.getmtime(os.path.join(self.scratch, "report.json"))
        ours = self.watch.intervals(PRODUCT)
        self.assertTrue(ours and ours[-1][1], self.watch.events())
        self.assertLess(ours[0][0], application_started)
        self.assertGreater(ours[-1][1] - released, 4.95)
        self.assertLess(ours[-1][1], application_started + 20)

    def test_cache_mode_shows_it_on_the_first_start_only(self):
        exe = self.packed_on_seam("--cache", "--company", "Acme", "--version", "1", "--directory",
                                  pt.to_windows_path(self.temp) + "\\cache")
        thread, box = self.start(exe, hold=True)
        self.wait_for_window(thread)
        self.release()
        self.assertEqual(self.finish(thread, box)[0], 0)
        os.remove(self.log)
        self.assert_nothing_shown(exe)


class SplashImage(ProgressWindowTest):
    def test_the_splash_image_in_place_of_the_plain_window(self):
        # A 320 by 180 image of one colour with a band of another: the window is its size and
        # shows its pixels as they are.
        bmp = os.path.join(self.scratch, "splash.bmp")
        subprocess.run(["convert", "-size", "320x180", "xc:#2a9d8f", "-fill", "#e76f51", "-draw",
                        "rectangle 0,60 319,99", "BMP3:" + bmp], check=True)
        exe = self.packed_on_seam("--splash", bmp)
        thread, box = self.start(exe, hold=True)
        self.wait_for_window(thread)
        wanted = {(0x2a, 0x9d, 0x8f), (0xe7, 0x6f, 0x51)}
        _, found, area = self.screenshot_when_drawn(
            thread, "splash-%ddpi.png" % self.dpi,
            lambda area: wanted <= {pixel for row in area for pixel in row})
        self.release()
        self.assertEqual(self.finish(thread, box)[0], 0)
        self.assertEqual(found[3:], (320, 180))
        colours = {pixel for row in area for pixel in row}
        self.assertIn((0x2a, 0x9d, 0x8f), colours)
        self.assertIn((0xe7, 0x6f, 0x51), colours)


class HighDpi(ProgressWindowTest):
    """At 192 DPI (twice the base) the window is twice the size, its text and icon with it."""
    dpi = 192

    def test_the_window_at_twice_the_base_dpi(self):
        exe = self.packed_on_seam()
        thread, box = self.start(exe, hold=True)
        self.wait_for_window(thread)
        _, found, _ = self.screenshot_when_drawn(
            thread, "window-%ddpi.png" % self.dpi,
            lambda area: sum(pixel == (255, 255, 255) for row in area for pixel in row) > 0)
        self.release()
        self.assertEqual(self.finish(thread, box)[0], 0)
        self.assertEqual(found[3], 800)
        # The height follows the fonts, which the system scales in whole pixels.
        self.assertGreater(found[4], 2 * 80)


if __name__ == "__main__":
    main()
