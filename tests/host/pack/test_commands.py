"""peltra-pack pack, list, verify and extract as a user runs them."""
import json
import os
import pty
import random
import struct
import subprocess
import tempfile
import unittest

import pe_builder
from pack_support import PackTestCase, linux_only, packer_command, pt, run, resources

MAIN = pe_builder.build_dll()  # passes the main library check

TREE = {
    "main.dll": MAIN,
    "b.txt": b"after the directory b",
    "b/c.txt": b"c",
    "b/d/exact.bin": bytes(range(256)) * 128,  # 32768 bytes
    "b/d/over.bin": bytes(range(256)) * 128 + b"!",  # 32769 bytes
    "a.txt": b"a",
    "empty": b"",
    "z/empty too": b"",
    "\u00dcn\u00efcode/\u0444\u0430\u0439\u043b.txt": "\u0444".encode() * 100,
    "\u65e5\u672c\u8a9e.dat": b"\x00\x01" * 1000,
}
# The main library, then a depth-first walk, each directory's names in code point order.
ORDER = ["main.dll", "a.txt", "b\\c.txt", "b\\d\\exact.bin", "b\\d\\over.bin", "b.txt", "empty",
         "z\\empty too", "\u00dcn\u00efcode\\\u0444\u0430\u0439\u043b.txt",
         "\u65e5\u672c\u8a9e.dat"]


def listed(result):
    """The entries list shows: after the package's own lines and the blank line that ends them
    (a raw payload has none), before the total."""
    lines = result.stdout.decode().splitlines()
    if "" in lines:
        lines = lines[lines.index("") + 1:]
    return [(int(line[:14]), line[16:]) for line in lines[:-1]]


class RoundTrip(PackTestCase):
    def test_extract_gives_back_every_file_and_list_shows_them_in_order(self):
        app = self.app(TREE)
        self.assertEqual(self.pack(app).returncode, 0)
        out = self.path("x")
        result = run("extract", self.path("out.exe"), out)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, data in TREE.items():
            self.assertEqual(self.read(os.path.join(out, name)), data, name)
        extracted = sum(len(files) for _, _, files in os.walk(out))
        self.assertEqual(extracted, len(TREE))
        entries = listed(run("list", self.path("out.exe")))
        self.assertEqual([name for _, name in entries], ORDER)
        self.assertEqual(entries[3][0], 32768)

    def test_a_link_inside_the_tree_is_packed_as_the_file_it_leads_to(self):
        app = self.app({"main.dll": MAIN, "real/data.txt": b"contents"})
        os.symlink("real/data.txt", os.path.join(app, "alias.txt"))
        os.symlink("real", os.path.join(app, "alias_dir"))
        self.assertEqual(self.pack(app).returncode, 0)
        self.assertEqual(run("extract", self.path("out.exe"), self.path("x")).returncode, 0)
        self.assertEqual(self.read(self.path("x", "alias.txt")), b"contents")
        self.assertEqual(self.read(self.path("x", "alias_dir", "data.txt")), b"contents")

    @linux_only("a Windows directory holds only files and directories")
    def test_other_kinds_of_file_are_skipped_with_a_warning(self):
        app = self.app({"main.dll": MAIN})
        os.mkfifo(os.path.join(app, "pipe"))
        result = self.pack(app)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"skipped 'pipe': not a regular file", result.stderr)
        self.assertEqual([n for _, n in listed(run("list", self.path("out.exe")))], ["main.dll"])

    def test_another_main_library_comes_first(self):
        app = self.app({"a.dll": b"a", "main.dll": b"m", "z.dll": MAIN})
        self.assertEqual(self.pack(app, "out.exe", "--main", "z.dll").returncode, 0)
        names = [n for _, n in listed(run("list", self.path("out.exe")))]
        self.assertEqual(names, ["z.dll", "a.dll", "main.dll"])

    def test_the_raw_payload_kept_is_the_attached_resource(self):
        app = self.app(TREE)
        self.assertEqual(self.pack(app, "out.exe", "--payload-out", self.path("p.bin")).returncode, 0)
        payload = self.read(self.path("p.bin"))
        self.assertEqual(resources(self.path("out.exe"))[(10, 27, 0)], payload)
        self.assertEqual(payload[:3], b"QJZ")
        self.assertEqual(payload[-11:], b"\0\0\0" + struct.pack("<Q", len(payload) - 8))
        self.assertEqual(listed(run("list", self.path("p.bin"))),
                         listed(run("list", self.path("out.exe"))))


