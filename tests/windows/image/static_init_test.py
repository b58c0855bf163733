"""Nothing in the launcher's code needs a global constructor: its entry point runs none, so a
global with dynamic initialisation would silently stay uninitialised."""
import subprocess
import sys
import unittest

OBJDUMP = "x86_64-w64-mingw32-objdump"
# Where GCC puts the calls that initialise globals at start-up on this target.
INITIALISER_SECTIONS = (".ctors", ".init_array", ".CRT$XC")


class StaticInitialisation(unittest.TestCase):
    def test_no_object_of_the_launcher_has_initialisers(self):
        for archive in sys.argv[1:]:
            with self.subTest(archive=archive):
                headers = subprocess.run([OBJDUMP, "-h", archive], check=True,
                                         stdout=subprocess.PIPE, text=True).stdout
                found = [line.split()[1] for line in headers.splitlines()
                         if len(line.split()) > 1 and line.split()[1].startswith(INITIALISER_SECTIONS)]
                self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
