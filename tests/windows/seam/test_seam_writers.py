"""The parent's writer threads, through the seam (peltra-stub-seam.exe): their number follows
the processors the process may use and the content size its payload states, one processor (or
no thread to be had) writes every file on the main thread, and whatever the number, a failing
run reports the first failing entry in payload order, as one thread writing every file itself
does."""
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "windows",
                                "reliability"))
from reliability_support import DECODE, OPEN, WRITE, main, pt, reporter_bytes  # noqa: E402
from test_run import tree_digest  # noqa: E402
# Takes the seam stub's path from the command line.
from test_seam_failures import SEAM_STUB, SeamTest  # noqa: E402
THREAD = re.compile(r"\ACreateThread stack 0x[0-9a-f]{8}\Z")
# Processors the seam reports, and the writers the parent is to start for them
# (bench/README.md: the writer count).
WRITERS = {1: 0, 2: 2, 8: 2}
# A package of this much content gets a third writer where there are processors for it.
LARGE_PACKAGE_BYTES = 1 << 30
LARGE_PACKAGE_WRITERS = {2: 2, 8: 3}
DISK_FULL = 112


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def cut_payload(entries, entry_index, data_bytes):
    """A frame whose decoded stream ends `data_bytes` into the data of entries[entry_index]."""
    head = pt.entry_list(entries[:entry_index])[:-2]
    name, data = entries[entry_index]
    head += pt.entry_list([(name, data)])[:-2 - len(data) + data_bytes]
    return pt.payload_bytes(frame=pt.compress_frame(head, level=1))


def large_payload(app):
    """A payload of `app`'s files (main.dll first) whose frame states 1 GiB of content: after the
    entry list's end marker, zeros up to that size, which the parent decodes for the frame's
    checksum and writes nowhere."""
    names = sorted(os.path.relpath(os.path.join(d, f), app).replace(os.sep, "\\")
                   for d, _, files in os.walk(app) for f in files)
    names.sort(key=lambda name: name != "main.dll")
    entries = []
    for name in names:
        with open(os.path.join(app, *name.split("\\")), "rb") as f:
            entries.append((name, f.read()))
    head = pt.entry_list(entries)
    frame_file = app + ".frame"
    with open(frame_file, "wb") as frame:
        zstd = subprocess.Popen(["zstd", "-q", "-c", "-1", "--check",
                                 "--stream-size=%d" % LARGE_PACKAGE_BYTES],
                                stdin=subprocess.PIPE, stdout=frame)
        zstd.stdin.write(head)
        zeros = bytes(1 << 20)
        left = LARGE_PACKAGE_BYTES - len(head)
        while left > 0:
            zstd.stdin.write(zeros[:min(left, len(zeros))])
            left -= len(zeros)
        zstd.stdin.close()
        assert zstd.wait() == 0
    with open(frame_file, "rb") as frame:
        payload = pt.payload_bytes(frame=frame.read())
    os.remove(frame_file)
    return payload


