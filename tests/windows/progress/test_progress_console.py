"""The console line of a long start of a console program, on a pseudo-terminal, which Wine turns
into a console (its console host writes to the terminal what the console shows). A slow
extraction is made by the seam in front of the system's functions (peltra-stub-seam.exe).

usage: test_progress_console.py SEAM_STUB"""
import os
import pty
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "windows", "e2e"))
from e2e_support import LauncherTest, main, pt  # noqa: E402

SEAM_STUB = sys.argv.pop(1) if len(sys.argv) > 1 else ""
PRODUCT = "Brightwick Studio"
STATUS = re.compile(rb"Unpacking Brightwick Studio\.\.\. (\d+)%")
# A frame that does not state its content size gives no share.
STATUS_WITHOUT_SHARE = re.compile(rb"Unpacking Brightwick Studio\.\.\.(?! \d)")
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*([A-Za-z])")


def screen(output):
    """The lines a terminal shows after `output`: carriage return, line feed, erase to the end of
    the line (ESC [ K); other escape sequences do not move the text."""
    lines, row, column = [[]], 0, 0
    at = 0
    while at < len(output):
        escape = ESCAPE.match(output, at)
        if escape:
            if escape.group(1) == b"K":
                del lines[row][column:]
            at = escape.end()
            continue
        byte = output[at:at + 1]
        at += 1
        if byte == b"\r":
            column = 0
        elif byte == b"\n":
            row += 1
            column = 0
            if row == len(lines):
                lines.append([])
        else:
            line = lines[row]
            line.extend(b" " * (column - len(line) + 1))
            line[column] = byte[0]
            column += 1
    return [bytes(line).rstrip().decode("utf-8", "replace") for line in lines]


class ConsoleLine(LauncherTest):
    def packed(self, *options, entries=None):
        """A console package whose extraction directory lies in the test's own temporary folder:
        Wine gives a program started from Linux the prefix's own TMP and TEMP."""
        out = os.path.join(self.scratch, "app.exe")
        common = ["--console", "--product", PRODUCT, "--directory",
                  self.temp_windows + "\\run_{PID}_{TIME}", *options]
        if entries is None:
            app = self.make_app({"data/f%03d.bin" % i: os.urandom(20000) for i in range(80)})
            pt.pack(app, out, "--stub", SEAM_STUB, "--level", "1", *common)
        else:
            raw = out + ".payload"
            with open(raw, "wb") as f:
                f.write(pt.payload_bytes(entries))
            subprocess.run([pt.PACK, "attach", SEAM_STUB, raw, "-o", out, *common], check=True,
                           stdout=subprocess.DEVNULL)
        return out

    def run_on_terminal(self, exe, *args, stderr_file=None):
        """Runs the launcher with the terminal as its console; returns (exit code, what the
        terminal received, what went to `stderr_file` instead of the terminal)."""
        master, slave = pty.openpty()
        err = open(stderr_file, "wb") if stderr_file else None
        env = pt.wine_env({"PELTRA_SEAM_SLOW_CREATE": "50", "PELTRA_SEAM_PROCESSORS": "2",
                           "PELTRA_TEST_REPORT": pt.to_windows_path(
                               os.path.join(self.scratch, "report.json"))})
        process = subprocess.Popen([pt.WINE64, exe, *args], stdin=slave, stdout=slave,
                                   stderr=err or slave, env=env)
        os.close(slave)
        received = b""
        while True:  # drain the terminal, or the program blocks on a full one
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            received += data
        os.close(master)
        code = process.wait(timeout=120)
        if err:
            err.close()
        return code, received

    def test_the_line_counts_up_and_is_erased_before_the_application_writes(self):
        code, received = self.run_on_terminal(self.packed(), "--say=from the application")
        self.assertEqual(code, 0)
        percents = [int(p) for p in STATUS.findall(received)]
        self.assertGreater(len(set(percents)), 1, received)
        self.assertEqual(percents, sorted(percents))
        self.assertEqual([line for line in screen(received) if line], ["from the application"])
        self.assertEqual(self.temp_entries_added(), [])

    def test_never_into_a_redirected_stream(self):
        # Standard error to a file: the line has no console to go to, and the file stays empty.
        err = os.path.join(self.scratch, "err.txt")
        code, received = self.run_on_terminal(self.packed(), "--say=out", stderr_file=err)
        self.assertEqual(code, 0)
        self.assertEqual(STATUS.findall(received), [])
        with open(err, "rb") as f:
            self.assertEqual(f.read(), b"")
        self.assertEqual([line for line in screen(received) if line], ["out"])

    def test_no_progress_turns_it_off(self):
        code, received = self.run_on_terminal(self.packed("--no-progress"), "--say=out")
        self.assertEqual(code, 0)
        self.assertEqual(STATUS.findall(received), [])

    def test_a_failure_after_the_line_is_reported_on_a_line_of_its_own(self):
        # A file in the way of a later entry's directory: that entry's open fails once the
        # line is up, and the message stands alone on the screen (the console wraps it at 80
        # columns). The zstd tool's frame does not state its content size: the line gives none.
        with open(os.path.join(pt.WIN_BUILD, "tests", "windows", "e2e", "reporter_main.dll"),
                  "rb") as f:
            entries = [("main.dll", f.read())]
        entries += [("data\\f%03d.bin" % i, os.urandom(20000)) for i in range(60)]
        entries += [("data\\f000.bin\\below.txt", b"x")]
        code, received = self.run_on_terminal(self.packed(entries=entries))
        self.assertEqual(code, 2)
        self.assertEqual(STATUS.findall(received), [])
        self.assertTrue(STATUS_WITHOUT_SHARE.findall(received), received)
        shown = "".join(line for line in screen(received) if line)
        self.assertRegex(shown, r"^Error, failed to open '.*\\data\\f000\.bin\\below\.txt' "
                                r"for writing\.$")
        self.assertEqual(self.temp_entries_added(), [])


if __name__ == "__main__":
    main()
