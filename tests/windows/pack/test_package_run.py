"""Packages of their own with the real launcher under Wine: a console-subsystem, renamed,
re-versioned launcher with its own icon still starts and runs its application; the directory
spec decides where the application is unpacked, and the application is told; the main library
check passes the real DLLs of this build and refuses the broken ones."""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

SOURCE = os.environ.get("PELTRA_SOURCE", "")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "host", "pack"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "windows", "e2e"))
import peltra_testing as pt  # noqa: E402
import resource_fixtures as rf  # noqa: E402
from e2e_support import HOLD_FILE, REPORTER, REPORTER_WINDOW, LauncherTest  # noqa: E402
from pack_support import resources  # noqa: E402

HERE = os.path.join(pt.WIN_BUILD, "tests", "windows", "pack")
RETURN_SEVEN = os.path.join(HERE, "return_seven.dll")
READ_IDENTITY = os.path.join(HERE, "read_identity.exe")
# read_identity.exe's own exit codes: a start that ended otherwise and said nothing never ran.
IDENTITY_READER_CODES = {0, 100, 101, 102}
IDENTITY_PROGRAM = os.path.join(HERE, "identity_program.exe")
HELLO = os.path.join(pt.WIN_BUILD, "examples", "hello", "app", "main.dll")
NO_ENTRY = os.path.join(pt.WIN_BUILD, "tests", "windows", "e2e", "no_entry_main.dll")
COMPILER = "x86_64-w64-mingw32-g++-posix"


