"""Cache mode (peltra-pack pack --cache): the first start unpacks into a version directory named
by the package's content, later starts run from it without decoding or writing, damage is
repaired, starts at the same moment share one tree, a killed start leaves only a staging
directory that a later start removes, and versions beyond the package's limit go once no start
uses them. A new version's first start links the files that the previous version's tree holds
unchanged (one file with a name in each tree), writes the rest, and never shares a file written
in place since; removing either tree leaves the other's files as they are."""
import glob
import json
import os
import re
import shutil
import sys
import threading
import time

from e2e_support import PROGRAM_AT, LauncherTest, main, pt

# The seam image (peltra-stub-seam.exe), for a volume that refuses links.
SEAM_STUB = sys.argv.pop(1) if len(sys.argv) > 1 else ""
KILL = os.path.join(pt.WIN_BUILD, "tests", "windows", "support", "kill_process.exe")
# kill_process.exe's own exit codes: a start that ended otherwise and said nothing never ran.
KILL_CODES = {0, 100, 101, 102}
COMPANY = "Peltra Tests"
VERSION_NAME = re.compile(r"^(.+)-([0-9a-f]{16})$")


def local_app_data():
    """The Linux path of {CACHE_DIR}: the prefix user's local application-data folder."""
    prefix = os.environ["WINEPREFIX"]
    found = [p for p in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local"))
             if os.sep + "Public" + os.sep not in p]
    return found[0]


def file_states(root):
    """Every file below root with what a rewrite would change: size, change time, inode."""
    states = {}
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            info = os.stat(path)
            states[os.path.relpath(path, root)] = (info.st_size, info.st_mtime_ns, info.st_ino)
    return states


def same_file(a, b):
    """Whether two paths name one file: the same inode, which has both names (and no other)."""
    first, second = os.stat(a), os.stat(b)
    return first.st_ino == second.st_ino and first.st_nlink == 2