class WriterCount(SeamTest):
    def app_with_many_files(self):
        files = {"big/%d.bin" % i: random_bytes(300000 * i + 7, i) for i in range(1, 5)}
        for i in range(150):
            files["d%d/f%d.txt" % (i % 7, i)] = b"file %d " % i * (i % 50)
        return self.make_app(files)

    def packed_without_progress(self, app):
        # The threads counted are the writers: a start slowed by the load of the machine past
        # the progress display's delay would make one more, for its window.
        exe = os.path.join(self.scratch, "app.exe")
        pt.pack(app, exe, "--stub", SEAM_STUB, "--no-progress")
        return exe

    def test_writers_follow_the_processors(self):
        app = self.app_with_many_files()
        exe = self.packed_without_progress(app)
        for processors, writers in WRITERS.items():
            with self.subTest(processors=processors):
                self.assert_writers(exe, app, processors, writers)

    def assert_writers(self, exe, app, processors, writers):
        code, out, err, report = self.run_seam(exe, processors=str(processors))
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertEqual(report["files"], tree_digest(app))
        threads = [line for line in self.seam_log() if line.startswith("CreateThread")]
        # Beside the writers, and after them, one thread loads SHELL32 for the child's command
        # line (on the default stack); without writers, none.
        self.assertEqual(len(threads), writers + (1 if writers else 0), threads)
        for line in threads:
            self.assertRegex(line, THREAD)
        if writers:
            self.assertEqual(threads[-1], "CreateThread stack 0x00000000", threads)
            self.assertNotIn("CreateThread stack 0x00000000", threads[:-1])
        self.assertEqual(self.extraction_directories(), [])

    def test_a_third_writer_for_a_package_of_1_gib(self):
        app = self.app_with_many_files()
        raw = os.path.join(self.scratch, "large.payload")
        with open(raw, "wb") as f:
            f.write(large_payload(app))
        exe = os.path.join(self.scratch, "app.exe")
        subprocess.run([pt.PACK, "attach", SEAM_STUB, raw, "-o", exe, "--no-progress"],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for processors, writers in LARGE_PACKAGE_WRITERS.items():
            with self.subTest(processors=processors):
                self.assert_writers(exe, app, processors, writers)

    def test_no_thread_to_be_had(self):
        app = self.app_with_many_files()
        exe = self.packed_without_progress(app)
        code, out, err, report = self.run_seam(exe, processors="8", fail="CreateThread:8")
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertEqual(report["files"], tree_digest(app))
        self.assertEqual([line for line in self.seam_log() if line.startswith("CreateThread")],
                         ["CreateThread failed with 0x00000008"])
        self.assertEqual(self.extraction_directories(), [])


class FailureOrder(SeamTest):
    """Each case ends the same with one processor (the main thread writes every file) as with
    writers: with the first failure in payload order. An open failure comes before any of its
    entry's data is read, a write failure once the bytes before it have been read."""

    def cases(self):
        main_library = ("main.dll", reporter_bytes())
        big = random_bytes(3 << 20, 1)
        data = random_bytes(400000, 2)
        opened_x = ("x", b"")
        return {
            "open failure, then the stream ends in a later entry": (
                cut_payload([main_library, opened_x, ("pad.bin", big), ("x\\y", b"1"),
                             ("after.bin", big)], 4, 1000), None, ("open", "x\\y")),
            "the stream ends in the data of an entry that cannot be opened": (
                cut_payload([main_library, opened_x, ("x\\y", data)], 2, 50000), None,
                ("open", "x\\y")),
            "the stream ends in the data of an entry that opens": (
                cut_payload([main_library, ("a.bin", big)], 1, 70000), None, ("decode",)),
            "a file in the way of a later directory while it is written": (
                pt.payload_bytes([main_library, ("x", big), ("x\\y", b"1")]), None,
                ("open", "x\\y")),
            # The writers are busy with the files before it when its name comes.
            "a file in the way of a later directory before it is written": (
                pt.payload_bytes([main_library] + [("pad%d.bin" % i, big) for i in range(4)] +
                                 [opened_x, ("x\\y", b"1")]), None, ("open", "x\\y")),
            "two open failures": (
                pt.payload_bytes([main_library, opened_x, ("z", b""), ("pad.bin", big),
                                  ("x\\first", b"1"), ("pad2.bin", data), ("z\\second", b"2")]),
                None, ("open", "x\\first")),
            "open failure, then a name too long": (
                pt.payload_bytes([main_library, opened_x, ("pad.bin", big), ("x\\y", b"1"),
                                  ("n" * 1100, b"")]), None, ("open", "x\\y")),
            "write failure, then an open failure": (
                pt.payload_bytes([main_library, ("big.bin", big), opened_x, ("x\\y", b"1")]),
                "big.bin", ("write",)),
            "write failure, then the stream ends in a later entry": (
                cut_payload([main_library, ("big.bin", big), ("tail.bin", big)], 2, 5000),
                "big.bin", ("write",)),
            # One thread reads 32768 bytes, writes them, reads the next: a write of the first
            # bytes fails before the stream's end is met, unless it ends inside them.
            "the stream ends after the first write fails": (
                cut_payload([main_library, ("big.bin", data)], 1, 300000), "big.bin", ("write",)),
            "the stream ends before the second piece, after the first write": (
                cut_payload([main_library, ("big.bin", data)], 1, 40000), "big.bin", ("write",)),
            "the stream ends within the first piece to write": (
                cut_payload([main_library, ("big.bin", data)], 1, 1000), "big.bin", ("decode",)),
        }

    def assert_end(self, expected, code, out, err):
        self.assertEqual(code, 2, (out, err))
        if expected[0] == "decode":
            self.assertEqual((out, err), (DECODE, b""))
            return
        self.assertEqual(out, b"")
        if expected[0] == "open":
            match = OPEN.match(err)
            self.assertIsNotNone(match, err)
            self.assertRegex(match.group(1).decode(),
                             r"^%s\\onefile_\d+_\d{18}\\%s$" % (re.escape(self.temp_windows),
                                                                  re.escape(expected[1])))
        else:
            match = WRITE.match(err)
            self.assertIsNotNone(match, err)
            self.assertEqual(int(match.group(1)), DISK_FULL)

    def test_the_first_failure_in_payload_order(self):
        for name, (payload, failing_write, expected) in self.cases().items():
            exe = os.path.join(self.scratch, "app.exe")
            pt.attach_bytes(payload, exe, stub=SEAM_STUB)
            extra = {"fail_write": "%s:%d" % (failing_write, DISK_FULL)} if failing_write else {}
            for processors in WRITERS:
                with self.subTest(name, processors=processors):
                    code, out, err, _ = self.run_seam(exe, processors=str(processors), **extra)
                    self.assert_end(expected, code, out, err)
                    self.assertEqual(self.extraction_directories(), [])


if __name__ == "__main__":
    main()
