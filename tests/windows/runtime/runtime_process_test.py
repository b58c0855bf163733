"""The runtime layer as a whole process shows it: runtime_probe.exe, linked like the launcher,
runs one routine per case; each case gives the exact bytes on standard output and standard
error and the full exit code."""
import os
import pty
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "support"))
import peltra_testing as pt  # noqa: E402

PROBE = os.path.join(pt.WIN_BUILD, "tests", "windows", "runtime", "runtime_probe.exe")
PROBE_PATH = pt.to_windows_path(PROBE)
CONSOLE_PROBE = os.path.join(pt.WIN_BUILD, "tests", "windows", "runtime", "console_probe.exe")


def run(*arguments):
    return pt.run_process(pt.command_line(PROBE_PATH, *arguments))


def system_text(code):
    """FormatMessageA's text for `code`, as the probe writes it past the runtime's streams."""
    exit_code, out, _ = run("system-text", str(code))
    assert exit_code == 0
    return out


def crlf(text):
    return text.replace(b"\n", b"\r\n")


LONG_CHUNK = bytes(ord("\n") if i % 7 == 6 else ord("a") + i % 26 for i in range(96))
NEGATIVE_CODE = -2147024891  # 0x80070005, an HRESULT; the probe reads codes with wcstol


def cases():
    """(name, arguments, exit code, standard output, standard error)"""
    return [
        ("message", ["message"], 2, b"Error, couldn't find attached data header.\r\n", b""),
        # The system's text keeps its own CR LF; the parenthesis opens the next line.
        ("print_system_error", ["print-system-error", "2"], 7, b"",
         b"Error, load DLL. ([Error 2] " + system_text(2) + b")\r\n"),
        ("print_system_error_negative", ["print-system-error", str(NEGATIVE_CODE)], 7, b"",
         b"Error, load DLL. ([Error -2147024891] " + system_text(NEGATIVE_CODE) + b")\r\n"),
        # A code the system has no text for leaves the text empty.
        ("print_system_error_unknown", ["print-system-error", "987654"], 7, b"",
         b"Error, load DLL. ([Error 987654] )\r\n"),
        ("exit_with_system_error", ["exit-with-system-error", "5"], 2, b"flushed\r\n",
         b"Error, couldn't launch child ([Error 5] " + system_text(5) + b")\r\n"),
        # Abort flushes nothing: the buffered line on standard output is lost, standard error
        # was written at once.
        ("abort", ["abort"], 3, b"",
         b"Error, couldn't runtime expand spec '{HOME}'.\r\n"),
        ("lines", ["lines"], 0, b"a\r\nb\r\nc\r\nd\r\n\r\n", b"e\r\nf\r\n"),
        ("text", ["text"], 0,
         "\u00e9\u20ac\U0001F600\ufffd|\u00e9|-42\r\n".encode("utf-8"),
         "w\u00e9\r\n\U0001F600\r\n".encode("utf-8")),
        ("long", ["long"], 0, crlf(b"".join(LONG_CHUNK[:i % 96 + 1] for i in range(200))), b""),
        ("exit_code", ["exit-code", "-1073741819"], 0xC0000005, b"", b""),
        ("overrun", ["overrun", "64"], 3, b"", b""),
        ("heap", ["heap"], 0, b"", b""),
    ]


class RuntimeProcessTest(unittest.TestCase):
    def test_cases(self):
        for name, arguments, code, out, err in cases():
            with self.subTest(name):
                got_code, got_out, got_err = run(*arguments)
                self.assertEqual((got_code, got_out, got_err), (code, out, err))

    def test_entry_splits_the_command_line(self):
        # The probe reports argc, the show mode (run_process sets none, so SW_SHOWDEFAULT),
        # each argument and wWinMain's command line.
        line = '"%s"  \targuments "a b" c\\"d ""' % PROBE_PATH
        code, out, _ = pt.run_process(line)
        self.assertEqual(code, 0)
        expected = ("argc=5 show=10\r\n[%s]\r\n[arguments]\r\n[a b]\r\n[c\"d]\r\n[]\r\n"
                    "line=[arguments \"a b\" c\\\"d \"\"]\r\n" % PROBE_PATH)
        self.assertEqual(out.decode("utf-8"), expected)

    def test_stack_guard_differs_between_starts(self):
        guards = set()
        for _ in range(3):
            code, out, _ = run("guard")
            self.assertEqual(code, 0)
            guards.add(int(out))
        self.assertEqual(len(guards), 3)
        self.assertNotIn(0x5EC0A7D1F00DCAFE, guards)

    def test_console_gets_utf16(self):
        # On a pseudo-terminal Wine gives the program a console; the probe writes UTF-8 and
        # UTF-16 text through the runtime and reads the screen back.
        with tempfile.TemporaryDirectory() as tmp:
            result = os.path.join(tmp, "screen.txt")
            master, slave = pty.openpty()
            process = subprocess.Popen([pt.WINE64, CONSOLE_PROBE, pt.to_windows_path(result)],
                                       stdin=slave, stdout=slave, stderr=slave,
                                       env=pt.wine_env())
            os.close(slave)
            while True:  # drain the terminal, or the program blocks on a full one
                try:
                    if not os.read(master, 4096):
                        break
                except OSError:
                    break
            os.close(master)
            self.assertEqual(process.wait(timeout=120), 0)
            with open(result, "rb") as f:
                screen = f.read().decode("utf-16-le")
        self.assertEqual(screen, "\u00e9\u20ac|\u03a9\nw\u00e9 \u00e9\nbad\ufffd|\nerr\n")


if __name__ == "__main__":
    unittest.main()