def pack(app, out, *options):
    """Packs with this build's packer and the real stub, checking the main library."""
    return subprocess.run([pt.PACK, "pack", app, "-o", out, "--quiet", "--level", "3", *options],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def toolchain_dll(name):
    out = subprocess.run([COMPILER, "-print-file-name=" + name], stdout=subprocess.PIPE,
                         text=True, check=True).stdout.strip()
    if not os.path.isabs(out):  # the compiler gives the bare name for what it cannot find
        out = os.path.join("/usr/x86_64-w64-mingw32/lib", name)
    return out


class Case(LauncherTest):
    def app_of(self, files):
        """An application directory of {name: source path or bytes}."""
        app = os.path.join(self.scratch, "app-%d" % len(os.listdir(self.scratch)))
        os.makedirs(app)
        for name, source in files.items():
            target = os.path.join(app, *name.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if isinstance(source, bytes):
                with open(target, "wb") as f:
                    f.write(source)
            else:
                shutil.copy(source, target)
        return app

    def packed_ok(self, app, *options, name="app.exe"):
        out = os.path.join(self.scratch, name)
        result = pack(app, out, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def start(self, exe, *args):
        return pt.run_process(pt.command_line(pt.to_windows_path(exe), *args),
                              env={"RUN_PROCESS_SET_TMP": self.temp_windows,
                                   "RUN_PROCESS_SET_TEMP": self.temp_windows})


class Identity(Case):
    def test_a_launcher_of_its_own_still_runs_its_application(self):
        icon_file = rf.ico([(16, rf.png(16)), (32, rf.bitmap(32)), (48, rf.bitmap(48, bits=8)),
                            (256, rf.png(256, 9))])
        icon = os.path.join(self.scratch, "app.ico")
        with open(icon, "wb") as f:
            f.write(icon_file)
        exe = self.packed_ok(self.app_of({"main.dll": RETURN_SEVEN}), "--console", "--icon", icon,
                             "--product", "Widget Pro", "--company", "Acme", "--version", "4.17.3",
                             "--description", "Widget tool", "--copyright", "\u00a9 Acme")
        image = pefile.PE(exe)
        self.assertEqual(image.OPTIONAL_HEADER.Subsystem, 3)
        self.assertTrue(image.verify_checksum())
        strings = {k.decode(): v.decode() for k, v in
                   image.FileInfo[0][0].StringTable[0].entries.items()}
        self.assertEqual(strings, {
            "CompanyName": "Acme", "ProductName": "Widget Pro", "ProductVersion": "4.17.3.0",
            "FileVersion": "4.17.3.0", "OriginalFilename": "Widget Pro.exe",
            "InternalName": "Widget Pro", "FileDescription": "Widget tool",
            "LegalCopyright": "\u00a9 Acme"})
        found = resources(exe)
        self.assertEqual([found[(3, i + 1, 0)] for i in range(4)],
                         [data for _, data in rf.icon_entries(icon_file)])
        self.assertNotIn((3, 5, 0), found)
        self.assertEqual(rf.settings_text(found[(10, 28, 0)]),
                         [("company", "Acme"), ("product", "Widget Pro"), ("version", "4.17.3")])
        # The stub's code and its other sections are untouched.
        stub = pefile.PE(pt.STUB)
        for before, after in zip(stub.sections, image.sections):
            if before.Name != b".rsrc\0\0\0":
                self.assertEqual(before.get_data(), after.get_data(), before.Name)
        self.assertEqual(self.start(exe)[0], 7)
        # Windows' own functions read the same: the version block through VerQueryValueW, and
        # for each size the image the group picks, which makes an icon.
        self.assertEqual(self.read_identity(exe), [
            "CompanyName=Acme", "ProductName=Widget Pro", "ProductVersion=4.17.3.0",
            "FileVersion=4.17.3.0", "OriginalFilename=Widget Pro.exe", "InternalName=Widget Pro",
            "FileDescription=Widget tool", "LegalCopyright=\u00a9 Acme", "fixed=4.17.3.0",
            "icon 16: id 1, made", "icon 32: id 2, made", "icon 48: id 3, made",
            "icon 256: id 4, made"])

    def read_identity(self, exe):
        out = os.path.join(self.scratch, "identity.txt")
        command = (READ_IDENTITY, pt.to_windows_path(exe), pt.to_windows_path(out))
        try:
            done = pt.wine_tool(*command, own_codes=IDENTITY_READER_CODES)
        except subprocess.TimeoutExpired:
            # The tool loads USER32 (for the icons) in a prefix that many tests share at once;
            # it hung once for the whole 120 s under a load average of 18 and has not since. A
            # second try tells such a hang from an image that the functions cannot read.
            done = pt.wine_tool(*command, own_codes=IDENTITY_READER_CODES)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_the_stubs_own_values_rebuild_the_block_the_resource_compiler_made(self):
        exe = self.packed_ok(self.app_of({"main.dll": RETURN_SEVEN}), "--company",
                             "Corvane Sp. z .o.o.", "--product", "Halvora", "--version", "1.2.0.0",
                             "--description", "Halvora.exe")
        self.assertEqual(resources(exe)[(16, 1, 0)], resources(pt.STUB)[(16, 1, 0)])


class ProgramIdentity(Case):
    """The program form: the packed .exe shows the program's icons, version block, subsystem
    and execution level, as Windows' own functions read them."""

    def program_icons(self, program):
        """The images of the program's first icon group, in its order."""
        found = resources(program)
        groups = sorted((k for k in found if k[0] == 14), key=lambda k: (isinstance(k[1], int), k[1]))
        directory = found[groups[0]]
        count = struct.unpack_from("<H", directory, 4)[0]
        ids = [struct.unpack_from("<H", directory, 6 + 14 * i + 12)[0] for i in range(count)]
        return [next(v for k, v in found.items() if k[:2] == (3, i)) for i in ids]

    def test_the_packed_exe_shows_the_program(self):
        app = self.app_of({"bin/tessera.exe": IDENTITY_PROGRAM, "data/notes.txt": b"notes"})
        exe = self.packed_ok(app, "--program", "bin/tessera.exe")
        self.assertEqual(self.read_identity(exe), [
            "CompanyName=Tessera Works", "ProductName=Tessera", "ProductVersion=3.1.4",
            "FileVersion=3.1.4.1", "OriginalFilename=tessera.exe", "InternalName=tessera",
            "FileDescription=Tessera text tool", "LegalCopyright=(c) Tessera Works",
            "fixed=3.1.4.1", "icon 16: id 1, made", "icon 32: id 2, made", "icon 48: id 3, made",
            "icon 256: id 4, made"])
        found = resources(exe)
        self.assertEqual([found[(3, i, 0)] for i in (1, 2, 3, 4)],
                         self.program_icons(IDENTITY_PROGRAM))
        self.assertNotIn((3, 5, 0), found)
        image = pefile.PE(exe)
        self.assertEqual(image.OPTIONAL_HEADER.Subsystem, 3)
        self.assertTrue(image.verify_checksum())
        image.close()
        # The level the program asks for; its DPI awareness is its own process's business.
        manifest = ET.fromstring(found[(24, 1, 0)])
        level = manifest.find("{urn:schemas-microsoft-com:asm.v3}trustInfo/"
                              "{urn:schemas-microsoft-com:asm.v3}security/"
                              "{urn:schemas-microsoft-com:asm.v3}requestedPrivileges/"
                              "{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
        self.assertEqual(level.get("level"), "requireAdministrator")
        self.assertNotIn(b"dpiAware", found[(24, 1, 0)])
        self.assertEqual(rf.settings_text(found[(10, 28, 0)]), [
            ("company", "Tessera Works"), ("product", "Tessera"), ("version", "3.1.4"),
            ("program", "bin\\tessera.exe")])
        # Under Wine every process is elevated whatever its manifest asks (measured), so the
        # start shows only that the program runs; the elevation prompt needs Windows.
        self.assertEqual(self.start(exe)[0], 17)

    def test_a_program_without_an_identity_is_named_after_its_output(self):
        exe = self.packed_ok(self.app_of({"tool.exe": REPORTER_WINDOW}), "--program", "tool.exe",
                             name="Tool Packed.exe")
        stub = self.read_identity(pt.STUB)
        self.assertEqual(self.read_identity(exe), [
            "ProductName=Tool Packed", "ProductVersion=0.0.0.0", "FileVersion=0.0.0.0",
            "OriginalFilename=Tool Packed.exe", "InternalName=Tool Packed",
            "FileDescription=Tool Packed", "fixed=0.0.0.0"] + [
            line for line in stub if line.startswith("icon ")])
        self.assertEqual(pefile.PE(exe).OPTIONAL_HEADER.Subsystem, 2)

    def read_identity(self, exe):
        return Identity.read_identity(self, exe)


class Directory(Case):
    def test_the_application_runs_where_the_spec_says_and_is_told(self):
        company = "Peltra Test %d" % os.getpid()
        cases = [
            ("{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\run_{PID}_{TIME}",
             ["--product", "Unpacked", "--company", company],
             r"C:\\users\\[^\\]+\\AppData\\Local\\" + re.escape(company) +
             r"\\Unpacked\\run_(\d+)_(\d+)"),
            ("{TEMP}\\{PRODUCT}-{VERSION}\\{TIME}_{PID}", ["--product", "P", "--version", "4.17.3"],
             re.escape(self.temp_windows) + r"\\P-4\.17\.3\\(\d+)_(\d+)"),
        ]
        for spec, options, pattern in cases:
            with self.subTest(spec):
                app = self.app_of({"main.dll": REPORTER, "hold_file.exe": HOLD_FILE,
                                   "data/x.txt": b"x"})
                exe = self.packed_ok(app, "--directory", spec, *options)
                code, out, err, report = self.run_launcher(exe, "--exit=5")
                self.assertEqual(code, 5, err)
                directory = report["env"]["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"]
                match = re.fullmatch(pattern, directory, re.IGNORECASE)
                self.assertTrue(match, directory)
                numbers = [report["env"]["PELTRA_ONEFILE_PARENT"],
                           report["env"]["PELTRA_ONEFILE_START"]]
                self.assertEqual(sorted(match.groups()), sorted(numbers))
                self.assertEqual(report["library"].lower(), (directory + "\\main.dll").lower())
                self.assertIn("data\\x.txt", report["files"])
                # Gone afterwards; the folders made above it stay.
                linux = self.linux_path(directory)
                self.addCleanup(shutil.rmtree, os.path.dirname(os.path.dirname(linux)), True)
                self.assertFalse(os.path.exists(linux), linux)
                self.assertTrue(os.path.isdir(os.path.dirname(linux)))

    def linux_path(self, windows):
        """The Linux path of a Windows path on drive C: or Z: of the test's prefix."""
        drive, rest = windows[:2].upper(), windows[3:].split("\\")
        if drive == "Z:":
            return "/" + "/".join(rest)
        root = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        path = root
        for part in rest:  # Wine's folders on C: differ in case from what it reports
            names = {n.lower(): n for n in os.listdir(path)} if os.path.isdir(path) else {}
            path = os.path.join(path, names.get(part.lower(), part))
        return path


class MainLibraryCheck(Case):
    def test_the_real_main_libraries_of_this_build_pass(self):
        for main, extra in [(HELLO, {}), (REPORTER, {"hold_file.exe": HOLD_FILE}),
                            (RETURN_SEVEN, {}),
                            (os.path.join(HERE, "uses_helper.dll"),
                             {"PACK_HELPER.DLL": os.path.join(HERE, "pack_helper.dll")})]:
            with self.subTest(os.path.basename(main)):
                exe = self.packed_ok(self.app_of(dict(extra, **{"main.dll": main})))
                verified = subprocess.run([pt.PACK, "verify", exe], stdout=subprocess.PIPE)
                self.assertEqual(verified.returncode, 0)
        # The one that needs its helper runs with it beside it.
        self.assertEqual(self.start(exe)[0], 11)

    def test_the_broken_ones_are_refused_by_name(self):
        runtime = os.path.join(HERE, "needs_runtime.dll")
        cases = [
            ({"main.dll": NO_ENTRY}, ["exports no function 'run_code'"]),
            ({"main.dll": os.path.join(HERE, "uses_helper.dll")},
             ["'main.dll' imports 'pack_helper.dll', which is neither in the package"]),
            ({"main.dll": os.path.join(HERE, "uses_helper.dll"),
              "lib/pack_helper.dll": os.path.join(HERE, "pack_helper.dll")},
             ["holds as 'lib/pack_helper.dll'"]),
            ({"main.dll": runtime}, ["'libstdc++-6.dll', the C++ runtime", "-static"]),
            # Carrying the C++ runtime is not enough: it needs two DLLs of its own.
            ({"main.dll": runtime, "libstdc++-6.dll": toolchain_dll("libstdc++-6.dll")},
             ["'libstdc++-6.dll' imports 'libgcc_s_seh-1.dll'",
              "'libstdc++-6.dll' imports 'libwinpthread-1.dll'"]),
            ({"main.dll": pt.STUB}, ["is a program, not a DLL"]),
        ]
        for files, fragments in cases:
            with self.subTest(fragments[0]):
                out = os.path.join(self.scratch, "refused.exe")
                result = pack(self.app_of(files), out)
                self.assertEqual(result.returncode, 1, result.stderr)
                for fragment in fragments:
                    self.assertIn(fragment, result.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_a_main_library_with_its_runtime_beside_it_packs_and_runs(self):
        files = {"main.dll": os.path.join(HERE, "needs_runtime.dll")}
        for name in ("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"):
            files[name] = toolchain_dll(name)
        exe = self.packed_ok(self.app_of(files))
        self.assertEqual(self.start(exe, "four")[0], 24)


if __name__ == "__main__":
    unittest.main(verbosity=2)
