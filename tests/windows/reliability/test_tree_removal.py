"""What the clean-up does with what an application leaves in its directory: links to the user's
files, made while it runs, read-only files, and names that the file system alters. (Trees past MAX_PATH are in test_paths.py, files
kept open in tests/windows/e2e/test_cleanup.py.)"""
import os
import time

from reliability_support import ContainedTest, main, pt, reporter_bytes


def entries_below(root):
    """Every path below root, relative; links are listed and not followed."""
    found = set()
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories + files:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


class TreeRemoval(ContainedTest):
    def test_links_to_the_users_files(self):
        # Unix symbolic links, made from Linux while the application runs, as an application
        # that lays out its own files with links would: to a folder of the user's with files in
        # it, to an empty one and to a single file. Wine 8 opens such a link as its target in
        # every Windows call that could delete it (the shell's delete, DeleteFileW and
        # RemoveDirectoryW all deleted the user's files, and left the links), so the launcher
        # leaves each link, and the directories that hold it, where they are. A junction or a
        # Windows symbolic link, which Windows deletes as the link, cannot be made under Wine
        # (CreateSymbolicLinkW does nothing there).
        empty = os.path.join(self.work, "empty")
        os.mkdir(empty)
        exe = self.packed(files={"data/a.txt": b"a", "data/inner/b.txt": b"b",
                                 "other/c.txt": b"c", "d.txt": b"d"})
        before = self.outside_snapshot()
        runner, report = self.start_in_background(exe, "--sleep=2000")
        directory = self.extraction_directory_of(report)
        links = {os.path.join("data", "inner", "to_folder"): self.work,
                 "to_empty": empty,
                 os.path.join("other", "to_file"): os.path.join(self.work, "notes.txt")}
        for link, target in links.items():
            os.symlink(target, os.path.join(directory, link))
        runner.join()
        self.assertEqual(runner.result[:3], (0, b"", b""))
        self.assertEqual(self.written_outside(before), [])
        self.assertEqual(entries_below(directory),
                         set(links) | {"data", os.path.join("data", "inner"), "other"})
        for link, target in links.items():
            self.assertEqual(os.readlink(os.path.join(directory, link)), target)

    def test_read_only_files(self):
        exe = self.packed(files={"top.txt": b"t", "data/deep/er/ro.txt": b"r"})
        before = self.outside_snapshot()
        runner, report = self.start_in_background(exe, "--read-only=top.txt",
                                                  "--read-only=data\\deep\\er\\ro.txt",
                                                  "--sleep=1500")
        directory = self.extraction_directory_of(report)
        # Wine keeps the attribute as the file's lack of write permission.
        for name in ("top.txt", os.path.join("data", "deep", "er", "ro.txt")):
            path = os.path.join(directory, name)
            deadline = time.monotonic() + 10
            while os.stat(path).st_mode & 0o222 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(os.stat(path).st_mode & 0o222, 0, name)
        runner.join()
        self.assertEqual(runner.result[:3], (0, b"", b""))
        self.assertEqual(self.extraction_directories(), [])
        self.assertEqual(self.written_outside(before), [])

    def test_names_the_file_system_alters(self):
        # Only a payload made by hand has them: the packer refuses them. Written under one
        # name, such a file is found under another; the walk deletes what it finds.
        for name in ("a:stream", "trailing.", "blank ", "dots.\\x.txt"):
            with self.subTest(name):
                exe = self.packed_payload(pt.payload_bytes([("main.dll", reporter_bytes()),
                                                            (name, b"odd")]))
                before = self.outside_snapshot()
                code, out, err, report = self.run_launcher(exe)
                self.assertEqual((code, out, err), (0, b"", b""))
                self.assertEqual(len(report["files"]), 2, report["files"])
                self.assertEqual(self.extraction_directories(), [])
                self.assertEqual(self.written_outside(before), [])


if __name__ == "__main__":
    main()
