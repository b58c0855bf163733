"""The manifest options and the elevated start, as the packed application sees them under Wine:
its code page, its DPI awareness and the descriptor of its extraction directory, read back.

Under Wine every process runs with a full administrator token at high integrity, so every start
protects its directory; a start without elevation is the seam image's (peltra-stub-seam.exe)
with PELTRA_SEAM_TOKEN=limited, whose token reads as one without elevation at medium integrity.
Wine keeps a directory's DACL only as its Unix mode: what shows is that the protected directory
grants nothing to everyone else, where an ordinary one grants them reading.

usage: test_elevated_start.py SEAM_STUB
"""
import os
import shutil
import sys

from e2e_support import LauncherTest, main, pt

SEAM_STUB = sys.argv.pop(1) if len(sys.argv) > 1 else ""
EVERYONE = ";;;WD)"
LIMITED = {"PELTRA_SEAM_TOKEN": "limited"}


class Case(LauncherTest):
    def pack(self, *options, name="app.exe", stub=None):
        out = os.path.join(self.scratch, name)
        extra = list(options) + (["--stub", stub] if stub else [])
        pt.pack(self.make_app({"data/x.txt": b"x"}), out, *extra)
        return out

    def report(self, exe, *args, env=None):
        code, out, err, report = self.run_launcher(
            exe, *args, env=dict({"PELTRA_TEST_REPORT_PROCESS": "1"}, **(env or {})))
        self.assertEqual((code, err), (0, b""), out)
        return report


class ManifestOptions(Case):
    def test_the_code_page_and_the_execution_level(self):
        plain = self.report(self.pack())
        utf8 = self.report(self.pack("--utf8-code-page", name="utf8.exe"))
        self.assertNotEqual(plain["code_page"], 65001)
        self.assertEqual(utf8["code_page"], 65001)
        # Wine starts a program that asks for administrator rights without a prompt, as it runs
        # every program elevated: what the level changes shows only on Windows.
        admin = self.report(self.pack("--execution-level", "requireAdministrator",
                                      "--utf8-code-page", name="admin.exe"))
        self.assertEqual(admin["code_page"], 65001)
        self.assertEqual(admin["files"], plain["files"])


class ElevatedStart(Case):
    def test_the_extraction_directory_grants_no_one_else(self):
        elevated = self.report(self.pack())
        self.assertNotIn(EVERYONE, elevated["security"])
        self.assertIn("(A;OICI;FA;;;SY)", elevated["security"])
        self.assertEqual(self.temp_entries_added(), [])
        # Without elevation the directory is made as it always was: an ordinary directory of
        # the temporary folder, which grants everyone reading here.
        limited = self.report(self.pack(name="seam.exe", stub=SEAM_STUB), env=LIMITED)
        self.assertIn(EVERYONE, limited["security"])
        self.assertEqual(limited["files"], elevated["files"])
        self.assertEqual(self.temp_entries_added(), [])

    def test_cache_mode_keeps_a_protected_tree_and_uses_it(self):
        product = "Elevated %d" % os.getpid()
        options = ["--cache", "--company", "Peltra Tests", "--product", product]
        exe = self.pack(*options)
        first = self.report(exe)
        directory = first["env"]["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"]
        self.addCleanup(self.remove_cache, directory)
        self.assertNotIn(EVERYONE, first["security"])
        again = self.report(exe, "again")
        self.assertEqual(again["env"]["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"], directory)
        self.assertEqual(again["files"], first["files"])
        # A start without elevation runs from the protected tree too: it may read it.
        seam = self.pack(*options, name="seam.exe", stub=SEAM_STUB)
        limited = self.report(seam, env=LIMITED)
        self.assertEqual(limited["files"], first["files"])

    def test_cache_mode_shares_files_and_protects_the_record(self):
        # Under Wine labels are not kept, so an elevated start shares files from any earlier
        # tree, as it runs from any (where labels are kept it takes only a protected tree with a
        # protected record: launcher/cache/shared_files.h, the table in tree_record_test.cpp).
        # What shows here: each tree's record carries its start's descriptor, as its directory
        # does, and a start without elevation shares from a tree an elevated start made.
        product = "Shared %d" % os.getpid()
        options = ["--cache", "--company", "Peltra Tests", "--product", product]
        first = self.report(self.pack(*options, "--version", "1.0"))
        directory = first["env"]["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"]
        self.addCleanup(self.remove_cache, directory)
        limited = self.report(self.pack(*options, "--version", "1.1", name="seam.exe",
                                        stub=SEAM_STUB), env=LIMITED)
        elevated = self.report(self.pack(*options, "--version", "1.2", name="later.exe"))
        linux = {}
        for report in (first, limited, elevated):
            path = report["env"]["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"]
            linux[path] = os.path.join(os.environ["WINEPREFIX"], "drive_c",
                                       *path[3:].split("\\"))
        trees = list(linux.values())
        for tree in trees[1:]:
            self.assertEqual(os.stat(os.path.join(tree, "data", "x.txt")).st_ino,
                             os.stat(os.path.join(trees[0], "data", "x.txt")).st_ino, tree)
        # Everyone else may read what a start without elevation made, and nothing of what an
        # elevated one made.
        self.assertEqual(os.stat(trees[0] + ".files").st_mode & 0o007, 0)
        self.assertEqual(os.stat(trees[2] + ".files").st_mode & 0o007, 0)
        self.assertNotEqual(os.stat(trees[1] + ".files").st_mode & 0o004, 0)

    def remove_cache(self, directory):
        path = directory.replace("C:\\", os.path.join(os.environ["WINEPREFIX"], "drive_c") + "\\")
        folder = os.path.dirname(path.replace("\\", os.sep))
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
