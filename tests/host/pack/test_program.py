"""The program form (pack --program): the program first in the payload, its settings as the
launcher reads them, the program's identity (icons, version block, subsystem, and the company,
product and version for the run-time values) taken over unless the options say otherwise, the
program check at pack time and in verify, and every refusal with nothing written."""
import json
import os
import struct

import pefile

import pe_builder
import resource_fixtures as rf
from pack_support import PackageCase, resources, run

dll = pe_builder.build_dll
program = pe_builder.build_program

PROGRAM_STRINGS = [("CompanyName", "Tessera Works"), ("ProductName", "Tessera"),
                   ("ProductVersion", "3.1.4"), ("FileVersion", "3.1.4.1"),
                   ("OriginalFilename", "tessera.exe"), ("InternalName", "tessera"),
                   ("FileDescription", "Tessera text tool")]
PROGRAM_BLOCK = rf.version_block(PROGRAM_STRINGS, version=(3, 1, 4, 1), table="040904b0")
MAIN_ICONS = [rf.png(20, 5), rf.bitmap(40), rf.png(64, 6)]
OTHER_ICON = rf.png(24, 7)


def group(images, ids):
    """An icon group naming RT_ICON `ids`, with each image's size and 32 bits per pixel."""
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(
        struct.pack("<BBBBHHIH", 0, 0, 0, 0, 1, 32, len(data), i)
        for data, i in zip(images, ids))


# A program as a resource compiler leaves it: a named group first (which Explorer shows), a
# numbered one after it, an English version block and a manifest.
PROGRAM_RESOURCES = {
    3: {11: {1033: MAIN_ICONS[0]}, 12: {1033: MAIN_ICONS[1]}, 13: {1033: MAIN_ICONS[2]},
        14: {1033: OTHER_ICON}},
    14: {"MAINICON": {1033: group(MAIN_ICONS, (11, 12, 13))}, 2: {1033: group([OTHER_ICON], (14,))}},
    16: {1: {1033: PROGRAM_BLOCK}},
    24: {1: {1033: rf.MANIFEST}},
}

# (given with --argument, written into the setting, the argument the program gets with
# {EXTRACTION_DIR} for the directory)
ARGUMENTS = [
    ("{EXTRACTION_DIR}\\app.py", '"{EXTRACTION_DIR}\\app.py"', "{EXTRACTION_DIR}\\app.py"),
    ("--root={extraction_dir}", '"--root={EXTRACTION_DIR}"', "--root={EXTRACTION_DIR}"),
    ("", '""', ""),
    ("two words", '"two words"', "two words"),
    ('say "hi"', '"say \\"hi\\""', 'say "hi"'),
    ("trailing\\", "trailing\\", "trailing\\"),
    ('end\\"', '"end\\\\\\""', 'end\\"'),
    ("{EXTRACTION_DIR}\\", '"{EXTRACTION_DIR}\\\\"', "{EXTRACTION_DIR}\\"),
    # A brace of the text is written twice, also beside the variable.
    ("{{not a variable}}", '"{not a variable}"', "{not a variable}"),
    ("t={{1,2}}", "t={1,2}", "t={1,2}"),
    ("{{{extraction_dir}}}", '"{{EXTRACTION_DIR}}"', "{{EXTRACTION_DIR}}"),
    ("{{extraction_dir}}", "{extraction_dir}", "{extraction_dir}"),
]


def version_strings(path):
    image = pefile.PE(path)
    tables = {}
    for info in image.FileInfo or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                tables[table.LangID.decode()] = {k.decode(): v.decode()
                                                 for k, v in table.entries.items()}
    subsystem = image.OPTIONAL_HEADER.Subsystem
    image.close()
    return tables, subsystem


