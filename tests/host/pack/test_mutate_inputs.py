"""The mutation run of the packer's inputs (mutate_inputs.py) at a size for every test run: no
mutant may crash the packer or its sanitizers, pass its budget of processor time or memory, end
without a clear answer, leave anything behind after a refusal, or write a package that verify
or the packer's own stub check refuses. bench/README.md records a long run."""
import os
import shutil
import tempfile
import types
import unittest

import mutate_inputs

COUNT = 300
SEED = 2034


class InputMutation(unittest.TestCase):
    def test_mutants(self):
        results = mutate_inputs.run(COUNT, SEED)
        faults = [(index, family, what, verdict) for index, family, what, verdict, *_ in results
                  if verdict.startswith("FAULT")]
        self.assertEqual(faults, [])
        counts, _ = mutate_inputs.summary(results)
        # A harness that stopped damaging, or damaged everything beyond use, would pass too.
        for family in mutate_inputs.FAMILIES:
            with self.subTest(family):
                taken = counts.get((family, "taken"), 0) + counts.get((family, "warned"), 0)
                self.assertGreater(taken, 0, counts)
                # A program's resources that cannot be read leave the launcher's, with a warning.
                refusal = "warned" if family == "program" else "refused"
                self.assertGreater(counts.get((family, refusal), 0), 0, counts)


class Judge(unittest.TestCase):
    """The judge's verdicts on ends that no sound packer shows."""

    def verdict(self, code=0, err=b"", cpu=0.1, memory=20, left=(), output=b"out", checks=0):
        scratch = tempfile.mkdtemp(prefix="peltra-judge-")
        self.addCleanup(shutil.rmtree, scratch)
        before = mutate_inputs.listing(scratch)
        for name in left:
            with open(os.path.join(scratch, name), "wb"):
                pass
        out = os.path.join(scratch, "out.exe")
        if output is not None:
            with open(out, "wb") as f:
                f.write(output)
        run = types.SimpleNamespace(code=code, err=err, cpu=cpu, memory_mib=memory)
        check = types.SimpleNamespace(code=checks, err=b"peltra-pack: it is not sound")
        return mutate_inputs.judge(run, scratch, before, out, 100, [("verify", check)])

    def test_verdicts(self):
        refusal = b"peltra-pack: 'in.ico' is not a usable icon file: it is empty\n"
        cases = [
            ({}, "ok taken"),
            ({"err": b"peltra-pack: warning: the resources cannot be read\n"}, "ok warned"),
            ({"code": 1, "err": refusal, "output": None}, "ok refused"),
            ({"code": 1, "err": refusal, "output": None, "left": (".out.exe.tmp",)},
             "FAULT: a refusal left"),
            ({"code": 1, "err": b"", "output": None}, "FAULT: exit code 1 without a message"),
            ({"code": 1, "err": b"peltra-pack: out of memory\n", "output": None},
             "FAULT: out of memory"),
            ({"code": -11, "output": None}, "FAULT: ended by signal 11"),
            ({"code": 1, "err": b"==1==ERROR: AddressSanitizer: heap-buffer-overflow"},
             "FAULT: a sanitizer's report"),
            ({"code": 2, "err": b"peltra-pack: no such option\n"}, "FAULT: exit code 2"),
            ({"err": b"terminate called after throwing\n"}, "FAULT: output that is no message"),
            ({"cpu": 6.0}, "FAULT: 6.0 s of processor time"),
            ({"memory": 900}, "FAULT: 900 MiB at its peak"),
            ({"output": None}, "FAULT: exit code 0 and no output"),
            ({"output": b"x" * 101}, "FAULT: an output of 101 bytes"),
            ({"checks": 1}, "FAULT: verify of the output"),
        ]
        for arguments, expected in cases:
            with self.subTest(expected):
                verdict = self.verdict(**arguments)
                self.assertTrue(verdict.startswith(expected), verdict)


if __name__ == "__main__":
    unittest.main()