class Reproducible(PackTestCase):
    """A package that nothing else names is named after its output file, so each of these
    writes a file of one name, in folders of their own."""

    def out(self, folder):
        os.makedirs(self.path(folder), exist_ok=True)
        return os.path.join(folder, "app.exe")

    def test_the_same_tree_gives_the_same_bytes(self):
        app = self.app(TREE)
        self.assertEqual(self.pack(app, self.out("one")).returncode, 0)
        for path in (os.path.join(app, "a.txt"), app):
            os.utime(path, (1, 1))
        self.assertEqual(self.pack(app, self.out("two"), "--threads", "1").returncode, 0)
        self.assertEqual(self.pack(app, self.out("three"), "--threads", "3").returncode, 0)
        one = self.read(self.path("one", "app.exe"))
        self.assertEqual(self.read(self.path("two", "app.exe")), one)
        self.assertEqual(self.read(self.path("three", "app.exe")), one)

    def test_a_tree_copied_elsewhere_gives_the_same_bytes(self):
        self.assertEqual(self.pack(self.app(TREE, "first"), self.out("one")).returncode, 0)
        self.assertEqual(self.pack(self.app(TREE, "second"), self.out("two")).returncode, 0)
        self.assertEqual(self.read(self.path("one", "app.exe")),
                         self.read(self.path("two", "app.exe")))


class Listed(PackTestCase):
    """What list and verify show of a package before its entries, for each kind of file."""

    def test_the_package_comes_first_and_a_raw_payload_has_none(self):
        app = self.app({"main.dll": MAIN})
        self.assertEqual(self.pack(app, "out.exe", "--payload-out", self.path("p.bin")).returncode, 0)
        self.assertEqual(run("attach", self.stub, self.path("p.bin"), "-o",
                             self.path("bare.exe")).returncode, 0)
        tail = ["subsystem: window", "execution level: none (no manifest)",
                "main library: main.dll (loaded by the launcher's second start)",
                "cache mode: off", "directory: {TEMP}\\onefile_{PID}_{TIME} (the launcher's default)",
                "progress: window (the launcher's default)", ""]
        cases = [
            ("out.exe", ["product: out", "company: Peltra onefile (the package names no company)",
                         "version: 0"] + tail),
            # attach changes only what its options say: the launcher's own values stay.
            ("bare.exe", ["product: not set (the launcher's own)",
                          "company: not set (the launcher's own)",
                          "version: not set (the launcher's own)"] + tail),
            ("p.bin", []),
        ]
        entry = "%14d  main.dll" % len(MAIN)
        for name, header in cases:
            with self.subTest(name):
                shown = run("list", self.path(name))
                self.assertEqual(shown.returncode, 0, shown.stderr)
                lines = shown.stdout.decode().splitlines()
                self.assertEqual(lines[:len(header)], header)
                self.assertEqual(lines[len(header)], entry)
                self.assertRegex(lines[-1], r"^ +\d+  total of 1 entry; payload \d+ bytes")
                verified = run("verify", self.path(name)).stdout.decode().splitlines()
                self.assertEqual(verified[:len(header)], header)
                self.assertIn(": sound: 1 entry, ", verified[-1])
                listed = json.loads(run("list", "--json", self.path(name)).stdout)
                self.assertEqual(listed["entries"], [{"name": "main.dll", "size": len(MAIN)}])
                self.assertEqual(listed["package"] is None, name == "p.bin")
        package = json.loads(run("list", "--json", self.path("out.exe")).stdout)["package"]
        self.assertEqual(package, {
            "settings_fault": None, "product": "out", "company": "Peltra onefile",
            "version": "0", "subsystem": "window", "execution_level": None,
            "main_library": "main.dll", "program": None, "arguments": None, "cache": None,
            "directory": "{TEMP}\\onefile_{PID}_{TIME}", "directory_is_default": True,
            "progress": "window"})


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 0x40]) + data[at + 1:]