class ProgramForm(PackageCase):
    files = {"bin/tool.exe": program(imports=("KERNEL32.dll", "helper.dll")),
             "bin/helper.dll": dll(exports=(), imports=("kernel32.dll",)), "data.txt": b"data"}

    def settings(self, packed):
        return dict(rf.settings_text(resources(packed)[(10, 28, 0)]))

    def test_the_program_goes_first_with_its_settings(self):
        options = [o for given, _, _ in ARGUMENTS for o in ("--argument", given)]
        packed = self.pack_with("--program", "BIN/Tool.EXE", *options)
        settings = self.settings(packed)
        # The entry as the tree spells it, whatever case the option had.
        self.assertEqual(settings["program"], "bin\\tool.exe")
        self.assertEqual(settings["arguments"], " ".join(written for _, written, _ in ARGUMENTS))
        # list shows what the package is first, then its entries, the program first.
        header = [
            "product: out", "company: Peltra onefile (the package names no company)",
            "version: 0", "subsystem: console", "execution level: none (the manifest requests none)",
            "program: bin\\tool.exe (started as a process of its own, the user's arguments after "
            "its fixed ones)", "arguments: " + settings["arguments"], "cache mode: off",
            "directory: {TEMP}\\onefile_{PID}_{TIME} (the launcher's default)",
            "progress: console line (the launcher's default)", ""]
        listed = run("list", packed).stdout.decode()
        lines = listed.splitlines()
        self.assertEqual(lines[:len(header)], header)
        self.assertTrue(lines[len(header)].endswith("  bin\\tool.exe"), listed)
        self.assertEqual(lines[-1].split()[1:4], ["total", "of", "3"])
        # --json for scripts: the same, each fixed argument apart.
        shown = json.loads(run("list", "--json", packed).stdout)
        self.assertEqual({k: shown["package"][k] for k in ("product", "company", "version",
                                                           "subsystem", "program", "arguments")},
                         {"product": "out", "company": "Peltra onefile", "version": "0",
                          "subsystem": "console", "program": "bin\\tool.exe",
                          "arguments": [each for _, _, each in ARGUMENTS]})
        self.assertEqual(shown["entries"][0], {"name": "bin\\tool.exe",
                                               "size": len(self.files["bin/tool.exe"])})
        self.assertEqual(shown["total"]["entries"], 3)
        verified = run("verify", packed)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(verified.stdout.decode().splitlines()[:len(header)], header)
        self.assertIn(b"program checked", verified.stdout)
        # Without fixed arguments, no line for them.
        self.assertNotIn("arguments", self.settings(self.pack_with("--program", "bin/tool.exe")))

    def test_the_packed_exe_takes_on_the_programs_identity(self):
        self.write(os.path.join(self.application, "bin", "tool.exe"),
                   program(imports=("KERNEL32.dll",), resources=PROGRAM_RESOURCES, subsystem=3))
        packed = self.pack_with("--program", "bin/tool.exe")
        found = resources(packed)
        # The images of the first group, in its order, as RT_ICON 1, 2, 3; nothing of the
        # stub's icons or of the program's other group.
        self.assertEqual([found.get((3, i, 0)) for i in (1, 2, 3, 4)], MAIN_ICONS + [None])
        self.assertEqual(found[(14, 1, 0)], group(MAIN_ICONS, (1, 2, 3)))
        self.assertEqual([k for k in found if k[0] in (3, 14, 16)],
                         [(3, 1, 0), (3, 2, 0), (3, 3, 0), (14, 1, 0), (16, 1, 0)])
        # The version block byte for byte, and the manifest stays the launcher's.
        self.assertEqual(found[(16, 1, 0)], PROGRAM_BLOCK)
        self.assertEqual(found[(24, 1, 0)], rf.MANIFEST)
        self.assertEqual(version_strings(packed), ({"040904b0": dict(PROGRAM_STRINGS)}, 3))
        settings = self.settings(packed)
        self.assertEqual((settings["company"], settings["product"], settings["version"]),
                         ("Tessera Works", "Tessera", "3.1.4"))

    def test_an_icon_the_group_names_many_times_is_taken_once(self):
        # A group that names one icon 3000 times and another twice, by two ids of one image.
        image = MAIN_ICONS[0]
        entries = [11] * 3000 + [12, 12]
        resources_of = {3: {11: {1033: image}, 12: {1033: OTHER_ICON}},
                        14: {1: {1033: group([image] * 3000 + [OTHER_ICON] * 2, entries)}}}
        self.write(os.path.join(self.application, "bin", "tool.exe"),
                   program(imports=("KERNEL32.dll",), resources=resources_of, subsystem=3))
        packed = self.pack_with("--program", "bin/tool.exe")
        found = resources(packed)
        self.assertEqual({k: v for k, v in found.items() if k[0] == 3},
                         {(3, 1, 0): image, (3, 2, 0): OTHER_ICON})
        self.assertEqual(found[(14, 1, 0)],
                         group([image] * 3000 + [OTHER_ICON] * 2, [1] * 3000 + [2, 2]))

    def test_the_options_come_first(self):
        self.write(os.path.join(self.application, "bin", "tool.exe"),
                   program(imports=("KERNEL32.dll",), resources=PROGRAM_RESOURCES, subsystem=3))
        icon_file = rf.ico([(16, rf.png(16, 3))])
        icon = self.write(self.path("own.ico"), icon_file)
        cases = [
            (["--icon", icon, "--window"],
             lambda found, strings, subsystem, settings: (
                 self.assertEqual(found[(3, 1, 0)], rf.icon_entries(icon_file)[0][1]),
                 self.assertNotIn((3, 2, 0), found),
                 self.assertEqual(found[(16, 1, 0)], PROGRAM_BLOCK),
                 self.assertEqual(subsystem, 2))),
            # A new product: the texts that follow it follow it; the rest stay the program's.
            (["--product", "Mosaic"],
             lambda found, strings, subsystem, settings: (
                 self.assertEqual(strings["000004b0"], {
                     "CompanyName": "Tessera Works", "ProductName": "Mosaic",
                     "ProductVersion": "3.1.4", "FileVersion": "3.1.4.1",
                     "OriginalFilename": "Mosaic.exe", "InternalName": "Mosaic",
                     "FileDescription": "Mosaic"}),
                 self.assertEqual((settings["company"], settings["product"]),
                                  ("Tessera Works", "Mosaic")))),
            # A new version: the program's own names and description stay.
            (["--version", "5.2"],
             lambda found, strings, subsystem, settings: (
                 self.assertEqual(strings["000004b0"], {
                     "CompanyName": "Tessera Works", "ProductName": "Tessera",
                     "ProductVersion": "5.2.0.0", "FileVersion": "5.2.0.0",
                     "OriginalFilename": "tessera.exe", "InternalName": "tessera",
                     "FileDescription": "Tessera text tool"}),
                 self.assertEqual(settings["version"], "5.2"),
                 self.assertEqual(found[(3, 1, 0)], MAIN_ICONS[0]))),
        ]
        for options, check in cases:
            with self.subTest(options[0]):
                packed = self.pack_with("--program", "bin/tool.exe", *options)
                strings, subsystem = version_strings(packed)
                check(resources(packed), strings, subsystem, self.settings(packed))

    def test_the_programs_execution_level_becomes_the_packages(self):
        from test_manifest import launcher_manifest, settings_of, without_settings
        self.write(self.stub, rf.stub_image(manifest=launcher_manifest()))

        def manifest(level, encoding="utf-8"):
            declaration = ' encoding="%s"' % encoding.upper()
            text = ('<?xml version="1.0"%s standalone="yes"?>\n'
                    '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\n'
                    '<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security>'
                    '<requestedPrivileges><requestedExecutionLevel level="%s" uiAccess="true"/>'
                    '</requestedPrivileges></security></trustInfo>\n'
                    '<application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>'
                    '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">'
                    'true/pm</dpiAware></windowsSettings></application>\n</assembly>\n'
                    % (declaration, level))
            return text.encode("utf-8") if encoding == "utf-8" else b"\xff\xfe" + text.encode(
                "utf-16-le")

        cases = [
            (manifest("requireAdministrator"), [], "requireAdministrator"),
            (manifest("highestAvailable", "utf-16"), [], "highestAvailable"),
            (manifest("requireAdministrator"), ["--execution-level", "asInvoker"], "asInvoker"),
            (rf.MANIFEST, [], "asInvoker"),
        ]
        for program_manifest, options, level in cases:
            with self.subTest(level=level, options=options):
                self.write(os.path.join(self.application, "bin", "tool.exe"),
                           program(imports=("KERNEL32.dll",), resources={24: {1: {1033: program_manifest}}}))
                packed = self.pack_with("--program", "bin/tool.exe", *options)
                made = resources(packed)[(24, 1, 0)]
                # The level alone: the program's DPI awareness and uiAccess stay its own.
                self.assertEqual(settings_of(made), dict(settings_of(launcher_manifest()), level=level))
                self.assertEqual(without_settings(made), without_settings(launcher_manifest()))
                self.assertNotIn(b'uiAccess="true"', made)

    def test_a_program_without_resources_keeps_the_launchers(self):
        for subsystem in (2, 3):
            with self.subTest(subsystem=subsystem):
                self.write(os.path.join(self.application, "bin", "tool.exe"),
                           program(imports=("KERNEL32.dll",), subsystem=subsystem))
                packed = self.pack_with("--program", "bin/tool.exe")
                before = resources(self.stub)
                after = resources(packed)
                for key in before:
                    if key[0] not in (10, 16):
                        self.assertEqual(after[key], before[key], key)
                # Nothing names the package: it is named after its output file.
                self.assertEqual(version_strings(packed), ({"000004b0": {
                    "ProductName": "out", "ProductVersion": "0.0.0.0", "FileVersion": "0.0.0.0",
                    "OriginalFilename": "out.exe", "InternalName": "out",
                    "FileDescription": "out"}}, subsystem))
                self.assertEqual(self.settings(packed), {
                    "program": "bin\\tool.exe", "company": "Peltra onefile", "product": "out",
                    "version": "0"})

    def test_refusals_leave_nothing(self):
        top_helper = {"bin/tool.exe": program(imports=("helper.dll",)), "helper.dll": dll()}
        cases = [
            ({}, ["--program", "bin/none.exe"], 1, ["the program 'bin\\none.exe' is not a file"]),
            ({"bin/tool.exe": b"text"}, ["--program", "bin/tool.exe"], 1,
             ["the program 'bin/tool.exe' would fail", "cannot be loaded", "--no-check"]),
            ({"bin/tool.exe": dll()}, ["--program", "bin/tool.exe"], 1,
             ["is a DLL, not a program", "--main"]),
            ({"bin/tool.exe": program(machine=0x14C)}, ["--program", "bin/tool.exe"], 1,
             ["built for x86 (32-bit)", "must be an x64 one"]),
            ({"bin/tool.exe": program(subsystem=1)}, ["--program", "bin/tool.exe"], 1,
             ["of subsystem 1, not a Windows window or console program"]),
            ({"bin/tool.exe": program(imports=("sqlite3.dll",))}, ["--program", "bin/tool.exe"], 1,
             ["imports 'sqlite3.dll'", "copy it directly into the program's folder 'bin/'"]),
            (top_helper, ["--program", "bin/tool.exe"], 1,
             ["holds as 'helper.dll'", "in the program's folder only: move it to 'bin/'"]),
            ({}, ["--program", "bin/tool.exe", "--main", "main.dll"], 2, ["a package has one"]),
            ({}, ["--argument", "x"], 2, ["give --program with it"]),
            ({}, ["--program", "bin/tool.exe", "--console", "--window"], 2, ["give one of them"]),
            ({}, ["--program", "../tool.exe"], 2, ["'..' would climb out"]),
            ({}, ["--program", "\\bin\\tool.exe"], 2, ["the name is absolute"]),
            ({}, ["--program", ""], 2, ["names no file"]),
            ({}, ["--program", "bin/tool.exe", "--argument", "{TEMP}\\x"], 2,
             ["'{TEMP}' is a variable of the directory spec (--directory), not of a fixed argument; "
              "the one variable of a fixed argument is {EXTRACTION_DIR}"]),
            ({}, ["--program", "bin/tool.exe", "--argument", "{APPDIR}\\x"], 2,
             ["'{APPDIR}' is not a variable; the one variable of a fixed argument is "
              "{EXTRACTION_DIR}", "a brace of the text is written twice: {{ for {, }} for }"]),
            ({}, ["--program", "bin/tool.exe", "--argument", "t={1,2}"], 2,
             ["'{1,2}' is not a variable"]),
            ({}, ["--program", "bin/tool.exe", "--argument", "a}b"], 2,
             ["the '}' at position 2 closes no variable"]),
            ({}, ["--program", "bin/tool.exe", "--argument", "x{EXTRACTION_DIR"], 2,
             ["the '{' at position 2 opens a variable that is never closed"]),
            ({}, ["--program", "bin/tool.exe", "--argument", "{{EXTRACTION_DIR}}"], 2,
             ["spell {EXTRACTION_DIR}, which the launcher expands", "cannot hold it as text"]),
            ({}, ["--program", "bin/tool.exe", "--argument", "a\tb"], 2, ["control character"]),
            ({}, ["--program", "bin/tool.exe", "--argument", "x" * 8190, "--argument", "y"], 2,
             ["more than the 8191 the launcher holds"]),
        ]
        for number, (files, options, code, fragments) in enumerate(cases):
            with self.subTest(options=options, files=sorted(files)):
                self.application = self.app(files or self.files, name="case-%d" % number)
                self.refused(code, fragments, *options)

    def test_no_check_packs_anyway_and_says_so(self):
        self.write(os.path.join(self.application, "bin", "tool.exe"), dll())
        result = run("pack", self.application, "-o", self.path("n.exe"), "--stub", self.stub,
                     "--program", "bin/tool.exe", "--no-check")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"(the program was not checked: --no-check)", result.stderr)
        verified = run("verify", self.path("n.exe"))
        self.assert_fails(verified, 1, "the program 'bin\\tool.exe' would fail", "is a DLL")
        self.assertIn(b"program not checked", run("verify", "--no-check", self.path("n.exe")).stdout)


