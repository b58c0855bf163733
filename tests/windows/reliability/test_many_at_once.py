"""Many copies of one packed .exe started together, sharing one temporary folder: each gets a
directory of its own, its own arguments and its own exit code, and each directory is gone when
its copy has ended."""
import concurrent.futures

from reliability_support import ContainedTest, main, pt

COPIES = 20


class ManyAtOnce(ContainedTest):
    def run_copy(self, exe, index):
        # Each copy sleeps, so that all of them are alive, with their directories, at once.
        arguments = ["copy %d" % index, "--sleep=1500", "--exit=%d" % (10 + index)]
        code, out, err, report = self.run_launcher(exe, *arguments,
                                                   report_name="report-%d.json" % index,
                                                   alone=False)
        return arguments, code, out, err, report

    def test_copies_started_together(self):
        exe = self.packed()
        before = self.outside_snapshot()
        with concurrent.futures.ThreadPoolExecutor(COPIES) as pool:
            runs = list(pool.map(lambda i: self.run_copy(exe, i), range(COPIES)))
        directories = set()
        for index, (arguments, code, out, err, report) in enumerate(runs):
            with self.subTest(copy=index):
                self.assertEqual((code, out, err), (10 + index, b"", b""))
                self.assertIsNotNone(report)
                self.assertEqual(report["argv"], [pt.to_windows_path(exe)] + arguments)
                library = report["library"]
                directories.add(library[:library.rindex("\\")])
                self.assertEqual(sorted(report["files"]), ["hold_file.exe", "main.dll"])
        self.assertEqual(len(directories), COPIES)
        self.assertEqual(self.extraction_directories(), [])
        self.assertEqual(self.written_outside(before, allowed={"report-%d.json" % i
                                                               for i in range(COPIES)}), [])


if __name__ == "__main__":
    main()
