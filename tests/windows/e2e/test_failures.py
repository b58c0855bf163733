"""Every reported failure: exact text on the right stream, exit code 2, and no directory left."""
import random
import re

from e2e_support import NO_ENTRY, REPORTER, LauncherTest, main, pt

HEADER = b"Error, couldn't find attached data header.\r\n"
DECODE = b"Error, couldn't decode attached data.\r\n"


def reporter_bytes():
    with open(REPORTER, "rb") as f:
        return f.read()


def random_bytes(n, seed=7):
    return random.Random(seed).randbytes(n)


def flip_inside_raw_block(frame):
    # Incompressible data is stored in raw blocks, so a flipped data byte decodes without
    # complaint and only the content checksum can notice it.
    damaged = bytearray(frame)
    damaged[len(frame) // 2] ^= 0x01
    return bytes(damaged)


class PayloadFailures(LauncherTest):
    def test_payload_failures(self):
        entries = [("main.dll", reporter_bytes()), ("data.bin", random_bytes(300000))]
        frame = pt.compress_frame(pt.entry_list(entries), checksum=True, level=1)
        unterminated = pt.compress_frame(pt.entry_list(entries)[:-2])
        cases = {
            "wrong header": (b"QJX" + frame, HEADER),
            "short resource": (b"QJ", HEADER),
            "frame cut short": (b"QJZ" + frame[: len(frame) // 2], DECODE),
            "no end marker": (pt.payload_bytes(frame=unterminated), DECODE),
            "flipped byte under checksum": (pt.payload_bytes(frame=flip_inside_raw_block(frame)),
                                            DECODE),
        }
        for name, (payload, message) in cases.items():
            with self.subTest(name):
                exe = self.packed_payload(payload)
                code, out, err, _ = self.run_launcher(exe)
                self.assertEqual((code, out, err), (2, message, b""))
                self.assertEqual(self.temp_entries_added(), [])

    def test_stub_without_payload(self):
        code, out, err, _ = self.run_launcher(pt.STUB)
        self.assertEqual((code, out, err), (2, HEADER, b""))
        self.assertEqual(self.temp_entries_added(), [])

    def test_file_that_cannot_be_opened_for_writing(self):
        # "x" is written as a file, so the directory "x" for the next entry cannot be made.
        payload = pt.payload_bytes([("main.dll", reporter_bytes()), ("x", b""), ("x\\y", b"1")])
        exe = self.packed_payload(payload)
        code, out, err, _ = self.run_launcher(exe)
        self.assertEqual((code, out), (2, b""))
        # The directory that the message names is gone by the time the launcher has ended.
        self.assertRegex(err, rb"\AError, failed to open '%s\\onefile_\d+_\d{18}\\x\\y' for "
                         rb"writing\.\r\n\Z" % re.escape(self.temp_windows.encode()))
        self.assertEqual(self.temp_entries_added(), [])

    def test_main_library_failures(self):
        cases = {
            "not a library": (b"MZ this is no image" * 10,
                              b"Error, load DLL. ([Error 193] "),
            "no run_code": (open(NO_ENTRY, "rb").read(), None),
        }
        for name, (main_library, prefix) in cases.items():
            with self.subTest(name):
                exe = self.packed_payload(pt.payload_bytes([("main.dll", main_library)]))
                code, out, err, _ = self.run_launcher(exe)
                self.assertEqual(code, 2)
                if prefix is None:
                    self.assertEqual((out, err), (b"Error, DLL entry point not found.\r\n", b""))
                else:
                    self.assertEqual(out, b"")
                    self.assertTrue(err.startswith(prefix) and err.endswith(b"\r\n)\r\n"), err)
                # The child failed; its parent still removed the directory.
                self.assertEqual(self.temp_entries_added(), [])


if __name__ == "__main__":
    main()
