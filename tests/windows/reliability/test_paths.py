"""Unusual places: a temporary folder deeper than MAX_PATH, trees far deeper than that, folders
with blanks and letters outside ASCII (the launcher's own, the temporary one, the current one),
payload names outside ASCII, the main library's among them."""
import os
import shutil

from reliability_support import REPORTER, ContainedTest, main, pt

NON_ASCII = "Zoë Łukasz 日本 ☃"
MAX_PATH = 260


def deep_directory(root, length):
    """A directory below `root` whose Windows path is longer than `length` units."""
    path = root
    while len(pt.to_windows_path(path)) <= length:
        path = os.path.join(path, "level %d" % len(path))
    os.makedirs(path)
    return path


class Paths(ContainedTest):
    def use_temp(self, directory):
        self.temp = directory
        self.temp_windows = pt.to_windows_path(directory)

    def run_and_check(self, exe, *arguments, cwd=None):
        code, out, err, report = self.run_launcher(exe, *arguments, cwd=cwd)
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertTrue(report["library"].startswith(self.temp_windows + "\\onefile_"))
        self.assertEqual(report["argv"][1:], list(arguments))
        return report

    def test_non_ascii_and_blanks_in_every_folder(self):
        temp = os.path.join(self.scratch, "Temp " + NON_ASCII)
        home = os.path.join(self.scratch, "Program " + NON_ASCII)
        current = os.path.join(self.scratch, "Work " + NON_ASCII)
        for path in (temp, home, current):
            os.makedirs(path)
        self.use_temp(temp)
        exe = os.path.join(home, NON_ASCII + ".exe")
        pt.pack(self.make_app(), exe)
        before = self.outside_snapshot()
        report = self.run_and_check(exe, NON_ASCII, cwd=current)
        self.assertEqual(report["argv"][0], pt.to_windows_path(exe))
        self.assertEqual(report["directory_long"], pt.to_windows_path(home))
        self.assertEqual(self.extraction_directories(), [])
        self.assertEqual(self.written_outside(before), [])

    def test_non_ascii_payload_names(self):
        names = {"main": "Главная ☃.dll", "astral": "😀\\🎉 data.txt",
                 "cjk": "資料\\檔案.bin", "combining": "cafe\u0301\\nai\u0308ve.txt"}
        app = os.path.join(self.scratch, "app")
        os.makedirs(app)
        shutil.copy(REPORTER, os.path.join(app, names["main"]))
        for key in ("astral", "cjk", "combining"):
            path = os.path.join(app, *names[key].split("\\"))
            os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(key.encode())
        exe = os.path.join(self.scratch, "app.exe")
        pt.pack(app, exe, "--main", names["main"])
        before = self.outside_snapshot()
        report = self.run_and_check(exe)
        self.assertTrue(report["library"].endswith("\\" + names["main"]), report["library"])
        self.assertEqual(sorted(report["files"]), sorted(names.values()))
        self.assertEqual(self.extraction_directories(), [])
        self.assertEqual(self.written_outside(before), [])

    def test_temporary_folder_near_and_beyond_max_path(self):
        # GetTempPathW gives nothing for a TMP beyond MAX_PATH, so the extraction directory's
        # name cannot be made; just below it, the directory's own path is past MAX_PATH.
        beyond = deep_directory(os.path.join(self.scratch, "beyond"), MAX_PATH + 20)
        self.use_temp(beyond)
        exe = self.packed(files={"data/nested/file.txt": b"deep"})
        code, out, err, report = self.run_launcher(exe)
        self.assertEqual((code, out, report), (3, b"", None))
        self.assertEqual(err, b"Error, couldn't runtime expand spec "
                              b"'{TEMP}\\onefile_{PID}_{TIME}'.\r\n")
        self.assertEqual(os.listdir(beyond), [])

        self.use_temp(deep_directory(os.path.join(self.scratch, "near"), MAX_PATH - 30))
        before = self.outside_snapshot()
        report = self.run_and_check(exe, "deep")
        self.assertIn("data\\nested\\file.txt", report["files"])
        self.assertEqual(self.written_outside(before), [])
        self.assertEqual(self.extraction_directories(), [])

    def test_names_that_go_past_max_path(self):
        # A short temporary folder, but 24 levels of 40-character names in the payload (about
        # 1000 units), and 80 levels that the application makes at run time (paths of about
        # 3400 units: Wine's Unix paths end at 4096 bytes).
        levels = ["%s%02d" % (chr(ord("a") + i) * 38, i) for i in range(24)]
        deep = "\\".join(levels)
        exe = self.packed(files={deep.replace("\\", "/") + "/file.txt": b"deep", "top.txt": b"t"})
        # The clean-up must leave the files in the current directory (see ContainedTest) alone.
        before = self.outside_snapshot()
        report = self.run_and_check(exe, "--make-tree=80", "--exit=0")
        self.assertIn(deep + "\\file.txt", report["files"])
        made = [name for name in report["files"] if name.endswith("\\bottom.txt")]
        self.assertEqual(len(made), 1, made)
        self.assertGreater(len(report["library"]) + len(made[0]), 3000)
        self.assertEqual(self.written_outside(before), [])
        self.assertEqual(self.extraction_directories(), [])


if __name__ == "__main__":
    main()
