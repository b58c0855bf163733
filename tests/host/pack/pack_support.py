"""Helpers of the packer's process tests: running peltra-pack, making application trees and
stubs, and reading resources back with pefile."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "support"))
import peltra_testing as pt  # noqa: E402,F401

import pe_builder  # noqa: E402

PACK = pt.PACK


def run(*args, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE):
    return subprocess.run([PACK, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=stderr)


def make_tree(root, files):
    """`files` maps '/'-separated names (str or bytes) to contents; None makes a directory."""
    for name, data in files.items():
        path = os.path.join(os.fsencode(root), os.fsencode(name))
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def resources(path):
    """{(type, name, language): bytes} of an image; string names as str."""
    import pefile
    image = pefile.PE(path)
    out = {}
    if not hasattr(image, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    def key(entry):
        return str(entry.name) if entry.name is not None else entry.id
    for t in image.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                out[(key(t), key(n), key(lang))] = bytes(image.get_data(d.OffsetToData, d.Size))
    image.close()
    return out


class PackTestCase(unittest.TestCase):
    """Gives each test a scratch directory and a stub made by pe_builder."""

    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory()
        self.scratch = self._scratch.name
        self.stub = self.path("stub.exe")
        self.write(self.stub, pe_builder.build_image())

    def tearDown(self):
        self._scratch.cleanup()

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def app(self, files, name="app"):
        root = self.path(name)
        os.makedirs(root, exist_ok=True)
        make_tree(root, files)
        return root

    def pack(self, app, out="out.exe", *extra):
        return run("pack", app, "-o", self.path(out), "--stub", self.stub, "--quiet", *extra)

    def assert_fails(self, result, code, *fragments):
        err = result.stderr.decode("utf-8", "replace")
        self.assertEqual(result.returncode, code, err)
        for fragment in fragments:
            self.assertIn(fragment, err)
