"""Malformed payloads, one table: each ends with the launcher's own message on its own stream
and exit code 2, or runs; none writes anything outside its extraction directory, and none
leaves that directory behind.

The end-to-end failure tests already cover a wrong header, a two-byte resource, a frame cut in
half, a missing end marker, a checksum mismatch and an entry that cannot be opened; these are
the cases around them."""
import os
import random
import struct

from reliability_support import DECODE, HEADER, OPEN, ContainedTest, main, pt, reporter_bytes
import zstd_frames as zf

RUNS = "runs"
MAIN_LIMIT = 1023  # units of the first target path, terminator excluded


def unit_count(text):
    return len(text.encode("utf-16-le")) // 2


def nested_name(length, leaf="main.dll"):
    """A name of exactly `length` units: short directories, then `leaf`."""
    stem = length - len(leaf)
    parts, left = [], stem
    while left > 0:
        take = min(40, left) if left - min(40, left) != 1 else 39
        parts.append("d" * (take - 1) + "\\")
        left -= take
    name = "".join(parts) + leaf
    assert unit_count(name) == length, (length, unit_count(name))
    return name


def entry(name, data, size=None):
    size = len(data) if size is None else size
    return name.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", size) + data


def wrong_checksum(frame):
    return frame[:-4] + bytes(b ^ 0xFF for b in frame[-4:])


def resource(entry_list, frame=None):
    return b"QJZ" + (frame if frame is not None else pt.compress_frame(entry_list))


class MalformedPayloads(ContainedTest):
    def setUp(self):
        super().setUp()
        self.main = entry("main.dll", reporter_bytes())

    def cases(self):
        main = self.main
        end = b"\0\0"
        plain = main + entry("data.bin", b"abc") + end
        garbage = random.Random(5).randbytes(1 << 20)
        return {
            # The resource itself.
            "resource of 0 bytes": (b"", HEADER),
            "resource of 1 byte": (b"Q", HEADER),
            "resource of 3 bytes": (b"QJZ", DECODE),
            "header in the wrong case": (b"QJz" + pt.compress_frame(plain), HEADER),
            "header and one byte of a frame": (b"QJZ\x28", DECODE),
            "frame of no content": (resource(None, zf.frame(b"")), DECODE),
            # Frame headers.
            "frame names a dictionary": (resource(None, zf.frame(plain, dictionary=(1, 7))),
                                         DECODE),
            "dictionary field holding 0": (resource(None, zf.frame(plain, dictionary=(1, 0))),
                                           RUNS),
            "window of 2^27": (resource(None, zf.frame(plain, window=zf.window_descriptor(17))),
                               RUNS),
            "window of 2^27 + 2^24": (
                resource(None, zf.frame(plain, window=zf.window_descriptor(17, 1))), DECODE),
            "single segment of 2^27 + 2": (
                resource(None, zf.frame(plain, content_size=(1 << 27) + 2)), DECODE),
            "declared size one above the content": (
                resource(None, zf.frame(plain, content_size=len(plain) + 1,
                                        window=zf.window_descriptor(7))), DECODE),
            # The frame's end: it must be reached, so that its checksum counts, even where the
            # entry list ends before it (damage may turn any unit into an end marker).
            "frame cut just before its checksum": (b"QJZ" + pt.compress_frame(plain)[:-4],
                                                   DECODE),
            "checksum wrong, list ending early": (b"QJZ" + wrong_checksum(
                pt.compress_frame(plain + garbage[:300000])), DECODE),
            # After the frame.
            "1 MiB of garbage after a valid frame": (resource(plain) + garbage, RUNS),
            "a second frame after the first": (resource(plain) + pt.compress_frame(b"x" * 9),
                                               RUNS),
            "entries after the end marker": (resource(plain + entry("late.bin", b"l")), RUNS),
            # The entry list.
            "size beyond the data that remains": (
                resource(main + entry("data.bin", b"abc", size=1 << 40) + end), DECODE),
            "size field cut short": (resource(main + b"d\0\0\0" + b"\x05\0\0"), DECODE),
            "name without terminator at the end": (resource(main + "tail".encode("utf-16-le")),
                                                   DECODE),
            "name ending in half a unit": (resource(main + b"t\0a"), DECODE),
            "name of 1024 units": (resource(main + entry("n" * 1024, b"") + end), DECODE),
            "name of 5000 units": (resource(main + entry("n" * 5000, b"") + end), DECODE),
        }

    def check_outcome(self, expected, code, out, err, report):
        if expected == RUNS:
            self.assertEqual((code, out, err), (0, b"", b""))
            self.assertIsNotNone(report)
            self.assertTrue(report["library"].startswith(self.temp_windows + "\\onefile_"))
        else:
            self.assertEqual((code, out, err), (2, expected, b""))
        self.assertEqual(self.extraction_directories(), [])

    def test_table(self):
        for name, (payload, expected) in self.cases().items():
            with self.subTest(name):
                exe = self.packed_payload(payload)
                before = self.outside_snapshot()
                code, out, err, report = self.run_launcher(exe)
                self.check_outcome(expected, code, out, err, report)
                self.assertEqual(self.written_outside(before), [])

    def test_first_target_path_around_its_limit(self):
        # The main library's path must fit 1023 units whole. The directory's length depends on
        # the parent's process id, known only afterwards, so each run is judged by the path it
        # really had: up to the limit it runs, beyond it the open failure names that path.
        directory = len(self.temp_windows) + len("\\onefile_") + 4 + len("_") + 18
        seen = set()
        for target in (MAIN_LIMIT - 60, MAIN_LIMIT - 1, MAIN_LIMIT, MAIN_LIMIT + 1,
                       MAIN_LIMIT + 40):
            name = nested_name(target - directory - 1)
            with self.subTest(target=target):
                exe = self.packed_payload(resource(entry(name, reporter_bytes()) + b"\0\0"))
                before = self.outside_snapshot()
                code, out, err, report = self.run_launcher(exe)
                seen.add(report is not None)
                if report is not None:
                    self.assertEqual((code, out, err), (0, b"", b""))
                    self.assertTrue(report["library"].endswith("\\" + name))
                    self.assertLessEqual(unit_count(report["library"]), MAIN_LIMIT)
                else:
                    self.assertEqual((code, out), (2, b""))
                    match = OPEN.match(err)
                    self.assertIsNotNone(match, err)
                    path = match.group(1).decode()
                    self.assertTrue(path.endswith("\\" + name))
                    self.assertGreater(unit_count(path), MAIN_LIMIT)
                self.assertEqual(self.written_outside(before), [])
                self.assertEqual(self.extraction_directories(), [])
        self.assertEqual(seen, {True, False})

    def test_names_are_used_as_given(self):
        # The payload is part of the signed executable, so its names are trusted: ".." climbs
        # out of the extraction directory, and a forward slash is no separator for the
        # directories the loop makes (the file system still reads it as one).
        payload = resource(self.main + entry("..\\beside.txt", b"b") + b"\0\0")
        exe = self.packed_payload(payload)
        before = self.outside_snapshot()
        code, out, err, _ = self.run_launcher(exe)
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertEqual(self.written_outside(before), [os.path.join("temp", "beside.txt")])

        exe = self.packed_payload(resource(self.main + entry("sub/file.txt", b"s") + b"\0\0"))
        code, out, err, _ = self.run_launcher(exe)
        self.assertEqual((code, out), (2, b""))
        match = OPEN.match(err)
        self.assertIsNotNone(match, err)
        self.assertTrue(match.group(1).endswith(b"\\sub/file.txt"), err)
        self.assertEqual(self.extraction_directories(), [])


if __name__ == "__main__":
    main()
