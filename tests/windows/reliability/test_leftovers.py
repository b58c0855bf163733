"""The sweep: a start deletes the directories that earlier starts left in its temporary folder,
only those of exactly its own form and only when their starts are provably over. (A parent
killed while its application runs is in test_faults.py.)"""
import os

from reliability_support import ContainedTest, main, pt

NO_SUCH_ID = 4294967292  # no process has it: ids come in steps of 4 and stay far below
JANUARY_2020 = 1577836800  # Unix time
JANUARY_2020_TICKS = (JANUARY_2020 + 11644473600) * 10**7  # as {TIME} writes it: 18 digits


class Leftovers(ContainedTest):
    def make_directory(self, name, old=False):
        """A directory as a start leaves it. Wine gives a directory its last change as its
        creation time: `old` moves that back to 2020."""
        path = os.path.join(self.temp, name)
        os.makedirs(os.path.join(path, "data"))
        for part in ("main.dll", os.path.join("data", "x.bin")):
            with open(os.path.join(path, part), "wb") as f:
                f.write(b"left")
        if old:
            os.utime(path, (JANUARY_2020, JANUARY_2020))
        return path

    def test_what_is_swept_and_what_stays(self):
        exe = self.packed()
        # A start that runs on while another one sweeps, until the test lets it end; its child
        # is a live process created after 2020.
        release = os.path.join(self.scratch, "release")
        runner, report = self.start_in_background(exe, "--wait-for=" + pt.to_windows_path(release))
        running = self.extraction_directory_of(report)
        live = report["pid"]
        swept = [
            # No process has the id.
            self.make_directory("onefile_%d_%d" % (NO_SUCH_ID, JANUARY_2020_TICKS), old=True),
            # The id belongs to a process created after the time in the name, and after the
            # directory was made: it has been given to another process since.
            self.make_directory("onefile_%d_%d" % (live, JANUARY_2020_TICKS), old=True),
        ]
        kept = [
            # The process with the id is younger than the name's time but older than the
            # directory: a start that took an old time from its environment may have made it.
            self.make_directory("onefile_%d_%d" % (live, JANUARY_2020_TICKS + 1)),
        ] + [self.make_directory(name, old=True) for name in (
            "onefile_12", "onefile_x_1", "onefile__%d" % JANUARY_2020_TICKS,
            "onefile_%d_" % NO_SUCH_ID, "onefile_%d_1_2" % NO_SUCH_ID,
            "ONEFILE_%d_1" % NO_SUCH_ID, "xonefile_%d_1" % NO_SUCH_ID,
            "onefile_%d_1" % 2**32, "onefile_%d_%d" % (NO_SUCH_ID, 2**63))]
        # Names of the form that are no directories.
        a_file = os.path.join(self.temp, "onefile_1_2")
        with open(a_file, "w") as f:
            f.write("mine")
        users_folder = os.path.join(self.work, "sub")
        a_link = os.path.join(self.temp, "onefile_%d_%d" % (NO_SUCH_ID, JANUARY_2020_TICKS + 2))
        os.symlink(users_folder, a_link)
        before = self.outside_snapshot()

        code, out, err, _ = self.run_launcher(exe, "--exit=3")
        self.assertEqual((code, out, err), (3, b"", b""))
        self.assertTrue(runner.is_alive(), "the running start ended before the sweep did")
        self.assertEqual([path for path in swept if os.path.exists(path)], [])
        self.assertTrue(os.path.exists(os.path.join(running, "main.dll")))
        for path in kept:
            self.assertTrue(os.path.exists(os.path.join(path, "data", "x.bin")), path)
        self.assertTrue(os.path.isfile(a_file))
        self.assertEqual(os.readlink(a_link), users_folder)
        self.assertEqual(self.written_outside(before), [])
        open(release, "w").close()
        runner.join()
        self.assertEqual(runner.result[0], 0)
        self.assertFalse(os.path.exists(running))

    def test_each_start_deletes_a_bounded_number(self):
        # The guide promises at most 16 per start.
        for index in range(20):
            self.make_directory("onefile_%d_%d" % (NO_SUCH_ID, JANUARY_2020_TICKS + index),
                                old=True)
        exe = self.packed()
        for left in (4, 0):
            self.assertEqual(self.run_launcher(exe)[0], 0)
            self.assertEqual(len(self.extraction_directories()), left)


if __name__ == "__main__":
    main()