class CacheMode(LauncherTest):
    def setUp(self):
        super().setUp()
        # A product of the test's own: every test, and every copy of the suite, its own folder.
        self.product = "Cache %s %d" % (self._testMethodName[5:30], os.getpid())
        company = os.path.join(local_app_data(), COMPANY)
        self.folder = os.path.join(company, self.product)
        self.addCleanup(self.remove_cache, company)

    def remove_cache(self, company):
        shutil.rmtree(self.folder, True)
        try:
            os.rmdir(company)  # when no other test's product is in it
        except OSError:
            pass

    def packed_cache(self, files=None, version="1.0.0", keep=None, name="app.exe", program=False,
                     stub=None):
        """A package in cache mode; with `program` of the program form (PROGRAM_AT)."""
        out = os.path.join(self.scratch, name)
        extra = ["--cache", "--company", COMPANY, "--product", self.product, "--version", version]
        if stub:
            extra += ["--stub", stub]
        if keep is not None:
            extra += ["--keep-versions", str(keep)]
        if program:
            extra += ["--program", PROGRAM_AT]
        app = self.make_program_app(files) if program else self.make_app(files)
        pt.pack(app, out, *extra)
        return out, app

    def entries(self):
        if not os.path.isdir(self.folder):
            return [], []
        names = sorted(os.listdir(self.folder))
        versions = [n for n in names if VERSION_NAME.match(n) and
                    os.path.isdir(os.path.join(self.folder, n))]
        leftovers = [n for n in names if n.startswith("~")]
        return versions, leftovers

    @staticmethod
    def has_entries(directory):
        try:
            return bool(os.listdir(directory))
        except OSError:
            return False

    def wait_for_staging_with_files(self, below=""):
        """The name of a start's staging directory once files are in it (in its folder `below`).
        The start's probe of labels is an empty directory of a staging name that lives for a
        moment; the staging tree is the one that has files in it."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            _, leftovers = self.entries()
            staging = next((n for n in leftovers if n.startswith("~staging_") and
                            self.has_entries(os.path.join(self.folder, n, below))), None)
            if staging is not None:
                return staging
            time.sleep(0.005)
        self.fail("no staging directory with files appeared")

    def wait_for_no_leftovers(self, seconds=20):
        deadline = time.monotonic() + seconds
        while self.entries()[1] and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.entries()[1]

    def run_with_report(self, exe, report, *args):
        """Runs with a report file of its own (for runs side by side)."""
        env = {"PELTRA_TEST_REPORT": pt.to_windows_path(report)}
        code, out, err = pt.run_process(pt.command_line(pt.to_windows_path(exe), *args), env=env,
                                        remove=("PELTRA_ONEFILE_PARENT", "PELTRA_ONEFILE_START"))
        data = None
        if os.path.exists(report):
            with open(report, encoding="utf-8") as f:
                data = json.load(f)
        return code, out, err, data

    def hold(self, exe, name, *args):
        """Starts `exe` on a thread of its own, with the report file `name`; its application runs
        until the returned release() is called, which waits for the run to end and returns
        run_with_report's answer. Returns once the application has written its report."""
        report = os.path.join(self.scratch, name)
        gate = os.path.join(self.scratch, name + ".release")
        for path in (report, gate):
            if os.path.exists(path):
                os.remove(path)
        box = {}
        holder = threading.Thread(target=lambda: box.setdefault("r", self.run_with_report(
            exe, report, "--wait-for=" + pt.to_windows_path(gate), *args)))
        holder.start()
        self.addCleanup(holder.join)
        self.addCleanup(lambda: open(gate, "w").close())
        deadline = time.monotonic() + 60
        while not os.path.exists(report) and holder.is_alive() and time.monotonic() < deadline:
            time.sleep(0.05)

        def release():
            open(gate, "w").close()
            holder.join(120)
            return box.get("r")
        return report, release

    def expected_files(self, app):
        from test_run import tree_digest
        return tree_digest(app)

    def version_path(self, version, *parts):
        """The Linux path of the tree of `version` (1.0.0, ...), or of a file in it."""
        names = [n for n in self.entries()[0] if VERSION_NAME.match(n).group(1) == version]
        self.assertEqual(len(names), 1, self.entries())
        return os.path.join(self.folder, names[0], *parts)

    def test_first_and_second_start(self):
        exe, app = self.packed_cache({"data/a.txt": b"alpha", "empty.bin": b""})
        args = ["one", "", "two words"]
        code, out, err, report = self.run_launcher(exe, *args)
        self.assertEqual((code, out, err), (0, b"", b""))
        versions, _ = self.entries()
        self.assertEqual(len(versions), 1)
        self.assertEqual(VERSION_NAME.match(versions[0]).group(1), "1.0.0")
        directory = os.path.join(self.folder, versions[0])
        env = report["env"]
        self.assertEqual(env["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"].lower(),
                         ("C:\\users\\%s\\AppData\\Local\\%s\\%s\\%s" % (
                             os.path.basename(os.path.dirname(os.path.dirname(local_app_data()))),
                             COMPANY, self.product, versions[0])).lower())
        self.assertEqual(report["library"], env["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"] + "\\main.dll")
        # The variables and arguments of the default mode; the application runs in the
        # process the user started, which is its own parent.
        self.assertEqual(report["argv"], [pt.to_windows_path(exe)] + args)
        self.assertEqual(env["PELTRA_ONEFILE_PARENT"], str(report["pid"]))
        self.assertRegex(env["PELTRA_ONEFILE_START"], r"^\d{18}$")
        self.assertEqual(env["PELTRA_ORIGINAL_ARGV0"], pt.to_windows_path(exe))
        self.assertFalse(env["PELTRA_ONEFILE_DIRECTORY"].endswith("\\"))
        self.assertEqual(report["files"], self.expected_files(app))
        self.assertEqual(self.wait_for_no_leftovers(), [])
        # Nothing goes to the temporary folder, and the tree stays.
        self.assertEqual(self.temp_entries_added(), [])
        before = file_states(directory)

        code, out, err, report = self.run_launcher(exe, "--exit=7")
        self.assertEqual((code, out, err), (7, b"", b""))
        self.assertEqual(report["files"], self.expected_files(app))
        # A start whose tree is ready takes its folder from the logon variables and needs no
        # command line for a child: it never loads SHELL32. Nor Advapi32: its elevated start
        # (every start under Wine is one) reads the token and the tree's label through ntdll.
        self.assertFalse(report["shell32"])
        self.assertFalse(report["advapi32"])
        # Not a file written again.
        self.assertEqual(file_states(directory), before)
        self.assertEqual(self.entries(), (versions, []))

    def test_cache_alone_runs_in_a_folder_of_the_packages_own_name(self):
        # Nothing names the package but its output file: never the stub's placeholder folder,
        # which every such package would share.
        name = "cache-alone-%d" % os.getpid()
        company = os.path.join(local_app_data(), "Peltra onefile")
        self.folder = os.path.join(company, name)
        app = self.make_app({"data/own.txt": b"%d %s" % (os.getpid(), self.id().encode())})
        out = os.path.join(self.scratch, name + ".exe")
        pt.pack(app, out, "--cache")
        before = set(os.listdir(self.folder)) if os.path.isdir(self.folder) else set()
        self.addCleanup(self.remove_new_versions, before, company)
        code, out_text, err, report = self.run_launcher(out, "first")
        self.assertEqual((code, out_text, err), (0, b"", b""))
        added = [n for n in self.entries()[0] if n not in before]
        self.assertEqual(len(added), 1)
        self.assertEqual(VERSION_NAME.match(added[0]).group(1), "0")
        directory = report["env"]["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"]
        self.assertTrue(directory.lower().endswith(
            "\\appdata\\local\\peltra onefile\\%s\\%s" % (name, added[0])), directory)
        states = file_states(os.path.join(self.folder, added[0]))
        code, out_text, err, report = self.run_launcher(out, "--exit=3")
        self.assertEqual((code, out_text, err), (3, b"", b""))
        self.assertEqual(report["env"]["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"], directory)
        self.assertEqual(report["files"], self.expected_files(app))
        self.assertEqual(file_states(os.path.join(self.folder, added[0])), states)

    def remove_new_versions(self, before, company):
        for name in os.listdir(self.folder) if os.path.isdir(self.folder) else []:
            if name not in before and not name.startswith("~"):
                path = os.path.join(self.folder, name)
                shutil.rmtree(path, True) if os.path.isdir(path) else os.remove(path)
        for folder in (self.folder, company):
            try:
                os.rmdir(folder)
            except OSError:
                pass

    def test_sixteen_first_starts_at_once(self):
        exe, app = self.packed_cache({"data/%03d.bin" % i: os.urandom(4096) for i in range(300)})
        results = [None] * 16

        def start(i):
            results[i] = self.run_with_report(
                exe, os.path.join(self.scratch, "report-%d.json" % i), "--exit=%d" % (10 + i))

        threads = [threading.Thread(target=start, args=(i,)) for i in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(300)
        versions, _ = self.entries()
        self.assertEqual(len(versions), 1)
        expected = self.expected_files(app)
        for i, (code, out, err, report) in enumerate(results):
            self.assertEqual((code, out, err), (10 + i, b"", b""), i)
            self.assertEqual(report["files"], expected, i)
            self.assertTrue(report["library"].endswith("\\%s\\main.dll" % versions[0]), i)
        self.assertEqual(self.wait_for_no_leftovers(), [])

    def test_start_killed_while_unpacking_then_a_normal_start(self):
        files = {"data/%04d.bin" % i: os.urandom(512) * 64 for i in range(3000)}
        exe, app = self.packed_cache(files)
        box = {}
        runner = threading.Thread(target=lambda: box.setdefault("r", self.run_launcher(exe)))
        runner.start()
        staging = self.wait_for_staging_with_files()
        killed = pt.wine_tool(KILL, staging.split("_")[1], own_codes=KILL_CODES)
        self.assertEqual(killed.returncode, 0, killed.stderr)
        runner.join(60)
        self.assertEqual(box["r"][0], 0xDEAD)
        self.assertEqual(self.entries(), ([], [staging]))

        # The next start unpacks in full and removes what the killed one left.
        code, out, err, report = self.run_launcher(exe, "--sleep=500")
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertEqual(report["files"], self.expected_files(app))
        self.assertEqual(self.wait_for_no_leftovers(), [])
        self.assertEqual(len(self.entries()[0]), 1)

    def test_damaged_tree_is_repaired(self):
        exe, app = self.packed_cache({"data/a.txt": b"alpha" * 1000, "data/b.txt": b"beta"})
        self.assertEqual(self.run_launcher(exe)[0], 0)
        directory = os.path.join(self.folder, self.entries()[0][0])
        damages = [
            lambda: os.remove(os.path.join(directory, "data", "b.txt")),
            lambda: os.truncate(os.path.join(directory, "data", "a.txt"), 100),
            lambda: shutil.rmtree(os.path.join(directory, "data")),
        ]
        for number, damage in enumerate(damages):
            with self.subTest(damage=number):
                damage()
                code, _, _, report = self.run_launcher(exe, "--sleep=300")
                self.assertEqual(code, 0)
                self.assertEqual(report["files"], self.expected_files(app))
                self.assertEqual(self.wait_for_no_leftovers(), [])
                self.assertEqual(len(self.entries()[0]), 1)

    def test_damaged_tree_in_use_is_left_to_its_user(self):
        # Another start runs from the tree when it is found damaged: it is not pulled from under
        # that start; this start runs from a whole copy of its own, and once the other has ended
        # a later start replaces the damaged tree.
        exe, app = self.packed_cache({"data/a.txt": b"alpha", "data/b.txt": b"beta"})
        _, release = self.hold(exe, "holder.json")
        version = self.entries()[0][0]
        os.remove(os.path.join(self.folder, version, "data", "b.txt"))
        code, _, _, seen = self.run_launcher(exe)
        self.assertEqual(code, 0)
        self.assertEqual(seen["files"], self.expected_files(app))
        self.assertIn("\\~staging_", seen["library"])
        self.assertEqual(release()[0], 0)
        # The next start replaces the damaged tree and, while its application runs, sweeps the
        # staging tree the start before ran from.
        report, release = self.hold(exe, "last.json")
        self.assertEqual(self.wait_for_no_leftovers(), [])
        code, _, _, seen = release()
        self.assertEqual(code, 0)
        self.assertEqual(seen["files"], self.expected_files(app))
        self.assertTrue(seen["library"].endswith("\\%s\\main.dll" % version))

    def test_new_version_beside_an_old_one_and_the_limit(self):
        old, old_app = self.packed_cache({"v.txt": b"old"}, version="1.0.0", keep=1, name="old.exe")
        new, new_app = self.packed_cache({"v.txt": b"new"}, version="1.1.0", keep=1, name="new.exe")
        self.assertEqual(self.run_launcher(old)[0], 0)
        old_dir = self.entries()[0][0]
        # While the old version runs, the new one's start leaves it alone. It shares the file
        # that both carry (hold_file.exe) with the old tree.
        _, release = self.hold(old, "old.json")
        code, _, _, report = self.run_launcher(new, "--sleep=500")
        self.assertEqual(code, 0)
        self.assertEqual(report["files"], self.expected_files(new_app))
        versions, _ = self.entries()
        self.assertEqual(len(versions), 2)
        self.assertIn(old_dir, versions)
        shared = self.version_path("1.1.0", "hold_file.exe")
        self.assertTrue(same_file(os.path.join(self.folder, old_dir, "hold_file.exe"), shared))
        held = release()
        self.assertEqual(held[0], 0)
        self.assertEqual(held[3]["files"], self.expected_files(old_app))
        # Once no start uses it, the next start of the new version removes it.
        code, _, _, _ = self.run_launcher(new, "--sleep=500")
        self.assertEqual(code, 0)
        deadline = time.monotonic() + 20
        while old_dir in self.entries()[0] and time.monotonic() < deadline:
            time.sleep(0.1)
        versions, _ = self.entries()
        self.assertEqual(len(versions), 1)
        self.assertNotIn(old_dir, versions)
        self.assertEqual(self.wait_for_no_leftovers(), [])

    def test_a_new_version_links_what_the_old_tree_holds_unchanged(self):
        same = {"lib/same%d.bin" % i: os.urandom(3000 + i) for i in range(5)}
        same["lib/deep/er/empty.dat"] = b""
        old, old_app = self.packed_cache(dict(same, **{
            "data/changed.txt": b"one", "data/removed.txt": b"gone", "data/resized.txt": b"abc",
            "data/renamed.txt": b"moved"}), version="1.0.0", name="old.exe")
        new, new_app = self.packed_cache(dict(same, **{
            "data/changed.txt": b"two", "data/added.txt": b"new", "data/resized.txt": b"abcd",
            "data/elsewhere.txt": b"moved"}), version="1.1.0", name="new.exe")
        self.assertEqual(self.run_launcher(old)[0], 0)
        code, out, err, report = self.run_launcher(new)
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertEqual(report["files"], self.expected_files(new_app))
        # Every file of the same name, size and bytes is one file with a name in each tree;
        # hold_file.exe too, which both packages carry.
        for name in list(same) + ["hold_file.exe"]:
            self.assertTrue(same_file(self.version_path("1.0.0", name),
                                      self.version_path("1.1.0", name)), name)
        # Changed (in its bytes or its size), added, moved to another name: written. The main
        # library, which every start maps, is never shared.
        for name in ["data/changed.txt", "data/added.txt", "data/resized.txt",
                     "data/elsewhere.txt", "main.dll"]:
            self.assertEqual(os.stat(self.version_path("1.1.0", name)).st_nlink, 1, name)
        self.assertFalse(os.path.exists(self.version_path("1.1.0", "data/removed.txt")))
        # Each tree holds its own version byte for byte, and each has its record beside it.
        from test_run import tree_digest
        self.assertEqual(tree_digest(self.version_path("1.1.0")), self.expected_files(new_app))
        self.assertEqual(tree_digest(self.version_path("1.0.0")), self.expected_files(old_app))
        for version in ("1.0.0", "1.1.0"):
            self.assertTrue(os.path.isfile(self.version_path(version) + ".files"))
        self.assertEqual(self.wait_for_no_leftovers(), [])
        # A later start of either runs from its tree as it is: nothing written again.
        before = file_states(self.version_path("1.1.0"))
        for exe, app in ((new, new_app), (old, old_app)):
            code, _, _, report = self.run_launcher(exe)
            self.assertEqual(code, 0)
            self.assertEqual(report["files"], self.expected_files(app))
        self.assertEqual(file_states(self.version_path("1.1.0")), before)
        # What the guide warns of: a shared file written in place changes in both trees.
        with open(self.version_path("1.1.0", "lib", "same0.bin"), "r+b") as f:
            f.write(b"written by version 1.1")
        with open(self.version_path("1.0.0", "lib", "same0.bin"), "rb") as f:
            self.assertTrue(f.read().startswith(b"written by version 1.1"))

    def test_a_file_changed_in_the_old_tree_is_written_anew(self):
        files = {"data/kept.bin": os.urandom(4000), "data/edited.bin": os.urandom(4000),
                 "data/touched.bin": os.urandom(4000)}
        old, _ = self.packed_cache(files, version="1.0.0", name="old.exe")
        new, new_app = self.packed_cache(dict(files, **{"v.txt": b"2"}), version="1.1.0",
                                         name="new.exe")
        self.assertEqual(self.run_launcher(old)[0], 0)
        # The old version's application writes into its own tree: other bytes of the same size,
        # and the same bytes again, which gives the file another last-write time all the same.
        edited = self.version_path("1.0.0", "data", "edited.bin")
        with open(edited, "r+b") as f:
            f.write(bytes(b ^ 0xFF for b in files["data/edited.bin"][:100]))
        touched = self.version_path("1.0.0", "data", "touched.bin")
        stamp = os.stat(touched).st_mtime_ns
        with open(touched, "r+b") as f:
            f.write(files["data/touched.bin"][:10])
        os.utime(touched, ns=(stamp, stamp + 1000))
        code, _, _, report = self.run_launcher(new)
        self.assertEqual(code, 0)
        self.assertEqual(report["files"], self.expected_files(new_app))
        self.assertTrue(same_file(self.version_path("1.0.0", "data", "kept.bin"),
                                  self.version_path("1.1.0", "data", "kept.bin")))
        for name in ("edited.bin", "touched.bin"):
            mine = self.version_path("1.1.0", "data", name)
            self.assertEqual(os.stat(mine).st_nlink, 1, name)
            with open(mine, "rb") as f:
                self.assertEqual(f.read(), files["data/" + name], name)
        # The old tree keeps what its application wrote.
        with open(edited, "rb") as f:
            self.assertNotEqual(f.read(), files["data/edited.bin"])

    def test_a_start_killed_while_it_links_leaves_the_old_tree_whole(self):
        files = {"data/%04d.bin" % i: os.urandom(64) * 8 for i in range(3000)}
        old, old_app = self.packed_cache(files, version="1.0.0", name="old.exe")
        new, new_app = self.packed_cache(dict(files, **{"v.txt": b"2"}), version="1.1.0",
                                         name="new.exe")
        self.assertEqual(self.run_launcher(old)[0], 0)
        old_tree = self.version_path("1.0.0")
        box = {}
        runner = threading.Thread(target=lambda: box.setdefault("r", self.run_launcher(new)))
        runner.start()
        staging = self.wait_for_staging_with_files("data")
        killed = pt.wine_tool(KILL, staging.split("_")[1], own_codes=KILL_CODES)
        self.assertEqual(killed.returncode, 0, killed.stderr)
        runner.join(60)
        self.assertEqual(box["r"][0], 0xDEAD)
        from test_run import tree_digest
        self.assertEqual(tree_digest(old_tree), self.expected_files(old_app))
        # The next start sweeps the killed one's staging tree (names only: the old tree's files
        # keep theirs) and links again.
        code, _, _, report = self.run_launcher(new, "--sleep=500")
        self.assertEqual(code, 0)
        self.assertEqual(report["files"], self.expected_files(new_app))
        self.assertEqual(self.wait_for_no_leftovers(), [])
        self.assertEqual(tree_digest(old_tree), self.expected_files(old_app))
        name = "data/0042.bin"
        self.assertTrue(same_file(os.path.join(old_tree, name), self.version_path("1.1.0", name)))

    def test_a_volume_that_refuses_links_gets_every_file_written(self):
        # A file system without hard links (FAT) or another volume refuses every link: the start
        # writes the files as it would have, silently, and soon tries no more (the seam's
        # CreateHardLinkW refuses with ERROR_NOT_SUPPORTED and logs each attempt).
        self.assertTrue(SEAM_STUB, "give the seam image as the first argument")
        files = {"data/%02d.bin" % i: os.urandom(700) for i in range(80)}
        old, _ = self.packed_cache(files, version="1.0.0", name="old.exe")
        new, new_app = self.packed_cache(dict(files, **{"v.txt": b"2"}), version="1.1.0",
                                         name="new.exe", stub=SEAM_STUB)
        self.assertEqual(self.run_launcher(old)[0], 0)
        log = os.path.join(self.scratch, "seam.log")
        code, out, err, report = self.run_launcher(new, env={
            "PELTRA_SEAM_FAIL": "CreateHardLinkW:50", "PELTRA_SEAM_LOG": pt.to_windows_path(log)})
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertEqual(report["files"], self.expected_files(new_app))
        for name in files:
            self.assertEqual(os.stat(self.version_path("1.1.0", *name.split("/"))).st_nlink, 1)
        with open(log) as f:
            attempts = [line for line in f if line.startswith("CreateHardLinkW failed with")]
        # At most one on each writer that had begun one before the first refusal.
        self.assertGreaterEqual(len(attempts), 1)
        self.assertLessEqual(len(attempts), 8)

    def test_versions_without_shared_files(self):
        # A package made with --no-hard-links, as one made before the entry hashes, runs as it
        # did: it writes every file, leaves no record, and a later version has nothing to link.
        files = {"data/a.bin": os.urandom(2000), "data/b.bin": os.urandom(2000)}
        out = os.path.join(self.scratch, "unshared.exe")
        pt.pack(self.make_app(files), out, "--cache", "--company", COMPANY, "--product",
                self.product, "--version", "1.0.0", "--no-hard-links")
        new, new_app = self.packed_cache(dict(files, **{"v.txt": b"2"}), version="1.1.0",
                                         name="new.exe")
        self.assertEqual(self.run_launcher(out)[0], 0)
        self.assertFalse(os.path.exists(self.version_path("1.0.0") + ".files"))
        code, _, _, report = self.run_launcher(new)
        self.assertEqual(code, 0)
        self.assertEqual(report["files"], self.expected_files(new_app))
        for name in ("a.bin", "b.bin"):
            self.assertEqual(os.stat(self.version_path("1.1.0", "data", name)).st_nlink, 1)
        # Nor does it link from an earlier tree itself.
        newer = os.path.join(self.scratch, "newer.exe")
        pt.pack(self.make_app(dict(files, **{"v.txt": b"3"})), newer, "--cache", "--company",
                COMPANY, "--product", self.product, "--version", "1.2.0", "--no-hard-links")
        self.assertEqual(self.run_launcher(newer)[0], 0)
        for name in ("a.bin", "b.bin"):
            self.assertEqual(os.stat(self.version_path("1.2.0", "data", name)).st_nlink, 1)
            self.assertEqual(os.stat(self.version_path("1.1.0", "data", name)).st_nlink, 1)

    def test_a_program_from_the_cache(self):
        # The launcher starts the program from the version directory and waits for it, the
        # first start after unpacking, every later one without writing anything.
        exe, app = self.packed_cache({"data/a.txt": b"alpha"}, program=True)
        args = ["one", "", "two words"]
        for start in ("first", "second"):
            with self.subTest(start):
                code, out, err, report = self.run_launcher(exe, *args, "--exit=%d" % len(start))
                self.assertEqual((code, out, err), (len(start), b"", b""))
                versions, _ = self.entries()
                self.assertEqual(len(versions), 1)
                directory = report["env"]["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"]
                self.assertTrue(directory.endswith("\\" + versions[0]), directory)
                program = directory + "\\" + PROGRAM_AT.replace("/", "\\")
                self.assertEqual(report["argv"], [program] + args + ["--exit=%d" % len(start)])
                self.assertEqual(report["library"], program)
                # The launcher the user started is the program's parent.
                self.assertNotEqual(report["env"]["PELTRA_ONEFILE_PARENT"], str(report["pid"]))
                self.assertEqual(report["files"], self.expected_files(app))
                self.assertEqual(self.wait_for_no_leftovers(), [])
                if start == "first":
                    before = file_states(os.path.join(self.folder, versions[0]))
        self.assertEqual(file_states(os.path.join(self.folder, versions[0])), before)
        self.assertEqual(self.temp_entries_added(), [])

    def test_a_program_keeps_its_tree_after_its_start_is_killed(self):
        # The program holds the version's lock with its launcher: a start killed while its
        # program runs leaves a tree in use, which a newer version's limit does not remove.
        old, _ = self.packed_cache({"v.txt": b"old"}, keep=1, name="old.exe", program=True)
        new, _ = self.packed_cache({"v.txt": b"new"}, version="1.1.0", keep=1, name="new.exe",
                                   program=True)
        report_path, release = self.hold(old, "old.json", "--exit=3")
        with open(report_path, encoding="utf-8") as f:
            launcher = json.load(f)["env"]["PELTRA_ONEFILE_PARENT"]
        old_dir = self.entries()[0][0]
        self.assertEqual(pt.wine_tool(KILL, launcher, own_codes=KILL_CODES).returncode, 0)
        code, _, _, _ = self.run_launcher(new, "--sleep=500")
        self.assertEqual(code, 0)
        self.assertIn(old_dir, self.entries()[0])
        # The killed start's runner returns once the program, which holds its output, has ended.
        self.assertEqual(release()[0], 0xDEAD)
        # Once the program has ended, the next start of the new version removes it.
        deadline = time.monotonic() + 20
        while old_dir in self.entries()[0] and time.monotonic() < deadline:
            self.assertEqual(self.run_launcher(new, "--sleep=300")[0], 0)
        self.assertNotIn(old_dir, self.entries()[0])


if __name__ == "__main__":
    main()
