"""Helpers of the packer's process tests: running peltra-pack, making application trees and
stubs, and reading resources back with pefile.

The same tests run against the Windows packer under Wine when PELTRA_PACK_UNDER_TEST is
"windows" (tests/windows/pack registers them so): every argument that is a Linux path is then
given as Wine's drive Z: shows it, and the tests that only make sense on Linux are skipped.
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "support"))
import peltra_testing as pt  # noqa: E402,F401

import pe_builder  # noqa: E402

WINDOWS = os.environ.get("PELTRA_PACK_UNDER_TEST") == "windows"
PACK = os.path.join(pt.BIN, "peltra-pack.exe") if WINDOWS else pt.PACK


def for_packer(argument):
    """An argument as the packer under test takes it: Linux paths, also after "--name=", in
    Windows form for the Windows packer."""
    if not WINDOWS:
        return argument
    name, equals, value = argument.partition("=")
    if equals and name.startswith("--") and value.startswith("/"):
        return name + "=" + pt.to_windows_path(value)
    return pt.to_windows_path(argument) if argument.startswith("/") else argument


def packer_command(*args):
    command = [PACK, *(for_packer(a) for a in args)]
    return [pt.WINE64, *command] if WINDOWS else command


def run(*args, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE):
    # Under load, Wine now and then fails to start a program at all: an exit code of its own
    # and no output. The packer never fails without a message, so such a run is repeated.
    for attempt in range(3):
        result = subprocess.run(packer_command(*args), stdin=stdin, stdout=subprocess.PIPE,
                                stderr=stderr, env=pt.wine_env() if WINDOWS else None)
        silent = result.returncode != 0 and not result.stdout and not result.stderr
        if not (WINDOWS and silent and stdin == subprocess.DEVNULL and stderr == subprocess.PIPE):
            break
    return result


def linux_only(reason):
    """Skips a test for the Windows packer, saying why it does not apply there."""
    return unittest.skipIf(WINDOWS, reason)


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


class PackageCase(PackTestCase):
    """A stub with the resources of the launcher's kind, and an application of `files`."""
    files = {"main.dll": pe_builder.build_dll(), "data.txt": b"data"}

    def setUp(self):
        super().setUp()
        import resource_fixtures
        self.write(self.stub, resource_fixtures.stub_image())
        self.application = self.app(self.files)

    def pack_with(self, *options, out="out.exe"):
        result = run("pack", self.application, "-o", self.path(out), "--stub", self.stub,
                     "--quiet", "--level", "1", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(out)

    def refused(self, code, fragments, *options, command="pack", payload=b"QJZ"):
        """Runs pack (or attach of `payload`) with `options`; it must fail with `code` and the
        fragments in its message, and leave the scratch directory as it was."""
        if command == "pack":
            arguments = [self.application, "--stub", self.stub, "--quiet"]
        else:
            arguments = [self.stub, self.write(self.path("p.bin"), payload)]
        before = sorted(os.listdir(self.scratch))
        result = run(command, *arguments, "-o", self.path("refused.exe"), *options)
        self.assert_fails(result, code, *fragments)
        self.assertEqual(sorted(os.listdir(self.scratch)), before)
