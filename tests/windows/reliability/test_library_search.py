"""Where the main library's imports come from: the extraction directory and System32 only.

Copies of helper.dll (which the main library imports) and of the main library's own name lie
in the current directory, beside the packed .exe and on PATH. Every copy is the same file and
logs the path it was loaded from, so a copy loaded from the wrong place cannot go unseen.

System libraries are left out: Wine always takes its builtin ones, and with native ones
preferred (WINEDLLOVERRIDES=version=n,b) Wine's own user32.dll pulls version.dll from the .exe's
directory before the launcher's first instruction runs, which says nothing about the launcher
(docs/guarantees.md)."""
import os
import shutil

from reliability_support import LOAD, RELIABILITY_BUILD, ContainedTest, main, pt

HELPER = os.path.join(RELIABILITY_BUILD, "helper.dll")
IMPORTER = os.path.join(RELIABILITY_BUILD, "importer_main.dll")
SEARCHER = os.path.join(RELIABILITY_BUILD, "search_main.dll")
PLUGIN = os.path.join(RELIABILITY_BUILD, "plugin.dll")
PLANTED_NAMES = ("helper.dll", "main.dll")


class PlantedCopies(ContainedTest):
    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.scratch, "loads.txt")
        self.places = {}
        for place in ("current", "beside", "on_path"):
            self.places[place] = os.path.join(self.scratch, place)
            os.mkdir(self.places[place])
            for name in PLANTED_NAMES:
                shutil.copy(HELPER, os.path.join(self.places[place], name))

    def packed_importer(self, with_helper=True):
        files = {"helper.dll": HELPER} if with_helper else {}
        return self.packed_files(IMPORTER, files)

    def packed_files(self, main, files):
        app = os.path.join(self.scratch, "app")
        os.mkdir(app)
        shutil.copy(main, os.path.join(app, "main.dll"))
        for name, source in files.items():
            os.makedirs(os.path.dirname(os.path.join(app, name)), exist_ok=True)
            shutil.copy(source, os.path.join(app, name))
        exe = os.path.join(self.places["beside"], "app.exe")
        pt.pack(app, exe)
        return exe

    def run_planted(self, exe, *args):
        report = os.path.join(self.scratch, "report.txt")
        path = pt.to_windows_path(self.places["on_path"]) + ";C:\\windows\\system32;C:\\windows"
        env = {"PELTRA_TEST_LOAD_LOG": pt.to_windows_path(self.log),
               "PELTRA_TEST_REPORT": pt.to_windows_path(report), "RUN_PROCESS_SET_PATH": path,
               "RUN_PROCESS_SET_TMP": self.temp_windows, "RUN_PROCESS_SET_TEMP": self.temp_windows}
        code, out, err = pt.run_process(pt.command_line(pt.to_windows_path(exe), *args), env=env,
                                        cwd=self.places["current"],
                                        remove=("PELTRA_ONEFILE_PARENT", "PELTRA_ONEFILE_START"))
        lines = None
        if os.path.exists(report):
            with open(report, "rb") as f:
                lines = f.read().decode("utf-16-le").splitlines()
        loads = []
        if os.path.exists(self.log):
            with open(self.log, "rb") as f:
                loads = f.read().decode("utf-16-le").splitlines()
        return code, out, err, lines, loads


class LibrarySearch(PlantedCopies):
    def test_imports_come_from_the_extraction_directory(self):
        exe = self.packed_importer()
        code, out, err, lines, loads = self.run_planted(exe)
        self.assertEqual((code, out, err), (0, b"", b""))
        library, helper = lines
        directory = library[:library.rindex("\\")]
        self.assertTrue(directory.startswith(self.temp_windows + "\\onefile_"), library)
        self.assertEqual(helper, directory + "\\helper.dll")
        # Only the packed copies were loaded: no planted one, not even one that went unused.
        self.assertEqual(loads, [directory + "\\helper.dll", directory + "\\main.dll"])

    def test_missing_import_is_not_taken_from_elsewhere(self):
        # Without helper.dll in the package the only copies are the planted ones.
        exe = self.packed_importer(with_helper=False)
        code, out, err, lines, loads = self.run_planted(exe)
        self.assertEqual((code, out, lines, loads), (2, b"", None, []))
        match = LOAD.match(err)
        self.assertIsNotNone(match, err)
        self.assertEqual(match.group(1), b"126")
        self.assertEqual(self.extraction_directories(), [])


class ApplicationLoads(PlantedCopies):
    """What the search set-up gives libraries that the application itself loads."""

    def directory_of(self, path):
        """The extraction directory that `path` lies in."""
        prefix = self.temp_windows + "\\onefile_"
        self.assertTrue(path.startswith(prefix), path)
        return path[:path.index("\\", len(prefix))]

    def test_library_in_a_subfolder_finds_its_import_at_the_top(self):
        exe = self.packed_files(SEARCHER, {"helper.dll": HELPER, "plugins/plugin.dll": PLUGIN})
        code, out, err, lines, loads = self.run_planted(exe, "--in-package=plugins\\plugin.dll")
        self.assertEqual((code, out, err), (0, b"", b""))
        directory = self.directory_of(lines[0])
        self.assertEqual(lines, [directory + "\\plugins\\plugin.dll"])
        self.assertEqual(sorted(loads), sorted([directory + "\\main.dll",
                                                directory + "\\helper.dll",
                                                directory + "\\plugins\\plugin.dll"]))

    def test_default_directories_hold_the_package(self):
        # LOAD_LIBRARY_SEARCH_DEFAULT_DIRS looks in the .exe's folder first (the system's rule,
        # which the guide warns of), so no copy lies there for this one.
        os.remove(os.path.join(self.places["beside"], "helper.dll"))
        exe = self.packed_files(SEARCHER, {"helper.dll": HELPER})
        code, out, err, lines, loads = self.run_planted(exe, "--default-dirs=helper.dll")
        self.assertEqual((code, out, err), (0, b"", b""))
        directory = self.directory_of(lines[0])
        self.assertEqual(lines, [directory + "\\helper.dll"])
        self.assertEqual(sorted(loads), [directory + "\\helper.dll", directory + "\\main.dll"])

    def test_plain_load_ignores_the_current_directory_and_finds_the_package(self):
        # stray.dll lies only in the current directory; helper.dll in the package and in the
        # planted places but beside the .exe (where a plain load looks first: the system's rule
        # for the application's directory, which the guide warns of).
        shutil.copy(HELPER, os.path.join(self.places["current"], "stray.dll"))
        os.remove(os.path.join(self.places["beside"], "helper.dll"))
        exe = self.packed_files(SEARCHER, {"helper.dll": HELPER})
        code, out, err, lines, loads = self.run_planted(exe, "--plain=stray.dll",
                                                        "--plain=helper.dll")
        self.assertEqual((code, out, err), (0, b"", b""))
        directory = self.directory_of(lines[1])
        self.assertEqual(lines, ["none 126", directory + "\\helper.dll"])
        self.assertEqual(sorted(loads), [directory + "\\helper.dll", directory + "\\main.dll"])


if __name__ == "__main__":
    main()
