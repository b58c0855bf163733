"""A launcher packed as a console program: its output on the console's streams, and console
control events in parent and child. Wine 8 delivers GenerateConsoleCtrlEvent to the calling
process only, so the events are sent the way the system sends them, by running KERNEL32's
dispatch routine in each process of the console (send_console_event.exe): the parent and the
child both get one, as they would from a real console."""
import json
import os
import subprocess
import threading
import time

import pefile

from e2e_support import LauncherTest, main, pt

SEND_EVENT = os.path.join(pt.WIN_BUILD, "tests", "windows", "support", "send_console_event.exe")
# Its own exit codes: a start that ended otherwise and said nothing never ran.
SEND_EVENT_CODES = {0, 100, 101, 102, 103}
CTRL_C, CTRL_BREAK, CTRL_CLOSE = 0, 1, 2
# How the system's default handler ends a process: Windows with STATUS_CONTROL_C_EXIT, Wine 8
# with 0 (measured).
ENDED_BY_DEFAULT_HANDLER = (0xC000013A, 0)
# The DLL form, and the program form, whose parent starts the program itself.
FORMS = ("library", "program")
# How long a test waits for an event before it fails: a bound only for a broken run.
EVENT_SECONDS = 120


class ConsoleProgram(LauncherTest):
    def packed_console(self, app=None):
        out = os.path.join(self.scratch, "app.exe")
        pt.pack(app or self.make_app(), out, "--console")
        return out

    def packed_form(self, form):
        """The DLL form packed with --console, or the program form, which is a console
        program because its program is one."""
        return self.packed_console() if form == "library" else self.packed_program()

    def start(self, exe, *args):
        """Runs the launcher on a thread of the test; returns the thread and its result box."""
        box = {}

        def run():
            box["result"] = self.run_launcher(exe, *args)

        thread = threading.Thread(target=run)
        thread.start()
        return thread, box

    def wait_for_report(self, thread):
        """The report, once the application has written it whole."""
        path = os.path.join(self.scratch, "report.json")
        deadline = time.monotonic() + EVENT_SECONDS
        while time.monotonic() < deadline and thread.is_alive():
            try:
                with open(path, encoding="utf-8") as f:
                    return json.load(f)
            except (OSError, ValueError):
                time.sleep(0.05)
        raise AssertionError("the application never started")

    def send(self, pid, event):
        """Sends `event`; returns when it went, in wall-clock seconds."""
        done = pt.wine_tool(SEND_EVENT, str(pid), str(event), own_codes=SEND_EVENT_CODES)
        self.assertEqual(done.returncode, 0, done.stderr)
        return int(done.stdout) / 1000

    def wait_until_gone(self):
        """When the temporary folder was seen empty, in wall-clock seconds."""
        deadline = time.monotonic() + EVENT_SECONDS
        while self.temp_entries_added():
            self.assertLess(time.monotonic(), deadline, self.temp_entries_added())
            time.sleep(0.01)
        return time.time()

    def send_to_both(self, report, event):
        # Both at once, the parent first, as the system sends them: sent one after the other by
        # two runs of the tool, the child of a close could be ended by its parent (1500 ms
        # later) before the second run had started on a loaded machine.
        return self.send("%s,%s" % (report["env"]["PELTRA_ONEFILE_PARENT"], report["pid"]),
                         event)

    def test_image_is_a_console_program_whose_output_reaches_the_console(self):
        exe = self.packed_console()
        with open(exe, "rb") as f:
            image = pefile.PE(data=f.read())
        self.assertEqual(image.OPTIONAL_HEADER.Subsystem, 3)
        # From cmd.exe: the output comes before cmd goes on, and the exit code is the
        # application's. (Wine's cmd also waits for window programs; Windows' does not.)
        for form in FORMS:
            with self.subTest(form=form):
                exe = self.packed_form(form)
                done = subprocess.run(
                    [pt.WINE64, "cmd", "/v:on", "/c",
                     pt.to_windows_path(exe) + " --say=héllo --exit=5 & echo code !errorlevel!"],
                    env=pt.wine_env({"TMP": self.temp_windows, "TEMP": self.temp_windows}),
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=120)
                self.assertEqual(done.stdout.replace(b"\r", b""), "héllo\ncode 5\n".encode(),
                                 done.stderr)

    def test_interrupt_the_application_ends_on(self):
        # The application ends on Ctrl+C (or Ctrl+Break) with a code of its own; the parent
        # deletes the directory once it has ended and ends with that code.
        for form, event in ((f, e) for f in FORMS for e in (CTRL_C, CTRL_BREAK)):
            with self.subTest(form=form, event=event):
                exe = self.packed_form(form)
                thread, box = self.start(exe, "--console-events=exit:130")
                report = self.wait_for_report(thread)
                self.send_to_both(report, event)
                thread.join(EVENT_SECONDS)
                code, out, err, _ = box["result"]
                self.assertEqual((code, out, err), (130, b"", b""))
                self.assertEqual(self.temp_entries_added(), [])
                os.remove(os.path.join(self.scratch, "report.json"))

    def event_to_one_that_carries_on(self, form, event):
        """Starts an application that ignores console events, sends `event` to both processes
        once it runs; returns the launcher's exit code and the seconds from the event until
        the extraction directory was gone."""
        exe = self.packed_form(form)
        thread, box = self.start(exe, "--console-events=ignore")
        report = self.wait_for_report(thread)
        sent = self.send_to_both(report, event)
        took = self.wait_until_gone() - sent
        thread.join(EVENT_SECONDS)
        code, out, err, _ = box["result"]
        self.assertEqual((out, err), (b"", b""))
        self.assertEqual(self.temp_entries_added(), [])
        os.remove(os.path.join(self.scratch, "report.json"))
        return code, took

    def test_interrupt_the_application_ignores(self):
        # An application that carries on after Ctrl+C is ended after 5000 ms, with exit code 0.
        for form in FORMS:
            with self.subTest(form=form):
                code, took = self.event_to_one_that_carries_on(form, CTRL_C)
                self.assertEqual(code, 0)
                self.assertGreaterEqual(took, 4.5)

    def test_close_leaves_nothing_within_the_system_limit(self):
        # After a close the system ends a console process 5 s later: the parent gives the child
        # 1500 ms, then deletes, well within that.
        for form in FORMS:
            with self.subTest(form=form):
                code, took = self.event_to_one_that_carries_on(form, CTRL_CLOSE)
                # The main thread may end first, with the terminated child's code 0.
                self.assertIn(code, ENDED_BY_DEFAULT_HANDLER)
                self.assertLess(took, 4.5)

    def test_interrupt_while_unpacking(self):
        # Ctrl+C before the child exists: the parent ends as a console program does, and
        # nothing it unpacked, or would have unpacked after the event, stays.
        files = {"data/%04d.bin" % i: os.urandom(512) * 64 for i in range(4000)}
        exe = self.packed_console(self.make_app(files))
        thread, box = self.start(exe)
        deadline = time.monotonic() + EVENT_SECONDS
        parent = None
        while parent is None and time.monotonic() < deadline:
            for name in self.temp_entries_added():
                parent = name.split("_")[1]
            time.sleep(0.01)
        self.assertIsNotNone(parent, "no extraction directory appeared")
        self.send(parent, CTRL_C)
        thread.join(EVENT_SECONDS)
        code, out, err, report = box["result"]
        self.assertIn(code, ENDED_BY_DEFAULT_HANDLER)
        self.assertEqual((out, err, report), (b"", b"", None))
        # Wine closes a process's last handles as it goes: the files may go just after it.
        self.wait_until_gone()


if __name__ == "__main__":
    main()
