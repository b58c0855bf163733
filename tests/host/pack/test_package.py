"""A package of its own: the console subsystem, the icons, the version block, the manifest's
identity and the package settings as the options ask, read back with pefile against the
inputs; everything else of the stub unchanged; and every refusal, with nothing written."""
import hashlib
import os
import shutil
import struct
import unittest
import xml.etree.ElementTree as ET

import pefile

import pe_builder
import resource_fixtures as rf
from pack_support import PackageCase, pt, resources, run

SUBSYSTEM = 0x80 + 24 + 68  # the subsystem field of pe_builder's images
CHECKSUM = 0x80 + 24 + 64
ASM = "{urn:schemas-microsoft-com:asm.v1}"
MAIN = pe_builder.build_dll()


def version_strings(image):
    """{key: value} of every string table, with the tables' keys; the fixed versions."""
    tables, translations = {}, []
    for info in image.FileInfo:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                tables[table.LangID.decode()] = {k.decode(): v.decode()
                                                 for k, v in table.entries.items()}
            for var in getattr(entry, "Var", []):
                translations.append(var.entry)
    fixed = image.VS_FIXEDFILEINFO[0]
    versions = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
                fixed.ProductVersionLS)
    return tables, translations, versions


def packed_version(a, b, c, d):
    return (a << 16 | b, c << 16 | d) * 2


# A package that nothing names: named after its output file (out.exe), without a company or a
# version; the settings carry the three, the company as its folders' stand-in.
UNNAMED = dict(ProductName="out", ProductVersion="0.0.0.0", FileVersion="0.0.0.0",
               OriginalFilename="out.exe", InternalName="out", FileDescription="out")
UNNAMED_SETTINGS = [("company", "Peltra onefile"), ("product", "out"), ("version", "0")]


class Unchanged(PackageCase):
    def test_without_package_options_the_image_is_what_it_was(self):
        # attach of this stub and payload has given these bytes since before the package
        # options existed.
        stub = self.write(self.path("plain.exe"), pe_builder.build_image())
        payload = self.write(self.path("p.bin"), b"QJZ a payload of some bytes" * 5)
        self.assertEqual(run("attach", stub, payload, "-o", self.path("a.exe")).returncode, 0)
        self.assertEqual(hashlib.sha256(self.read(self.path("a.exe"))).hexdigest(),
                         "7281a3090459d88f8b30a5bf9fd71388d3533a939031044c65c26997661d827d")
        # pack without them is the stub with its payload, named after its output: its version
        # block and its settings, and nothing else, are new.
        packed = self.pack_with("--payload-out", self.path("kept.bin"))
        self.assertEqual(run("attach", self.stub, self.path("kept.bin"), "-o",
                             self.path("b.exe")).returncode, 0)
        before = {k: v for k, v in resources(self.path("b.exe")).items() if k[0] != 16}
        after = {k: v for k, v in resources(packed).items() if k[0] != 16 and k[:2] != (10, 28)}
        self.assertEqual(after, before)
        self.assertEqual(version_strings(pefile.PE(packed))[0], {"000004b0": UNNAMED})
        self.assertEqual(rf.settings_text(resources(packed)[(10, 28, 0)]), UNNAMED_SETTINGS)


class Console(PackageCase):
    def test_console_changes_the_subsystem_and_the_checksum_only(self):
        # Of one name, since the name names the package.
        for folder in ("window", "console"):
            os.mkdir(self.path(folder))
        window = self.read(self.pack_with(out="window/app.exe"))
        console = self.read(self.pack_with("--console", out="console/app.exe"))
        payload = self.write(self.path("p.bin"), b"QJZ attached")
        self.assertEqual(run("attach", self.stub, payload, "-o", self.path("a.exe"),
                             "--console").returncode, 0)
        attached = pefile.PE(self.path("a.exe"))
        self.assertEqual(attached.OPTIONAL_HEADER.Subsystem, 3)
        self.assertTrue(attached.verify_checksum())
        self.assertEqual(len(window), len(console))
        differing = [i for i in range(len(window)) if window[i] != console[i]]
        self.assertTrue(set(differing) <= set(range(SUBSYSTEM, SUBSYSTEM + 2)) |
                        set(range(CHECKSUM, CHECKSUM + 4)), differing)
        self.assertEqual(struct.unpack_from("<H", window, SUBSYSTEM)[0], 2)
        self.assertEqual(struct.unpack_from("<H", console, SUBSYSTEM)[0], 3)
        self.assertTrue(pefile.PE(data=console).verify_checksum())


