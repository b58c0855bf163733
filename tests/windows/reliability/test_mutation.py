"""The mutation run (mutate.py) at a size for every test run: no mutant may crash the
launcher, end in a way that its damage does not explain, or change anything outside its
extraction directory. docs/guarantees.md records a long run."""
import os
import shutil
import sys
import tempfile
import types
import unittest

from reliability_support import main, tree
import mutate

COUNT = 300
SEED = 2026


class MutationRun(unittest.TestCase):
    def test_mutants(self):
        results = mutate.run(COUNT, SEED)
        counts = mutate.summary(results)
        print("%d mutants (seed %d): %s" % (len(results), SEED, ", ".join(
            "%s %d" % kv for kv in sorted(counts.items()))), file=sys.stderr)
        faults = [(index, what, verdict) for index, what, verdict, *_ in results
                  if verdict.startswith("FAULT")]
        self.assertEqual(faults, [])
        # A harness that stopped damaging, or stopped running, would pass all the same.
        for outcome in ("ok decode", "ok open", "ok ran"):
            self.assertGreater(counts.get(outcome, 0), 0, counts)


TEMP = "Z:\\scratch\\temp"
START = "134421133139928973"
STRAY = "onefile_816_134421132378724425"


def report(parent="548", directory=TEMP + "\\onefile_548_" + START):
    return {"env": {"PELTRA_ONEFILE_PARENT": parent, "PELTRA_ONEFILE_START": START,
                    "PELTRA_ONEFILE_EXTRACTION_DIRECTORY": directory}, "files": {}}


class Judge(unittest.TestCase):
    """The judge's verdicts on ends that no mutant of a sound launcher shows: a start of its
    own made by a process that no start waits for, and the processes that outlive a start."""

    def verdict(self, code, data, left=(), ended=(), main_changed=False, err=b"", files=None):
        scratch = tempfile.mkdtemp(prefix="peltra-judge-")
        self.addCleanup(shutil.rmtree, scratch)
        os.makedirs(os.path.join(scratch, "temp"))
        before = tree(scratch)
        for name in left:
            os.makedirs(os.path.join(scratch, "temp", name, "data"))
        prediction = types.SimpleNamespace(outcomes={"child" if main_changed else "ran"},
                                           files=files, main_changed=main_changed, escaping=[])
        return mutate.judge(prediction, code, b"", err, data, scratch, before, list(ended),
                            (TEMP, 548))

    def test_verdicts(self):
        outlived = ["Z:\\scratch\\mutant13.exe mutant"]
        cases = [
            # (exit code, report, directories left, processes ended, library changed): verdict
            ((0, report(), (), (), False), "ok ran"),
            ((0, report("1248", TEMP + "\\onefile_1248_" + START), (), (), False),
             "FAULT: the application ran under another start"),
            ((0, report(directory=TEMP + "\\" + STRAY), (), (), False),
             "FAULT: the application ran under another start"),
            ((0, report(), (STRAY,), (), False), "FAULT: exit code 0x0 and ['%s'] left" % STRAY),
            ((2, None, (STRAY,), (), True), "FAULT: exit code 0x2 and ['%s'] left" % STRAY),
            ((0, report(), (), outlived, False), "FAULT: exit code 0x0, and processes outlived"),
            ((0xC0000005, None, (), outlived, True), "ok child"),
            ((None, None, (), outlived, True), "ok child (did not end: 1 processes ended"),
            ((None, None, (STRAY,), outlived, True), "FAULT: did not end, and once its"),
            ((None, None, (), (), False), "FAULT: did not end"),
        ]
        for (code, data, left, ended, changed), expected in cases:
            with self.subTest(code=code, left=left, ended=ended, changed=changed):
                verdict = self.verdict(code, data, left, ended, changed)
                self.assertTrue(verdict.startswith(expected), verdict)

    def test_the_files_found(self):
        # As the reporter lists them (JSON lists), against the prediction, every file below the
        # extraction directory.
        files = {"MAIN.DLL": [3, "aa"], "SUB\\B.TXT": [1, "bb"]}
        for found, expected in (({"main.dll": [3, "aa"], "sub\\b.txt": [1, "bb"]}, "ok ran"),
                                ({"main.dll": [3, "aa"]},
                                 "FAULT: the application found other files: "
                                 "[('SUB\\\\B.TXT', (1, 'bb'))]")):
            with self.subTest(found=found):
                data = dict(report(), files=found)
                self.assertEqual(self.verdict(0, data, files=files), expected)

    def test_a_child_not_started_is_only_wine_s(self):
        for failure, expected in ((1359, "ok launch"), (5, "FAULT: the child was not started")):
            with self.subTest(failure=failure):
                err = b"Error, couldn't launch child ([Error %d] Text.\r\n)\r\n" % failure
                verdict = self.verdict(2, None, err=err)
                self.assertTrue(verdict.startswith(expected), verdict)


