"""The mutation run (mutate.py) at a size for every test run: no mutant may crash the
launcher, end in a way that its damage does not explain, or change anything outside its
extraction directory. docs/guarantees.md records a long run."""
import unittest

from reliability_support import main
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


if __name__ == "__main__":
    main()
