"""The program form (peltra-pack pack --program): the parent unpacks as always, then starts the
packed program itself, with its fixed arguments before the user's, waits for it and passes its
exit code on; a program that the system cannot start ends with the launcher's message."""
import json
import os
import shutil
import struct

import pefile

from e2e_support import (PROGRAM_AT, REPORTER_PROGRAM, REPORTER_WINDOW, LauncherTest, main,
                         pt)
from test_run import ARGUMENTS, tree_digest

PACK_BUILD = os.path.join(pt.WIN_BUILD, "tests", "windows", "pack")
HELPER_PROGRAM = os.path.join(PACK_BUILD, "helper_program.exe")
LAUNCH = pt.LAUNCH

# Given to the packer, and what the program receives for each (<dir>: the extraction
# directory).
FIXED = [
    ("{EXTRACTION_DIR}\\data\\app.py", "<dir>\\data\\app.py"),
    ("--root={extraction_dir}", "--root=<dir>"),
    ("", ""),
    ("two words", "two words"),
    ('say "hi"', 'say "hi"'),
    ("trailing\\", "trailing\\"),
    ("{EXTRACTION_DIR}\\", "<dir>\\"),
    # A brace of the text is written twice, also beside the variable.
    ("{{not a variable}}", "{not a variable}"),
    ("t={{1,2}}", "t={1,2}"),
    ("{{{extraction_dir}}}", "{<dir>}"),
    ("{{extraction_dir}}", "{extraction_dir}"),
]


def with_machine(image, machine):
    data = bytearray(image)
    struct.pack_into("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4, machine)
    return bytes(data)


class ProgramForm(LauncherTest):
    def run_directory(self, report):
        env = report["env"]
        return "%s\\onefile_%s_%s" % (self.temp_windows, env["PELTRA_ONEFILE_PARENT"],
                                      env["PELTRA_ONEFILE_START"])

    def test_arguments_and_variables_reach_the_program_exactly(self):
        files = {"data/app.py": b"print()", "Ünïcode dir/naïve.txt": "héllo".encode()}
        for program, subsystem in ((REPORTER_PROGRAM, 3), (REPORTER_WINDOW, 2)):
            with self.subTest(program=os.path.basename(program)):
                app = self.make_program_app(files, program=program)
                options = [o for given, _ in FIXED for o in ("--argument", given)]
                exe = self.packed_program(app, *options)
                with open(exe, "rb") as f:
                    self.assertEqual(pefile.PE(data=f.read()).OPTIONAL_HEADER.Subsystem, subsystem)
                work = os.path.join(self.scratch, "work dir")
                os.makedirs(work, exist_ok=True)
                code, out, err, report = self.run_launcher(exe, *ARGUMENTS, cwd=work)
                self.assertEqual((code, out, err), (0, b"", b""))
                directory = self.run_directory(report)
                program_path = directory + "\\" + PROGRAM_AT.replace("/", "\\")
                fixed = [received.replace("<dir>", directory) for _, received in FIXED]
                self.assertEqual(report["argv"], [program_path] + fixed + ARGUMENTS)
                self.assertEqual(report["library"], program_path)
                env = report["env"]
                self.assertEqual(env["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"], directory)
                self.assertEqual(env["PELTRA_ORIGINAL_ARGV0"], pt.to_windows_path(exe))
                self.assertEqual(report["directory_long"].lower(),
                                 pt.to_windows_path(self.scratch).lower())
                # One process fewer: the launcher that the user started is the program's parent.
                self.assertNotEqual(int(env["PELTRA_ONEFILE_PARENT"]), report["pid"])
                self.assertEqual(report["cwd"].rstrip("\\").lower(), pt.to_windows_path(work).lower())
                self.assertEqual(report["files"], tree_digest(app))
                self.assertEqual(self.temp_entries_added(), [])

    def test_exit_codes_pass_through(self):
        exe = self.packed_program()
        for wanted in (0, 3, 259, 0x80000001, 0xC0000005, 0xFFFFFFFF):
            with self.subTest(code=hex(wanted)):
                code, out, err, _ = self.run_launcher(exe, "--exit=%d" % wanted)
                self.assertEqual((code, out, err), (wanted, b"", b""))
                self.assertEqual(self.temp_entries_added(), [])
        code, out, err, report = self.run_launcher(exe, "--crash")
        self.assertEqual(code, 0xC0000005)
        self.assertIsNotNone(report)
        self.assertNotIn(b"Error, ", out + err)
        self.assertEqual(self.temp_entries_added(), [])

    def test_a_program_that_cannot_start(self):
        with open(REPORTER_PROGRAM, "rb") as f:
            image = f.read()
        # What the program is, and the system error the launcher reports. Under Wine an image
        # of another machine is refused as a bad format (Windows says 216).
        cases = [
            ("not an image", os.urandom(4096), 193),
            ("an image cut short", image[:3000], 193),
            ("an image for ARM64", with_machine(image, 0xAA64), 193),
            ("a DLL it imports is missing", None, 126),
        ]
        for what, data, error in cases:
            with self.subTest(what):
                app = self.make_program_app(program=HELPER_PROGRAM)
                if data is not None:
                    with open(os.path.join(app, *PROGRAM_AT.split("/")), "wb") as f:
                        f.write(data)
                exe = self.packed_program(app)
                code, out, err, report = self.run_launcher(exe)
                self.assertEqual((code, report), (2, None))
                # Wine's loader may say why on its own line first.
                match = LAUNCH.search(err[err.find(b"Error, "):])
                self.assertIsNotNone(match, (out, err))
                self.assertEqual(int(match.group(1)), error)
                self.assertEqual(self.temp_entries_added(), [])

    def test_the_program_found_beside_its_dlls(self):
        # The system looks for a program's DLLs in its own folder: there, it starts.
        app = self.make_program_app(program=HELPER_PROGRAM)
        shutil.copy(os.path.join(PACK_BUILD, "pack_helper.dll"), os.path.join(app, "bin"))
        code, out, err, _ = self.run_launcher(self.packed_program(app))
        self.assertEqual((code, out, err), (11, b"", b""))
        self.assertEqual(self.temp_entries_added(), [])

    def test_the_program_starts_the_package_again(self):
        # A process that the program starts inherits the start's variables: the packed .exe
        # it starts takes the child role and runs the program from the same directory, without
        # a second extraction.
        exe = self.packed_program()
        code, out, err, outer = self.run_launcher(exe, "--run-packed=app.exe")
        self.assertEqual((code, out, err), (7, b"", b""))
        with open(os.path.join(self.scratch, "report.json.nested"), encoding="utf-8") as f:
            inner = json.load(f)
        self.assertEqual(inner["env"]["PELTRA_ONEFILE_PARENT"], outer["env"]["PELTRA_ONEFILE_PARENT"])
        self.assertEqual(inner["library"], outer["library"])
        self.assertEqual(inner["argv"][1:], ["--exit=7"])
        self.assertNotEqual(inner["pid"], outer["pid"])
        self.assertEqual(self.temp_entries_added(), [])


if __name__ == "__main__":
    main()
