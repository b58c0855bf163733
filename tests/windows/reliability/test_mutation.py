"""The mutation run (mutate.py) at a size for every test run: no mutant may crash the
launcher, end in a way that its damage does not explain, or change anything outside its
extraction directory. docs/guarantees.md records a long run."""
import os
import shutil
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
        faults = [(index, what, verdict) for index, what, verdict, *_ in results
                  if verdict.startswith("FAULT")]
        self.assertEqual(faults, [])
        counts = mutate.summary(results)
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

    def verdict(self, code, data, left=(), ended=(), main_changed=False):
        scratch = tempfile.mkdtemp(prefix="peltra-judge-")
        self.addCleanup(shutil.rmtree, scratch)
        os.makedirs(os.path.join(scratch, "temp"))
        before = tree(scratch)
        for name in left:
            os.makedirs(os.path.join(scratch, "temp", name, "data"))
        prediction = types.SimpleNamespace(outcomes={"child" if main_changed else "ran"},
                                           files=None, main_changed=main_changed, escaping=[])
        return mutate.judge(prediction, code, b"", b"", data, scratch, before, list(ended),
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


if __name__ == "__main__":
    main()
