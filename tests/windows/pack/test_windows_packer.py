"""The Windows packer under Wine: the same bytes as the Linux packer, Windows paths in every
form, a round trip through the launcher, and nothing left behind by an interrupted run."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.environ.get("PELTRA_SOURCE", "")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "windows", "e2e"))
import peltra_testing as pt  # noqa: E402
from e2e_support import REPORTER, LauncherTest  # noqa: E402
from test_run import tree_digest  # noqa: E402

WINDOWS_PACK = os.path.join(pt.BIN, "peltra-pack.exe")
MAKE_CORPUS = os.path.join(SOURCE, "bench", "make_corpus.py")
IDENTITY_PROGRAM = os.path.join(pt.WIN_BUILD, "tests", "windows", "pack", "identity_program.exe")

# Non-ASCII names (a pair of surrogates among them), names that differ only in the order of
# their bytes, an empty file, and a path far beyond MAX_PATH (four directories of 200
# characters) that still fits the launcher's 1023 units.
DEEP = "/".join(["\u00fc" * 50 + "x" * 150] * 4) + "/deep file.txt"
NAMES = {
    "\u00dcn\u00efc\u00f6de/\u0444\u0430\u0439\u043b.txt": "\u0444".encode() * 500,
    "\u65e5\u672c\u8a9e/\U0001F600 emoji.bin": bytes(range(256)) * 64,
    "b.txt": b"b", "b/c.txt": b"c", "B2": b"upper", "a b/empty": b"",
    "large.bin": bytes((i * 7919) % 251 for i in range(1 << 20)),
    DEEP: b"deep down",
}


def make_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return root


def windows_pack(*args, cwd=None, check=False):
    return subprocess.run([pt.WINE64, WINDOWS_PACK, *args], env=pt.wine_env(), cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=check, timeout=600)


def linux_pack(*args):
    return subprocess.run([pt.PACK, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True)


def w(path):
    return pt.to_windows_path(path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class WindowsPacker(LauncherTest):
    def app(self, files, name="app"):
        root = os.path.join(self.scratch, name)
        make_tree(root, files)
        shutil.copy(REPORTER, os.path.join(root, "main.dll"))
        return root

    def test_the_same_input_gives_the_same_bytes_as_on_linux(self):
        corpus = os.path.join(self.scratch, "corpus")
        subprocess.run([sys.executable, MAKE_CORPUS, "app", corpus], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copy(REPORTER, os.path.join(corpus, "main.dll"))
        names = self.app(NAMES)
        cases = [(corpus, ["--level", "3"]), (corpus, ["--level", "9"]),
                 (corpus, ["--level", "1", "--long"]), (names, []),
                 (names, ["--no-checksum", "--level", "19"]),
                 (names, ["--cache", "--company", "Acme", "--keep-versions", "5"]),
                 (self.program_tree(), ["--program", "Bin/Tessera.exe", "--argument",
                                        "{extraction_dir}\\x", "--argument", ""])]
        # Files of one name: a package that nothing else names is named after its output.
        for folder in ("linux", "windows"):
            os.makedirs(self.path(folder))
        for tree, options in cases:
            with self.subTest(tree=os.path.basename(tree), options=options):
                linux, windows = self.path("linux", "app.exe"), self.path("windows", "app.exe")
                linux_pack("pack", tree, "-o", linux, "--stub", pt.STUB, "--threads", "2",
                           "--quiet", *options)
                result = windows_pack("pack", w(tree), "-o", w(windows), "--stub", w(pt.STUB),
                                      "--threads", "1", "--quiet", *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(read(linux) == read(windows), "the two packers differ")

    def program_tree(self):
        """The program form, with a program that has an identity of its own to take on."""
        tree = self.app({"data/x.txt": b"x"}, "program")
        os.makedirs(os.path.join(tree, "bin"))
        shutil.copy(IDENTITY_PROGRAM, os.path.join(tree, "bin", "tessera.exe"))
        return tree

    def test_a_tree_packed_on_windows_runs_and_unpacks_unchanged(self):
        app = self.app(NAMES)
        exe = self.path("app.exe")
        result = windows_pack("pack", w(app), "-o", w(exe), "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        code, out, err, report = self.run_launcher(exe, "argument")
        self.assertEqual((code, err), (0, b""), out)
        self.assertEqual(report["files"], tree_digest(app))
        extracted = self.path("extracted")
        result = windows_pack("extract", w(exe), w(extracted))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree_digest(extracted), tree_digest(app))
        # What list prints into a pipe is UTF-8, byte for byte the Linux packer's.
        listed = windows_pack("list", w(exe))
        self.assertEqual(listed.stdout, subprocess.run([pt.PACK, "list", exe],
                                                       stdout=subprocess.PIPE).stdout)
        self.assertIn("\U0001F600 emoji.bin".encode(), listed.stdout)
        self.assertEqual(windows_pack("verify", w(exe)).returncode, 0)

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def test_paths_in_every_windows_form(self):
        # A folder whose own path is longer than MAX_PATH, with names outside ASCII.
        deep = self.path("\u00dcn\u00efc\u00f6de \u65e5\u672c", *["p" * 120] * 2)
        app = self.app({"data/x.txt": b"x"}, os.path.relpath(os.path.join(deep, "app"),
                                                            self.scratch))
        # Every output is app.exe, in a folder of its own: the package is named after it, in
        # whatever form the path gives the name.
        for folder in ["reference"] + [os.path.join(deep, str(n)) for n in range(1, 5)] + \
                ["5", "6"]:
            os.makedirs(self.path(folder))
        reference = self.path("reference", "app.exe")
        linux_pack("pack", app, "-o", reference, "--quiet")
        relative = os.path.relpath(app, self.scratch)
        out_dir = os.path.relpath(deep, self.scratch)
        forms = [
            ("backslashes", w(app), w(os.path.join(deep, "1", "app.exe"))),
            ("forward slashes", w(app).replace("\\", "/"),
             w(os.path.join(deep, "2", "app.exe")).replace("\\", "/")),
            ("the \\\\?\\ prefix", "\\\\?\\" + w(app),
             "\\\\?\\" + w(os.path.join(deep, "3", "app.exe"))),
            ("relative", relative, os.path.join(out_dir, "4", "app.exe")),
            ("relative, with dots", "./" + relative + "/../app", "sub/../5/app.exe"),
            ("relative to the drive's current folder", "Z:" + relative, "Z:6\\app.exe"),
        ]
        for what, app_path, out_path in forms:
            with self.subTest(what):
                result = windows_pack("pack", app_path, "-o", out_path, "--quiet",
                                      cwd=self.scratch)
                self.assertEqual(result.returncode, 0, result.stderr)
        for name in ["1", "2", "3", "4"]:
            self.assertEqual(read(os.path.join(deep, name, "app.exe")), read(reference), name)
        for name in ["5", "6"]:
            self.assertEqual(read(self.path(name, "app.exe")), read(reference), name)
        out = os.path.join(deep, "1", "app.exe")
        target = os.path.join(deep, "extracted \u00e9")
        result = windows_pack("extract", w(out).replace("\\", "/"), w(target))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree_digest(target), tree_digest(app))

    def test_an_interrupted_run_leaves_no_temporary_file_and_the_old_output(self):
        app = self.app({"noise.bin": os.urandom(24 << 20)})
        out_dir = self.path("out")
        os.makedirs(out_dir)
        old = os.path.join(out_dir, "app.exe")
        with open(old, "wb") as f:
            f.write(b"the previous release")
        for name, command in [
                ("windows", [pt.WINE64, WINDOWS_PACK, "pack", w(app), "-o", w(old),
                             "--payload-out", w(os.path.join(out_dir, "p.bin")), "--threads",
                             "1", "--quiet"]),
                ("linux", [pt.PACK, "pack", app, "-o", old, "--payload-out",
                           os.path.join(out_dir, "p.bin"), "--threads", "1", "--quiet"])]:
            with self.subTest(name):
                process = subprocess.Popen(command, env=pt.wine_env(), stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 60
                while (len(os.listdir(out_dir)) < 2 and process.poll() is None and
                       time.monotonic() < deadline):
                    time.sleep(0.05)
                self.assertIsNone(process.poll(), "the run ended before it could be stopped")
                # Windows: the process is killed outright; Linux: Ctrl+C.
                process.send_signal(signal.SIGKILL if name == "windows" else signal.SIGINT)
                process.wait()
                # The wineserver closes the dead process's files on its own time.
                deadline = time.monotonic() + 60
                while os.listdir(out_dir) != ["app.exe"] and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(os.listdir(out_dir), ["app.exe"])
                self.assertEqual(read(old), b"the previous release")


if __name__ == "__main__":
    unittest.main(verbosity=2)
