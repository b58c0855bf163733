"""A normal run: arguments, variables, files, the extraction directory and exit codes."""
import os
import re

from e2e_support import REPORTER, LauncherTest, main, pt


def fnv1a(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def tree_digest(root):
    out = {}
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                data = f.read()
            out[os.path.relpath(path, root).replace("/", "\\")] = [len(data), fnv1a(data)]
    return out


ARGUMENTS = ["plain", "with blank", 'quote"inside', "back\\slash\\", "trailing\\\\",
             "", "after empty", "tab\there", "ünïcödé", ""]


class NormalRun(LauncherTest):
    def test_child_sees_arguments_variables_and_files(self):
        files = {"data/nested/deep/file.bin": bytes(range(256)) * 200, "empty.txt": b"",
                 "exact.bin": b"x" * 32768, "over.bin": b"y" * 32769,
                 "Ünïcode dir/naïve file.txt": "héllo".encode()}
        app = self.make_app(files)
        exe = self.packed(app)
        code, out, err, report = self.run_launcher(exe, *ARGUMENTS)
        self.assertEqual((code, err), (0, b""), out)
        self.assertEqual(report["argv"], [pt.to_windows_path(exe)] + ARGUMENTS)
        env = report["env"]
        self.assertEqual(env["PELTRA_ORIGINAL_ARGV0"], pt.to_windows_path(exe))
        directory = env["PELTRA_ONEFILE_DIRECTORY"]
        self.assertFalse(directory.endswith("\\"))
        self.assertEqual(report["directory_long"].lower(),
                         pt.to_windows_path(self.scratch).lower())
        self.assertEqual(report["files"], tree_digest(app))
        temp = self.temp_windows
        self.assertRegex(env["PELTRA_ONEFILE_START"], r"^\d{18}$")
        self.assertEqual(report["library"], "%s\\onefile_%s_%s\\main.dll" % (
            temp, env["PELTRA_ONEFILE_PARENT"], env["PELTRA_ONEFILE_START"]))
        self.assertEqual(env["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"] + "\\main.dll",
                         report["library"])
        self.assertNotEqual(int(env["PELTRA_ONEFILE_PARENT"]), report["pid"])
        # The child needs none of SHELL32's functions, and its start does not pay for loading it;
        # nor for Advapi32's.
        self.assertFalse(report["shell32"])
        self.assertFalse(report["advapi32"])
        self.assertEqual(self.temp_entries_added(), [])

    def test_later_entry_of_the_same_name_wins(self):
        # The second copy is shorter: the file holds exactly it, nothing of the first is left.
        with open(REPORTER, "rb") as f:
            reporter = f.read()
        entries = [("main.dll", reporter), ("data\\same.txt", b"first and longer" * 1000),
                   ("data\\same.txt", b"second")]
        exe = self.packed_payload(pt.payload_bytes(entries))
        code, out, err, report = self.run_launcher(exe)
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertEqual(report["files"]["data\\same.txt"], [6, fnv1a(b"second")])

    def test_directory_variable_in_short_form(self):
        # PELTRA_ONEFILE_DIRECTORY is compared as it stands with the short form the system
        # gives for the .exe's directory, before any conversion to the long form.
        folder = os.path.join(self.scratch, "Long Directory Name")
        os.mkdir(folder)
        exe = self.packed(name=os.path.join("Long Directory Name", "app.exe"))
        code, out, err, report = self.run_launcher(exe)
        self.assertEqual((code, out, err), (0, b"", b""))
        value = report["env"]["PELTRA_ONEFILE_DIRECTORY"]
        self.assertEqual(report["directory_long"].lower(), pt.to_windows_path(folder).lower())
        self.assertNotIn("Long Directory Name", value)
        self.assertEqual(value, report["directory_short"])

    def test_program_name_as_typed(self):
        exe = self.packed()
        code, _, _, report = self.run_launcher(exe, "x", program="app", cwd=self.scratch)
        self.assertEqual(code, 0)
        self.assertEqual(report["env"]["PELTRA_ORIGINAL_ARGV0"], "app")
        self.assertEqual(report["argv"], [pt.to_windows_path(exe), "x"])

    def test_exit_codes_pass_through(self):
        exe = self.packed()
        for wanted in (0, 3, 0x80000001, 0xC0000005, 0xFFFFFFFF):
            with self.subTest(code=hex(wanted)):
                code, out, err, _ = self.run_launcher(exe, "--exit=%d" % wanted)
                self.assertEqual(code, wanted, (out, err))
                self.assertEqual(self.temp_entries_added(), [])

    def test_deeply_nested_name(self):
        # 500 directory levels under the extraction directory, all made on the way down.
        with open(REPORTER, "rb") as f:
            reporter = f.read()
        name = "a\\" * 500 + "leaf.txt"
        exe = self.packed_payload(pt.payload_bytes([("main.dll", reporter), (name, b"deep")]))
        code, out, err, report = self.run_launcher(exe, "--exit=6")
        self.assertEqual((code, out, err), (6, b"", b""))
        self.assertEqual(report["files"][name], [4, fnv1a(b"deep")])
        self.assertEqual(self.temp_entries_added(), [])

    def test_no_trailing_bytes_and_no_checksum(self):
        # Payload frames of many sizes without the trailing bytes: pending decoder output must
        # never be taken for the end of the stream.
        with open(REPORTER, "rb") as f:
            reporter = f.read()
        for tail in (0, 1, 131072 - 40, 131072, 131072 * 2 + 7, 400000):
            entries = [("main.dll", reporter), ("blob.bin", b"z" * tail)]
            for checksum in (True, False):
                with self.subTest(tail=tail, checksum=checksum):
                    payload = pt.payload_bytes(entries, trailer=False, checksum=checksum)
                    exe = self.packed_payload(payload)
                    code, out, err, report = self.run_launcher(exe, "--exit=4")
                    self.assertEqual(code, 4, (out, err))
                    self.assertEqual(report["files"]["blob.bin"][0], tail)


if __name__ == "__main__":
    main()
