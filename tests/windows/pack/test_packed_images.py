"""Packed images under Wine: Windows' own resource functions find exactly the payload, the
stub's other resources are unchanged, and the packed programs still start."""
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "support"))
sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "host", "pack"))
import peltra_testing as pt  # noqa: E402
import pe_builder  # noqa: E402
from pack_support import resources, run  # noqa: E402

HERE = os.path.join(pt.WIN_BUILD, "tests", "windows", "pack")
READ_RESOURCE = os.path.join(HERE, "read_resource.exe")
RESOURCE_STUB = os.path.join(HERE, "resource_stub.exe")
RETURN_SEVEN = os.path.join(HERE, "return_seven.dll")
# NTSTATUS codes of a failed image load: not found, bad format, initialisation failed,
# entry point missing, ordinal missing.
LOADER_FAILURES = {0xC0000135, 0xC000007B, 0xC0000142, 0xC0000139, 0xC0000138}
# What read_resource.exe itself ends with: found, or one of its own failures.
READER_CODES = {0, 100, 101, 102, 103, 104}


def without_payload(tree):
    return {k: v for k, v in tree.items() if k[:2] != (10, 27)}


class PackedImages(unittest.TestCase):
    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory()
        self.scratch = self._scratch.name

    def tearDown(self):
        self._scratch.cleanup()

    def path(self, name):
        return os.path.join(self.scratch, name)

    def stubs(self):
        """(description, stub path, exit code of the packed program)."""
        built = []
        for layout in [("text", "reloc"), ("text", "rsrc", "reloc"), ("text", "reloc", "rsrc")]:
            stub = self.path("-".join(layout) + ".exe")
            with open(stub, "wb") as f:
                f.write(pe_builder.build_image(layout=layout))
            built.append(("built " + "+".join(layout), stub, pe_builder.EXIT_CODE))
        return [("resource stub", RESOURCE_STUB, 42)] + built

    def attach(self, stub, payload, name):
        raw = self.path(name + ".bin")
        with open(raw, "wb") as f:
            f.write(payload)
        out = self.path(name)
        result = run("attach", stub, raw, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def read_resource(self, mode, exe):
        out = self.path("found.bin")
        done = pt.wine_tool(READ_RESOURCE, mode, pt.to_windows_path(exe), pt.to_windows_path(out),
                            own_codes=READER_CODES)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out, "rb") as f:
            return f.read()

    def check_found(self, stub, exe, payload, named=False):
        """`named`: made by pack, whose package has a version block and settings of its own."""
        for mode in ("datafile", "image"):
            self.assertEqual(self.read_resource(mode, exe), payload, mode)
        own = {(16, 1, 0), (10, 28, 0)} if named else set()
        self.assertEqual({k: v for k, v in without_payload(resources(exe)).items() if k not in own},
                         {k: v for k, v in without_payload(resources(stub)).items() if k not in own})

    def test_windows_finds_exactly_the_payload_and_the_rest_is_unchanged(self):
        payload = random.Random(27).randbytes(70001)
        for what, stub, _ in self.stubs():
            with self.subTest(what):
                self.check_found(stub, self.attach(stub, payload, "attached.exe"), payload)

    def test_the_packed_programs_still_start(self):
        for what, stub, code in self.stubs():
            with self.subTest(what):
                exe = self.attach(stub, pt.payload_bytes([("main.dll", b"")]), "started.exe")
                self.assertEqual(pt.run_process(pt.command_line(pt.to_windows_path(exe)))[0], code)

    def test_the_launcher_packed_with_an_application_runs_it(self):
        app = self.path("app")
        os.makedirs(os.path.join(app, "lib"))
        with open(RETURN_SEVEN, "rb") as src, open(os.path.join(app, "main.dll"), "wb") as dst:
            dst.write(src.read())
        with open(os.path.join(app, "lib", "data.txt"), "wb") as f:
            f.write(b"data")
        exe, payload = self.path("app.exe"), self.path("payload.bin")
        result = pt.pack(app, exe, "--payload-out", payload, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(payload, "rb") as f:
            self.check_found(pt.STUB, exe, f.read(), named=True)
        code, _, err = pt.run_process(pt.command_line(pt.to_windows_path(exe)))
        self.assertNotIn(code, LOADER_FAILURES)
        self.assertEqual(code, 7, err)


if __name__ == "__main__":
    unittest.main()