LOADER_LINE = mutate.HOST_LOADER_LINE
OPEN_ERROR = b"Error, failed to open 'x' for writing.\r\n"


class Reruns(unittest.TestCase):
    """What run_mutant makes of runs that Wine or the load beside it disturbed: the host's
    loader line where all else was right, Wine's refusal of the child and a start that did not
    end are run again; a fault is one that repeats."""

    def final_verdict(self, runs):
        """run_mutant's verdict over `runs` [(verdict, err, loader line)], given one by one."""
        given = iter(runs)

        def start(*_):
            verdict, err, loader_line = next(given)
            return verdict, 0.1, 2, b"", err, loader_line

        saved = mutate.make_mutant, mutate.Replay, mutate.start_mutant
        mutate.make_mutant = lambda *_: (b"", "what")
        mutate.Replay = lambda body: None
        mutate.start_mutant = start
        try:
            verdict = mutate.run_mutant(7, 1, b"", [], b"", "", None)[2]
        finally:
            mutate.make_mutant, mutate.Replay, mutate.start_mutant = saved
        self.assertEqual(list(given), [], "runs left over")
        return verdict

    def test_reruns(self):
        refused = ("ok launch (Wine refused the child)", b"", False)
        cases = [
            ([("ok open", OPEN_ERROR, False)], "ok open"),
            ([("ok open", OPEN_ERROR, True), ("ok open", OPEN_ERROR, False)],
             "ok open (run again after the host's loader line)"),
            ([("ok open", OPEN_ERROR, True), ("ok open", OPEN_ERROR, True)],
             "FAULT: the host's loader line again"),
            ([("FAULT: exit code 0x2", OPEN_ERROR, True)],
             "FAULT: exit code 0x2 (and the host's loader line)"),
            ([refused, ("ok ran", b"", False)],
             "ok ran (run again after Wine refused the child)"),
            ([refused] * mutate.WINE_REFUSALS, "ok launch (Wine refused the child) (run again"),
            ([("FAULT: did not end (ended from outside: [])", b"", False),
              ("ok decode", b"", False)], "ok decode (run again after a start that did not end"),
            ([("FAULT: did not end (ended from outside: [])", b"", False)] * 2,
             "FAULT: did not end (ended from outside: []) (run again after a start that did"),
        ]
        for runs, expected in cases:
            with self.subTest(runs=runs):
                verdict = self.final_verdict(runs)
                self.assertTrue(verdict.startswith(expected), verdict)
        counts = mutate.summary([(0, "", "ok open (run again after the host's loader line)",
                                  0, 0, b"", b"")])
        self.assertEqual(counts, {"ok open": 1, "rerun: host's loader line": 1})

    def test_the_loader_line_only_on_a_line_of_its_own(self):
        for err, expected in ((OPEN_ERROR + LOADER_LINE, (OPEN_ERROR, True)),
                              (LOADER_LINE, (b"", True)),
                              (b"x" + LOADER_LINE, (b"x" + LOADER_LINE, False)),
                              (OPEN_ERROR, (OPEN_ERROR, False))):
            with self.subTest(err=err):
                self.assertEqual(mutate.without_host_loader_line(err), expected)


if __name__ == "__main__":
    main()
