"""The extraction directory after the run: gone, or left only where a file stays locked."""
import os
import shutil
import time

from e2e_support import LauncherTest, main, pt


class Cleanup(LauncherTest):
    def test_locked_file_released_during_the_retries(self):
        exe = self.packed(files={"data/locked.bin": b"locked"})
        code, out, err, _ = self.run_launcher(exe, "--hold=data\\locked.bin,600", "--exit=5")
        self.assertEqual((code, out, err), (5, b"", b""))
        self.assertEqual(self.temp_entries_added(), [])

    def test_file_locked_past_the_retries(self):
        exe = self.packed(files={"data/locked.bin": b"locked"})
        code, out, err, report = self.run_launcher(exe, "--hold=data\\locked.bin,6000",
                                                   "--exit=5")
        # The launcher still ends with the application's code; what stays locked stays.
        self.assertEqual((code, out, err), (5, b"", b""))
        left = self.temp_entries_added()
        self.assertEqual(len(left), 1)
        remaining = os.path.join(self.temp, left[0])
        self.assertTrue(os.path.exists(os.path.join(remaining, "data", "locked.bin")))
        time.sleep(5)
        shutil.rmtree(remaining, ignore_errors=True)


if __name__ == "__main__":
    main()