class Identity(PackageCase):
    def check_version_block(self, exe, strings, version):
        image = pefile.PE(exe)
        tables, translations, versions = version_strings(image)
        self.assertEqual(tables, {"000004b0": dict(strings)})
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])
        self.assertEqual(versions, packed_version(*version))
        self.assertEqual([k for k in resources(exe) if k[0] == 16], [(16, 1, 0)])

    def test_the_version_block_and_the_settings_follow_the_options(self):
        # What the options leave out is never the stub's: the stub's product, company and
        # version are placeholders.
        widget = dict(ProductName="Widget Pro", OriginalFilename="Widget Pro.exe",
                      InternalName="Widget Pro", FileDescription="Widget Pro")
        snowman = "\u017b\u00f3\u0142w \u2603"
        cases = [
            ([], UNNAMED, (0, 0, 0, 0), UNNAMED_SETTINGS),
            (["--product", "Widget Pro"], dict(UNNAMED, **widget), (0, 0, 0, 0),
             [("company", "Peltra onefile"), ("product", "Widget Pro"), ("version", "0")]),
            (["--company", "Acme", "--version", "4.17.3", "--description", "A tool",
              "--copyright", "\u00a9 2024 Acme", "--original-filename", "tool.exe"],
             dict(UNNAMED, CompanyName="Acme", ProductVersion="4.17.3.0", FileVersion="4.17.3.0",
                  OriginalFilename="tool.exe", FileDescription="A tool",
                  LegalCopyright="\u00a9 2024 Acme"),
             (4, 17, 3, 0), [("company", "Acme"), ("product", "out"), ("version", "4.17.3")]),
            (["--version", "7"], dict(UNNAMED, ProductVersion="7.0.0.0", FileVersion="7.0.0.0"),
             (7, 0, 0, 0), [("company", "Peltra onefile"), ("product", "out"), ("version", "7")]),
            (["--version", "65535.0.1.65535", "--product", snowman],
             dict(ProductName=snowman, ProductVersion="65535.0.1.65535",
                  FileVersion="65535.0.1.65535", OriginalFilename=snowman + ".exe",
                  InternalName=snowman, FileDescription=snowman),
             (65535, 0, 1, 65535),
             [("company", "Peltra onefile"), ("product", snowman),
              ("version", "65535.0.1.65535")]),
            (["--description", "only this"], dict(UNNAMED, FileDescription="only this"),
             (0, 0, 0, 0), UNNAMED_SETTINGS),
        ]
        for options, strings, version, settings in cases:
            with self.subTest(options):
                exe = self.pack_with(*options)
                self.check_version_block(exe, strings, version)
                self.assertEqual(rf.settings_text(resources(exe)[(10, 28, 0)]), settings)

    def test_the_stubs_own_values_give_the_stubs_own_block(self):
        exe = self.pack_with("--company", "Corvane Sp. z .o.o.", "--product", "Halvora",
                             "--version", "1.2.0.0", "--description", "Halvora.exe")
        self.assertEqual(resources(exe)[(16, 1, 0)], rf.version_block())

    def test_the_summary_says_which_identity_the_package_took(self):
        cases = [
            ([], "product 'out' (the output's name), no company (its folders use 'Peltra "
                 "onefile'), no version (0); give --product, --company and --version to name it"),
            (["--product", "P", "--version", "2"],
             "product 'P' (--product), no company (its folders use 'Peltra onefile'), version "
             "'2' (--version); give --company to name it"),
            (["--company", "Acme"], "product 'out' (the output's name), company 'Acme' "
                                    "(--company), no version (0); give --product and --version"),
        ]
        for options, identity in cases:
            with self.subTest(options):
                result = run("pack", self.application, "-o", self.path("out.exe"), "--stub",
                             self.stub, "--level", "1", *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("peltra-pack: identity: " + identity, result.stderr.decode())

    def test_the_manifest_identity_follows_product_and_version(self):
        for options, name, version in [
                (["--product", "Widget Pro 2", "--version", "4.17.3"], "Widget.Pro.2", "4.17.3.0"),
                (["--version", "3.1"], "out", "3.1.0.0"),
                (["--product", "\u00c9t\u00e9 (beta)"], "t.beta", "0.0.0.0")]:
            with self.subTest(options):
                manifest = resources(self.pack_with(*options))[(24, 1, 0)]
                root = ET.fromstring(manifest)
                identity = root.find(ASM + "assemblyIdentity")
                self.assertEqual((identity.get("name"), identity.get("version"),
                                  identity.get("type")), (name, version, "win32"))
                dependency = root.find(".//" + ASM + "dependentAssembly/" + ASM + "assemblyIdentity")
                self.assertEqual(dependency.get("name"), "Microsoft.Windows.Common-Controls")
                # Nothing else changes, the comment that mentions an identity included.
                self.assertEqual(manifest, rf.MANIFEST.replace(
                    b'name="Mini" version="1.0.0.0"',
                    b'name="%s" version="%s"' % (name.encode(), version.encode())))
        # The company alone leaves the manifest alone.
        self.assertEqual(resources(self.pack_with("--company", "Acme"))[(24, 1, 0)], rf.MANIFEST)

    def test_the_icons_are_every_image_of_the_icon_file(self):
        icon_file = rf.ico([(16, rf.png(16)), (48, rf.bitmap(48)), (256, rf.png(256)),
                            (32, rf.bitmap(32, bits=8))])
        icon = self.write(self.path("app.ico"), icon_file)
        exe = self.pack_with("--icon", icon)
        found = resources(exe)
        entries = rf.icon_entries(icon_file)
        self.assertEqual({k: v for k, v in found.items() if k[0] == 3},
                         {(3, i + 1, 0): data for i, (_, data) in enumerate(entries)})
        self.assertEqual(found[(14, 1, 0)], struct.pack("<HHH", 0, 1, len(entries)) + b"".join(
            head + struct.pack("<H", i + 1) for i, (head, _) in enumerate(entries)))
        self.assertEqual([k for k in found if k[0] == 14], [(14, 1, 0)])
        # The rest is the stub's, but for the version block of the package's own name.
        stub = resources(self.stub)
        self.assertEqual({k: v for k, v in found.items() if k[0] not in (3, 14, 10, 16)},
                         {k: v for k, v in stub.items() if k[0] not in (3, 14, 16)})
        self.assertTrue(pefile.PE(exe).verify_checksum())

    def test_an_image_that_several_entries_name_is_stored_once(self):
        # Entries 1 and 3 name one image, the rest of the 2000 entries another: two images
        # in the package, and a group of every entry that names them by id.
        small, large = rf.png(16, 1), rf.png(32, 2)
        head = 6 + 16 * 2000
        entries = ([(16, 16, 0, 0, 1, 32, len(small), head)] +
                   [(32, 32, 0, 0, 1, 32, len(large), head + len(small))] * 1999)
        entries[2] = entries[0]
        icon_file = rf.ico([(16, small), (32, large)], entries)
        exe = self.pack_with("--icon", self.write(self.path("many.ico"), icon_file))
        found = resources(exe)
        self.assertEqual({k: v for k, v in found.items() if k[0] == 3},
                         {(3, 1, 0): small, (3, 2, 0): large})
        ids = [1, 2, 1] + [2] * 1997
        self.assertEqual(found[(14, 1, 0)], struct.pack("<HHH", 0, 1, 2000) + b"".join(
            struct.pack("<BBBBHHI", *e[:7]) + struct.pack("<H", i) for e, i in zip(entries, ids)))
        self.assertLess(os.path.getsize(exe), os.path.getsize(self.stub) + 3 * len(icon_file))

    def test_a_stub_without_a_version_block_gives_the_launchers_fixed_part(self):
        self.write(self.stub, rf.stub_image(version=b"not a version block"))
        self.check_version_block(self.pack_with(), UNNAMED.items(), (0, 0, 0, 0))
        # attach keeps what its options leave out from the stub, which then has to say it.
        for options, fragment in [(["--product", "P"], "give --company and --version"),
                                  (["--product", "P", "--company", "C"], "give --version,"),
                                  (["--version", "1"], "give --company and --product,")]:
            self.refused(1, ["no version block", fragment], *options, command="attach")
        exe = self.pack_with("--product", "P", "--company", "C", "--version", "2.5")
        self.check_version_block(exe, [
            ("CompanyName", "C"), ("ProductName", "P"), ("ProductVersion", "2.5.0.0"),
            ("FileVersion", "2.5.0.0"), ("OriginalFilename", "P.exe"), ("InternalName", "P"),
            ("FileDescription", "P")], (2, 5, 0, 0))

    def test_the_version_after_the_command_is_the_packages(self):
        result = run("pack", self.application, "-o", self.path("app.exe"), "--stub", self.stub,
                     "--quiet", "--version", "4.17.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        exe = self.path("app.exe")
        self.assertEqual(version_strings(pefile.PE(exe))[2], packed_version(4, 17, 3, 0))
        self.assertEqual(rf.settings_text(resources(exe)[(10, 28, 0)]),
                         [("company", "Peltra onefile"), ("product", "app"), ("version", "4.17.3")])


class Directory(PackageCase):
    def test_a_sound_spec_is_written_as_given_with_its_values(self):
        cases = [
            ("{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\run_{PID}_{TIME}", ["--product", "X",
                                                                      "--company", "Y"], False),
            ("{tEmP}\\{version}\\{pid}_{time}", ["--version", "4.17.3"], False),
            ("D:\\apps\\onefile_{TIME}_{PID}", [], False),
            ("\\\\server\\share\\apps\\x_{PID}_{TIME}", [], False),
            ("{HOME}\\run_{PID}\\data", [], True),
            ("{TEMP}\\{PRODUCT}_{TIME}", [], True),
        ]
        for spec, options, warned in cases:
            with self.subTest(spec):
                result = run("pack", self.application, "-o", self.path("d.exe"), "--stub",
                             self.stub, "--quiet", "--directory", spec, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(b"cannot be swept" in result.stderr, warned, result.stderr)
                settings = dict(rf.settings_text(resources(self.path("d.exe"))[(10, 28, 0)]))
                self.assertEqual(settings["directory"], spec)

    def test_a_spec_the_launcher_would_refuse_or_misplace_is_refused(self):
        cases = [
            ("{TEMP}\\x_{PID}}", "closes no reference"),
            ("{TEMP}\\x_{PID", "is never closed"),
            ("{TEMP}\\{A{PID}", "another '{' interrupts"),
            ("{TEMP}\\{APPDIR}_{PID}", "'{APPDIR}' is not a variable of the directory spec; its "
             "variables are {TEMP}, {HOME}, {CACHE_DIR}, {PID}, {TIME}, {COMPANY}, {PRODUCT} "
             "and {VERSION}"),
            ("{TEMP}\\{}_{PID}", "'{}' is not a variable"),
            ("{PROGRAM_DIR}\\x_{PID}", "program's name"),
            ("{TEMP}\\{program_base}_{PID}", "program's name"),
            ("relative\\x_{PID}", "no absolute place"),
            ("{COMPANY}\\x_{PID}", "no absolute place"),
            ("{TEMP}x_{PID}", "must be followed by a backslash"),
            ("C:\\", "names the start folder itself"),
            ("{TEMP}\\x_{PID}\\{HOME}", "can only begin the spec"),
            ("{TEMP}\\a<b_{PID}", "'<'"),
            ("{TEMP}\\a|b_{PID}", "'|'"),
            ("{TEMP}\\a:b_{PID}", "':'"),
            ("{TEMP}\\a/b_{PID}", "'/'"),
            ("{TEMP}\\a\tb_{PID}", "control character"),
            ("{TEMP}\\..\\x_{PID}", "'.' or '..'"),
            ("{TEMP}\\x_{PID}\\..", "'.' or '..'"),
            ("{TEMP}\\x.\\y_{PID}", "ends in a dot"),
            ("{TEMP}\\x \\y_{PID}", "ends in a blank"),
            ("{TEMP}\\\\x_{PID}", "empty folder name"),
            ("{TEMP}\\nul.txt\\x_{PID}", "device name NUL"),
            ("{TEMP}\\fixed", "neither {PID} nor {TIME}"),
            ("\\\\server\\x_{PID}", "share's full name"),
            ("{TEMP}\\" + "x" * 1020 + "{PID}", "more than the 1023"),
        ]
        for spec, fragment in cases:
            with self.subTest(spec[:40]):
                self.refused(2, ["--directory", fragment], "--directory", spec)

    def test_the_values_the_spec_uses_are_checked_too(self):
        spec = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}_{PID}_{TIME}"
        cases = [
            (["--company", "A/B"], 2, ["--company 'A/B'", "'/'"]),
            (["--company", "A\\B"], 2, ["--company", "'\\'"]),
            (["--product", "Who?"], 2, ["--product", "'?'"]),
            (["--product", ".."], 2, ["'..'"]),
            # A value that ends a folder loses its trailing dots and blanks, as Windows drops
            # them; one that nothing is left of is refused.
            (["--company", ". ."], 2, ["'{COMPANY}' ('. .') is empty once the trailing dots"]),
            (["--product", "..."], 2, ["is empty once", "'...'"]),
        ]
        for options, code, fragments in cases:
            with self.subTest(options):
                self.refused(code, fragments, "--directory", spec, *options)
        # The stub's own company, which ends in a dot, and one given so, name their folder
        # without it; the spec is written as given.
        for options in ([], ["--company", "Acme Corp."]):
            with self.subTest(options):
                exe = self.pack_with("--directory", spec, *options)
                self.assertEqual(dict(rf.settings_text(resources(exe)[(10, 28, 0)]))["directory"],
                                 spec)
        # Inside a folder name the dot stays, and the rule for the folder as a whole holds.
        self.refused(2, ["'{COMPANY}.' ('x.') ends in a dot"],
                     "--directory", "{TEMP}\\{COMPANY}.\\x_{PID}_{TIME}")
        # A value that the spec does not use may hold anything a text may.
        self.pack_with("--directory", "{TEMP}\\{PRODUCT}_{PID}_{TIME}", "--product", "P",
                       "--company", "A/B?")


class Refusals(PackageCase):
    def test_bad_values_are_refused_before_anything_is_read(self):
        cases = [
            (["--version", "1.2.3.4.5"], "more than four parts"),
            (["--version", "1..2"], "part 2 is not a number"),
            (["--version", "v1"], "part 1 is not a number"),
            (["--version", "1.65536"], "larger than 65535"),
            (["--version", "-1"], "not a number"),
            (["--version", ""], "not a number"),
            (["--version", "1.2 "], "not a number"),
            (["--product", "p" * 256], "256 UTF-16 units long, more than the 255"),
            (["--company", "\U0001F600" * 128], "256 UTF-16 units long"),
            (["--description", "two\nlines"], "control character"),
            (["--copyright", "tab\there"], "control character"),
            (["--product", ""], "not empty"),
            (["--icon", ""], "wants the name of an .ico file"),
        ]
        for options, fragment in cases:
            with self.subTest(options):
                self.refused(2, [fragment, "Try 'peltra-pack --help'"], *options)
        self.pack_with("--product", "p" * 255, "--company", "\U0001F600" * 127)

    def test_a_malformed_icon_file_is_refused_with_the_reason(self):
        good = [(16, rf.png(16))]
        at = 6 + 16
        cases = [
            (b"", "too short"),
            (b"\0\0\2\0\1\0" + bytes(16), "a cursor"),
            (b"BM not an icon", "not an .ico file"),
            (struct.pack("<HHH", 0, 1, 0), "lists no image"),
            (struct.pack("<HHH", 0, 1, 3) + bytes(16), "runs past the end"),
            (rf.ico(good, [(16, 16, 0, 0, 1, 32, 5000, at)]), "outside the file's images"),
            (rf.ico(good, [(16, 16, 0, 0, 1, 32, 10, 2)]), "outside the file's images"),
            (rf.ico(good, [(16, 16, 0, 0, 1, 32, 0, at)]), "is empty"),
            (rf.ico([(32, rf.png(16))]), "PNG image of 16x16 pixels, but the directory says 32x32"),
            (rf.ico([(16, rf.png(16)[:20])]), "without its IHDR"),
            (rf.ico([(16, b"\x28\0\0\0" + bytes(10))]), "neither a PNG image nor a bitmap"),
            (rf.ico([(16, struct.pack("<I", 108) + bytes(104))]), "neither a PNG image nor"),
            (rf.ico([(48, rf.bitmap(32))]), "bitmap of 32x32 pixels, but the directory says 48x48"),
            (rf.ico([(32, rf.bitmap(32)[:-10])]), "need"),
            (rf.ico([(16, rf.png(16)), (32, rf.bitmap(32)[:100])]), "image 2 of 2"),
            # Two images that share bytes without being the same ones.
            (rf.ico(good * 2, [(16, 16, 0, 0, 1, 32, len(good[0][1]), at + 32),
                               (16, 16, 0, 0, 1, 32, len(good[0][1]) - 8, at + 40)]),
             "two of its images overlap in the file"),
        ]
        for data, fragment in cases:
            with self.subTest(fragment):
                icon = self.write(self.path("bad.ico"), data)
                self.refused(1, ["bad.ico' is not a usable icon file", fragment,
                                 "nothing was written"], "--icon", icon)
                os.remove(icon)
        self.refused(1, ["missing.ico"], "--icon", self.path("missing.ico"))

    def test_attach_takes_the_image_options_too(self):
        payload = self.write(self.path("p.bin"), b"QJZ raw")
        result = run("attach", self.stub, payload, "-o", self.path("a.exe"), "--product", "P",
                     "--directory", "{TEMP}\\p_{PID}_{TIME}", "--console")
        self.assertEqual(result.returncode, 0, result.stderr)
        found = resources(self.path("a.exe"))
        self.assertEqual(found[(10, 27, 0)], b"QJZ raw")
        self.assertEqual(rf.settings_text(found[(10, 28, 0)]),
                         [("directory", "{TEMP}\\p_{PID}_{TIME}"), ("product", "P")])
        self.refused(2, ["unknown option '--no-check'"], "--no-check", command="attach")


def dll(**kwargs):
    return pe_builder.build_dll(**kwargs)


class MainLibrary(PackageCase):
    def check(self, files, *options, main="main.dll"):
        app = self.app(files, name="checked")
        return run("pack", app, "-o", self.path("c.exe"), "--stub", self.stub, "--quiet",
                   "--main", main, *options)

    def test_a_main_library_that_would_load_is_packed(self):
        cases = [
            ("system DLLs and API sets, any case",
             {"main.dll": dll(imports=("KERNEL32.dll", "USER32.DLL", "api-ms-win-crt-runtime-l1-1-0.dll",
                                       "API-MS-Win-Core-Synch-l1-2-0.dll", "ext-ms-win-ntuser-window-l1-1-0.dll",
                                       "winspool.drv"))}),
            ("its DLLs beside it, case aside, and theirs",
             {"main.dll": dll(imports=("Helper.DLL", "kernel32.dll")),
              "helper.dll": dll(exports=(), imports=("zlib1.dll",)), "ZLIB1.dll": dll(exports=())}),
            ("a cycle", {"main.dll": dll(imports=("a.dll",)), "a.dll": dll(imports=("b.dll",)),
                         "b.dll": dll(imports=("a.dll", "main.dll"))}),
            ("delay-loaded DLLs need not be there",
             {"main.dll": dll(delay_imports=("optional.dll",))}),
            ("no imports at all", {"main.dll": dll(imports=())}),
        ]
        for what, files in cases:
            with self.subTest(what):
                result = self.check(files)
                self.assertEqual(result.returncode, 0, result.stderr)
                os.remove(self.path("c.exe"))
                shutil.rmtree(self.path("checked"))

    def test_every_problem_is_named_with_its_fix(self):
        cases = [
            ("a text file", {"main.dll": b"not a DLL at all, just text"},
             ["'main.dll' cannot be loaded: it does not begin with MZ"]),
            ("an empty file", {"main.dll": b""}, ["too short for a PE image (0 bytes)"]),
            ("no run_code", {"main.dll": dll(exports=("other",))},
             ["exports no function 'run_code'", "__declspec(dllexport)"]),
            ("a program", {"main.dll": dll(dll=False)}, ["is a program, not a DLL", "-shared"]),
            ("32-bit", {"main.dll": dll(machine=0x14C)}, ["built for x86 (32-bit)", "x86-64"]),
            ("ARM64", {"main.dll": dll(machine=0xAA64)}, ["built for ARM64"]),
            ("a missing DLL", {"main.dll": dll(imports=("sqlite3.dll",))},
             ["'main.dll' imports 'sqlite3.dll', which is neither in the package beside it nor "
              "a DLL that every Windows has"]),
            ("the C++ runtime", {"main.dll": dll(imports=("libstdc++-6.dll",))},
             ["'libstdc++-6.dll', the C++ runtime of mingw-w64's g++", "-static"]),
            ("the GCC runtime", {"main.dll": dll(imports=("libgcc_s_seh-1.dll",))},
             ["'libgcc_s_seh-1.dll', the GCC support library", "-static"]),
            ("winpthreads", {"main.dll": dll(imports=("libwinpthread-1.dll",))},
             ["'libwinpthread-1.dll', mingw-w64's threads library", "-static"]),
            ("the Visual C++ runtime", {"main.dll": dll(imports=("VCRUNTIME140.dll",))},
             ["the Visual C++ runtime", "/MT"]),
            ("a DLL one folder down", {"main.dll": dll(imports=("helper.dll",)),
                                       "lib/helper.dll": dll()},
             ["which the package holds as 'lib", "beside the main library only"]),
            ("a packaged DLL's missing import",
             {"main.dll": dll(imports=("a.dll",)), "a.dll": dll(imports=("b.dll",))},
             ["'a.dll' imports 'b.dll', which is neither"]),
            ("a packaged DLL of the wrong machine",
             {"main.dll": dll(imports=("a.dll",)), "a.dll": dll(machine=0x14C)},
             ["'a.dll', which 'main.dll' imports, is built for x86 (32-bit)"]),
            ("a packaged non-DLL", {"main.dll": dll(imports=("a.dll",)), "a.dll": b"text"},
             ["'a.dll', which 'main.dll' imports, cannot be loaded"]),
        ]
        for what, files, fragments in cases:
            with self.subTest(what):
                result = self.check(files)
                self.assert_fails(result, 1, "the main library 'main.dll' would fail",
                                  "nothing was written", "--no-check", *fragments)
                self.assertFalse(os.path.exists(self.path("c.exe")))
                shutil.rmtree(self.path("checked"))

    def test_all_problems_are_listed_at_once_and_no_check_packs_anyway(self):
        files = {"main.dll": dll(exports=(), imports=("one.dll", "libstdc++-6.dll")),
                 "two.exe": dll(dll=False, machine=0x14C)}
        refused = self.check(files)
        self.assert_fails(refused, 1, "(3 problems)", "exports no function", "'one.dll'",
                          "libstdc++-6.dll")
        result = run("pack", self.path("checked"), "-o", self.path("c.exe"), "--stub", self.stub,
                     "--no-check")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"(the main library was not checked: --no-check)", result.stderr)
        # verify finds the same problems in the packed file, and --no-check skips them.
        verified = run("verify", self.path("c.exe"))
        self.assert_fails(verified, 1, "(3 problems)", "exports no function", "'one.dll'",
                          "libstdc++-6.dll", "verify --no-check")
        self.assertEqual(verified.stderr.splitlines()[:4], refused.stderr.splitlines()[:4])
        skipped = run("verify", "--no-check", self.path("c.exe"))
        self.assertEqual(skipped.returncode, 0, skipped.stderr)
        self.assertIn(b"main library not checked", skipped.stdout)

    def test_verify_checks_what_the_payload_holds(self):
        cases = [
            ([("main.dll", dll(imports=("helper.dll",))), ("HELPER.DLL", dll())], 0, []),
            ([("main.dll", dll(imports=("helper.dll",))), ("lib\\helper.dll", dll())], 1,
             ["holds as 'lib\\helper.dll'"]),
            ([("main.dll", b"MZ")], 1, ["too short"]),
            ([("main.dll", dll(imports=("a.dll",))), ("a.dll", b"plain")], 1,
             ["'a.dll', which 'main.dll' imports, cannot be loaded: it does not begin with MZ"]),
        ]
        for entries, code, fragments in cases:
            with self.subTest(entries[-1][0]):
                payload = self.write(self.path("p.bin"), pt.payload_bytes(entries))
                result = run("verify", payload)
                if code == 0:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(b"main library checked", result.stdout)
                else:
                    self.assert_fails(result, 1, *fragments)


class Repacked(PackageCase):
    def test_a_packed_file_as_stub_keeps_its_settings_and_takes_new_ones(self):
        first = self.pack_with("--directory", "{TEMP}\\{PRODUCT}\\x_{PID}_{TIME}", "--product",
                               "One", out="first.exe")
        self.stub = first
        second = self.pack_with("--product", "Two", "--version", "2", out="second.exe")
        self.assertEqual(rf.settings_text(resources(second)[(10, 28, 0)]),
                         [("directory", "{TEMP}\\{PRODUCT}\\x_{PID}_{TIME}"),
                          ("company", "Peltra onefile"), ("product", "Two"), ("version", "2")])
        # Its identity is the package's own, not a placeholder: it names the next package too.
        self.stub = second
        third = self.pack_with(out="third.exe")
        self.assertEqual(rf.settings_text(resources(third)[(10, 28, 0)])[1:],
                         [("company", "Peltra onefile"), ("product", "Two"), ("version", "2")])
        self.assertEqual(version_strings(pefile.PE(third))[2], packed_version(2, 0, 0, 0))
        self.stub = first
        # The directory it kept is checked with the new product.
        self.refused(1, ["the directory spec", "'..'"], "--product", "..")

    def test_settings_the_launcher_would_refuse_are_named(self):
        payload = pt.payload_bytes([("main.dll", MAIN)])
        for data, fragment in [(b"x", "odd"), ("directory=\n".encode("utf-16-le"), "empty"),
                               ("product=a".encode("utf-16-le"), "no line feed"),
                               ("a=1\na=2\nproduct=p\nproduct=q\n".encode("utf-16-le"),
                                "second 'product'"),
                               ("keep-versions=3\n".encode("utf-16-le"),
                                "'keep-versions', which belongs to cache mode")]:
            with self.subTest(fragment):
                self.write(self.stub, rf.stub_image(extra={10: {28: {0: data}}}))
                # A stub that carries them is refused by pack, in both forms, and by attach,
                # with options that write settings or without.
                refusal = ["package settings (RT_RCDATA 28) that the launcher would refuse",
                           fragment, "nothing was written"]
                for options in (["--product", "P"], [], ["--program", "main.dll"]):
                    self.refused(1, refusal, *options)
                    if "--program" not in options:
                        self.refused(1, refusal, *options, command="attach", payload=payload)
                # A package that carries them (made here) is named by verify and by list.
                package = self.write(self.path("v.exe"), rf.stub_image(
                    extra={10: {27: {0: payload}, 28: {0: data}}}))
                self.assert_fails(run("verify", "--no-check", package), 1, fragment)
                # list shows all of the package, the refusal among its lines, and fails.
                listed = run("list", package)
                self.assertEqual(listed.returncode, 1, listed.stderr)
                self.assertIn("settings: refused (the launcher would not start: ",
                              listed.stdout.decode())
                self.assertIn(fragment, listed.stdout.decode())
                self.assertIn(b"main.dll", listed.stdout)
                self.assertIn(b"the launcher would refuse its package settings", listed.stderr)
                self.assertIn(fragment.encode(), listed.stderr)
                self.assertEqual(run("list", "--json", package).returncode, 1)
                os.remove(package)


if __name__ == "__main__":
    unittest.main()