def trailer(body):
    return body + b"\0\0\0" + struct.pack("<Q", len(body) + 11 - 8)


class Verify(PackTestCase):
    def frame(self, entries, **kwargs):
        return pt.compress_frame(pt.entry_list(entries), **kwargs)

    def test_a_packed_file_is_sound(self):
        app = self.app(TREE)
        self.pack(app, "with.exe")
        self.pack(app, "without.exe", "--no-checksum")
        with_sum = run("verify", self.path("with.exe"))
        self.assertEqual(with_sum.returncode, 0, with_sum.stderr)
        self.assertIn(b"10 entries", with_sum.stdout)
        self.assertIn(b"content checksum verified", with_sum.stdout)
        self.assertIn(b"no content checksum", run("verify", self.path("without.exe")).stdout)
        self.pack(app, "long.exe", "--long", "--level", "1")
        self.assertEqual(run("verify", self.path("long.exe")).returncode, 0)
        self.assertEqual(listed(run("list", self.path("long.exe"))),
                         listed(run("list", self.path("with.exe"))))

    def test_broken_payloads_are_refused_with_the_reason(self):
        noise = random.Random(7).randbytes(4000)  # stored raw: a flipped bit stays flipped
        good = self.frame([("main.dll", noise)])
        two = self.frame([("a", b"1")])
        list_without_end = pt.entry_list([("a", b"1")])[:-2]
        cases = [
            ("empty file", b"", "shorter than its header"),
            ("one byte", b"Q", "shorter than its header"),
            ("two bytes", b"QJ", "shorter than its header"),
            ("header only", b"QJZ", "nothing follows the header"),
            ("wrong header", trailer(b"QJX" + good), "does not begin with the header"),
            ("no frame", trailer(b"QJZ" + b"not a zstd frame"), "no zstd frame"),
            ("truncated frame", b"QJZ" + good[:len(good) // 2], "cut short"),
            ("flipped byte", trailer(b"QJZ" + flipped(good, len(good) // 2)), "checksum"),
            ("missing end marker", trailer(b"QJZ" + pt.compress_frame(list_without_end)),
             "no end marker"),
            ("data cut short", trailer(b"QJZ" + pt.compress_frame(
                b"a\0\0\0" + struct.pack("<Q", 100) + b"only ten b")),
             "ends inside the data of entry 1 ('a'): 10 of 100 bytes"),
            ("bytes after the end marker",
             trailer(b"QJZ" + pt.compress_frame(pt.entry_list([("a", b"1")]) + b"xyz")),
             "3 decoded bytes follow the end marker"),
            ("two frames", trailer(b"QJZ" + two + two), "bytes follow the zstd frame"),
            ("no trailer", b"QJZ" + good, "0 bytes follow the zstd frame"),
            ("wrong trailer size", b"QJZ" + good + b"\0\0\0" + struct.pack("<Q", 5),
             "the trailer states 5"),
            ("climbing name", pt.payload_bytes([("..\\x", b"1")]), "'..' component"),
            ("names equal but for case", pt.payload_bytes([("a", b""), ("A", b"")]),
             "same name as 'a'"),
            ("name too long", pt.payload_bytes([("n" * 1024, b"")]), "longer than 1023"),
        ]
        for what, payload, reason in cases:
            with self.subTest(what):
                result = run("verify", self.write(self.path("payload.bin"), payload))
                self.assert_fails(result, 1, reason)

    def test_a_broken_payload_in_an_executable_is_found_and_refused(self):
        payload = pt.payload_bytes([("main.dll", random.Random(3).randbytes(3000))])
        self.write(self.path("p.bin"), flipped(payload, 1500))
        self.assertEqual(run("attach", self.stub, self.path("p.bin"), "-o",
                             self.path("out.exe")).returncode, 0)
        self.assert_fails(run("verify", self.path("out.exe")), 1, "checksum")

    def test_an_executable_without_payload_is_named_as_such(self):
        self.assert_fails(run("list", self.stub), 1, "without a payload resource")


class HostileExtract(PackTestCase):
    def extract(self, entries, prepare=None):
        """Extracts into a fresh directory beside an empty 'outside'; returns the result and
        the directory."""
        case = tempfile.mkdtemp(dir=self.scratch)
        self.outside = os.path.join(case, "outside")
        os.makedirs(self.outside)
        payload = self.write(os.path.join(case, "p.bin"), pt.payload_bytes(entries))
        target = os.path.join(case, "target")
        os.makedirs(target)
        if prepare:
            prepare(target)
        return run("extract", payload, target), target

    def test_unsafe_names_are_refused_and_nothing_lands_outside(self):
        cases = [
            ([("..\\evil", b"x")], "'..' component"),
            ([("ok", b"1"), ("a\\..\\..\\outside\\evil", b"x")], "'..' component"),
            ([("\\outside\\evil", b"x")], "absolute"),
            ([("C:evil", b"x")], "':'"),
            ([("a/../../outside/evil", b"x")], "'/'"),
            ([("same", b"1"), ("SAME", b"2")], "same name as 'same'"),
        ]
        for entries, reason in cases:
            with self.subTest(entries[-1][0]):
                result, target = self.extract(entries)
                self.assert_fails(result, 1, reason)
                self.assertEqual(os.listdir(self.outside), [])
                self.assertNotIn("evil", os.listdir(os.path.dirname(target)))

    def test_the_entries_before_a_refused_one_are_extracted(self):
        result, target = self.extract([("ok", b"1"), ("..\\evil", b"x")])
        self.assert_fails(result, 1, "refused entry 2", "the entries before it were extracted")
        self.assertEqual(self.read(os.path.join(target, "ok")), b"1")

    def test_links_already_in_the_directory_are_not_followed(self):
        def link_directory(target):
            os.symlink(self.outside, os.path.join(target, "sub"))

        def link_file(target):
            self.write(os.path.join(self.outside, "victim"), b"keep")
            os.symlink(os.path.join(self.outside, "victim"), os.path.join(target, "f"))

        for prepare, entries, reason in [
                (link_directory, [("sub\\evil", b"x")], "symbolic link or not a directory"),
                (link_file, [("f", b"overwritten")], "already exists")]:
            with self.subTest(reason):
                result, _ = self.extract(entries, prepare)
                self.assert_fails(result, 1, reason)
                self.assertNotIn("evil", os.listdir(self.outside))
                if prepare is link_file:
                    self.assertEqual(self.read(os.path.join(self.outside, "victim")), b"keep")

    def test_an_existing_file_is_not_overwritten(self):
        result, target = self.extract([("f", b"new")], lambda t: self.write(
            os.path.join(t, "f"), b"old"))
        self.assert_fails(result, 1, "already exists")
        self.assertEqual(self.read(os.path.join(target, "f")), b"old")


class CommandLine(PackTestCase):
    def test_usage_mistakes_exit_with_2_and_a_hint(self):
        app = self.app({"main.dll": b"m"})
        cases = [
            ((), "no command given"),
            (("frobnicate",), "unknown command 'frobnicate'"),
            (("pack", app), "wants an output file"),
            (("pack", app, "-o", self.path("o.exe"), "--level", "0"), "from 1 to 22"),
            (("pack", app, "-o", self.path("o.exe"), "--level", "23"), "from 1 to 22"),
            (("pack", app, "-o", self.path("o.exe"), "--threads", "x"), "--threads wants"),
            (("pack", app, "-o", self.path("o.exe"), "--bogus"), "unknown option '--bogus'"),
            (("pack", app, "-o"), "-o"),
            (("pack", app, "-o", self.path("o.exe"), "--main", "sub/x.dll"), "without a directory"),
            (("pack", app, "-o", self.path("o.exe"), "--main", "sub\\x.dll"),
             "without a directory"),
            (("--quiet", "pack", app, "-o", self.path("o.exe")), "before the command"),
            (("list",), "wants 1 operand"),
            (("extract", "f"), "wants 2 operand"),
            (("verify", "--long", "f"), "unknown option"),
            (("pack", app, "-o", "same", "--payload-out", "same"), "name the same file"),
        ]
        for args, fragment in cases:
            with self.subTest(args):
                self.assert_fails(run(*args), 2, fragment, "Try 'peltra-pack --help'")
        self.assertFalse(os.path.exists(self.path("o.exe")))

    def test_help_and_version(self):
        for args in (("--help",), ("pack", "--help"), ("-h",)):
            result = run(*args)
            self.assertEqual(result.returncode, 0)
            self.assertIn(b"usage: peltra-pack", result.stdout)
        version = run("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^peltra-pack \d+\.\d+\.\d+\n$")

    def test_an_option_after_the_command_is_never_the_global_one(self):
        app = self.app({"main.dll": MAIN})
        result = run("pack", app, "-o", self.path("o.exe"), "--stub", self.stub, "--quiet",
                     "--version", "4.17.3")
        self.assertEqual((result.returncode, result.stdout), (0, b""), result.stderr)
        settings = resources(self.path("o.exe"))[(10, 28, 0)].decode("utf-16-le")
        self.assertIn("version=4.17.3\n", settings)
        self.assertRegex(run("--version", "pack").stdout.decode(), r"^peltra-pack \d")

    def test_options_take_values_either_way(self):
        app = self.app({"main.dll": MAIN})
        result = run("pack", app, "--output=" + self.path("o.exe"), "--stub=" + self.stub,
                     "--level=3", "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_missing_input_exits_with_1(self):
        self.assert_fails(run("list", self.path("missing")), 1, "cannot open")
        self.assert_fails(run("pack", self.path("missing"), "-o", self.path("o.exe"), "--stub",
                              self.stub), 1, "missing")


@linux_only("a pseudo-terminal is no Windows console")
class Progress(PackTestCase):
    def pack_on_terminal(self, *extra):
        master, slave = pty.openpty()
        app = self.app({"main.dll": MAIN, "data.bin": bytes(100000)})
        result = subprocess.run(packer_command("pack", app, "-o", self.path("o.exe"), "--stub",
                                               self.stub, *extra),
                                stderr=slave, stdout=subprocess.PIPE)
        os.close(slave)
        shown = b""
        try:
            while chunk := os.read(master, 4096):
                shown += chunk
        except OSError:  # the terminal is gone once everything has been read
            pass
        os.close(master)
        self.assertEqual(result.returncode, 0)
        return shown.decode()

    def test_a_terminal_sees_progress_and_a_summary(self):
        shown = self.pack_on_terminal()
        self.assertIn("/2 files", shown)
        self.assertIn("left", shown)
        self.assertRegex(shown, r"packed 2 files, .* into a payload of .* in [\d.]+ s: ")

    def test_quiet_shows_nothing(self):
        self.assertEqual(self.pack_on_terminal("--quiet"), "")


class Summary(PackTestCase):
    def test_without_a_terminal_only_the_summary_and_the_identity_appear(self):
        result = run("pack", self.app({"main.dll": MAIN}), "-o", self.path("o.exe"), "--stub",
                     self.stub)
        self.assertEqual(result.returncode, 0)
        summary, identity = result.stderr.decode().splitlines()
        self.assertIn("packed 1 file, ", summary)
        self.assertEqual(identity, "peltra-pack: identity: product 'o' (the output's name), no "
                         "company (its folders use 'Peltra onefile'), no version (0); give "
                         "--product, --company and --version to name it")


if __name__ == "__main__":
    unittest.main()