class ProgramSettings(PackageCase):
    def attached(self, settings_text=None, *options):
        """attach of a small payload to a stub that carries `settings_text` as its settings."""
        extra = {10: {28: {0: settings_text.encode("utf-16-le")}}} if settings_text else None
        self.write(self.stub, rf.stub_image(extra=extra))
        payload = self.write(self.path("p.bin"), bytes.fromhex("51 4a 5a"))
        packed = self.path("a.exe")
        result = run("attach", self.stub, payload, "-o", packed, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return packed

    def test_attach_writes_the_program_settings(self):
        packed = self.attached(None, "--program", "bin/app.exe", "--argument", "{EXTRACTION_DIR}")
        self.assertEqual(rf.settings_text(resources(packed)[(10, 28, 0)]),
                         [("program", "bin\\app.exe"), ("arguments", '"{EXTRACTION_DIR}"')])

    def test_verify_refuses_settings_the_launcher_would_not_run(self):
        payload = self.path("payload.bin")
        packed_dll = self.pack_with("--payload-out", payload)
        cases = [
            ("arguments=x\n", "names no program"),
            ("program=main.dll\narguments=\"x\"\n", "not written as the packer writes"),
            ("program=a\\..\\b.exe\n", "'..' component"),
            ("program=other.exe\n", "the package names the program 'other.exe'"),
        ]
        for text, fragment in cases:
            with self.subTest(text):
                settings = text.encode("utf-16-le")
                self.write(self.stub, rf.stub_image(extra={10: {28: {0: settings}}}))
                result = run("attach", self.stub, payload, "-o", self.path("s.exe"))
                if "other.exe" in text:
                    # Settings the launcher reads: attach does not look at the payload.
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    # Settings the launcher refuses: the stub is refused, and such a package
                    # (made here) is named by verify.
                    self.assert_fails(result, 1, fragment, "nothing was written")
                    self.assertFalse(os.path.exists(self.path("s.exe")))
                    with open(payload, "rb") as f:
                        resources_of_package = {27: {0: f.read()}, 28: {0: settings}}
                    self.write(self.path("s.exe"), rf.stub_image(extra={10: resources_of_package}))
                self.assert_fails(run("verify", "--no-check", self.path("s.exe")), 1, fragment)
                os.remove(self.path("s.exe"))
        self.assertTrue(os.path.exists(packed_dll))

    def test_a_packed_program_as_the_stub_of_a_main_library(self):
        # The form is what the command line says: the stub's program settings go.
        stub = self.attached("program=bin\\app.exe\narguments=x\ncompany=Kept\n")
        result = run("pack", self.application, "-o", self.path("m.exe"), "--stub", stub,
                     "--quiet", "--level", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(rf.settings_text(resources(self.path("m.exe"))[(10, 28, 0)]),
                         [("company", "Kept"), ("product", "m"), ("version", "0")])


if __name__ == "__main__":
    import unittest
    unittest.main(verbosity=2)
