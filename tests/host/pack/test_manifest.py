"""The manifest options of pack and attach: each setting read back from the packed image with
the manifest parsed, the rest of the manifest unchanged, a replacement manifest taken whole
or refused for what it lacks, and every refusal with nothing written."""
import os
import re
import unittest
import xml.etree.ElementTree as ET

import pe_builder
import resource_fixtures as rf
from pack_support import PackageCase, pt, resources, run

ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
S2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
S2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
S2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
SETTINGS = (ASM3 + "application", ASM3 + "windowsSettings")
LEVEL = (ASM3 + "trustInfo", ASM3 + "security", ASM3 + "requestedPrivileges",
         ASM3 + "requestedExecutionLevel")
# Where each setting lies, as the path of tags from the root, for reading and taking it out.
PLACES = {"level": LEVEL, "dpiAware": SETTINGS + (S2005 + "dpiAware",),
          "dpiAwareness": SETTINGS + (S2016 + "dpiAwareness",),
          "activeCodePage": SETTINGS + (S2019 + "activeCodePage",)}


def launcher_manifest():
    with open(os.path.join(pt.SOURCE, "resources", "peltra.manifest"), "rb") as f:
        return f.read()


def settings_of(manifest):
    """{setting: value} as Windows reads them; None where there is none."""
    root = ET.fromstring(manifest)
    found = {}
    for name, place in PLACES.items():
        element = root.find("/".join(place))
        found[name] = None if element is None else (
            element.get("level") if name == "level" else element.text)
    return found


def without_settings(manifest):
    """The manifest's tree with the four settings taken out, blanks aside, as text."""
    root = ET.fromstring(manifest)
    for name, place in PLACES.items():
        for parent in root.findall("/".join(place[:-1])):
            for element in parent.findall(place[-1]):
                if name == "level":
                    element.attrib.pop("level")
                else:
                    parent.remove(element)
    for element in root.iter():
        element.text = (element.text or "").strip()
        element.tail = (element.tail or "").strip()
    return ET.tostring(root)


class ManifestOptions(PackageCase):
    def setUp(self):
        super().setUp()
        self.write(self.stub, rf.stub_image(manifest=launcher_manifest()))

    def test_each_setting_is_read_back_and_the_rest_is_kept(self):
        stub = launcher_manifest()
        plain = {"level": "asInvoker", "dpiAware": None, "dpiAwareness": None,
                 "activeCodePage": None}
        cases = [
            (["--execution-level", "requireAdministrator"], {"level": "requireAdministrator"}),
            (["--execution-level", "highestavailable"], {"level": "highestAvailable"}),
            (["--execution-level", "asInvoker"], {}),
            (["--dpi-awareness", "per-monitor-v2"],
             {"dpiAware": "true/pm", "dpiAwareness": "PerMonitorV2, PerMonitor"}),
            (["--dpi-awareness", "unaware"], {"dpiAware": "false", "dpiAwareness": "unaware"}),
            (["--utf8-code-page"], {"activeCodePage": "UTF-8"}),
            (["--utf8-code-page", "--dpi-awareness=unaware", "--execution-level",
              "highestAvailable"],
             {"activeCodePage": "UTF-8", "dpiAware": "false", "dpiAwareness": "unaware",
              "level": "highestAvailable"}),
        ]
        for options, changed in cases:
            with self.subTest(options):
                for command in ("pack", "attach"):
                    if command == "pack":
                        exe = self.pack_with(*options)
                    else:
                        payload = self.write(self.path("p.bin"), b"QJZ raw")
                        exe = self.path("a.exe")
                        result = run("attach", self.stub, payload, "-o", exe, *options)
                        self.assertEqual(result.returncode, 0, result.stderr)
                    manifest = resources(exe)[(24, 1, 0)]
                    self.assertEqual(settings_of(manifest), dict(plain, **changed))
                    self.assertEqual(without_settings(manifest), without_settings(stub))
                    self.assertTrue(manifest.startswith(stub[:stub.index(b"<assemblyIdentity")]))
                    # No comment of the launcher's speaks of a level, which a package changes.
                    for comment in re.findall(rb"<!--(.*?)-->", manifest, re.S):
                        self.assertNotRegex(comment.lower(),
                                            rb"elevat|invoker|administrator|highest", comment)
                    # Nothing but the manifest changes (and with pack the version block, of
                    # the package's own name).
                    named = (16,) if command == "pack" else ()
                    others = {k: v for k, v in resources(exe).items()
                              if k[0] not in (10, 24) + named}
                    self.assertEqual(others, {k: v for k, v in resources(self.stub).items()
                                              if k[0] not in (24,) + named})

    def test_the_settings_and_the_identity_together(self):
        exe = self.pack_with("--product", "Widget", "--version", "2.1", "--execution-level",
                             "requireAdministrator", "--utf8-code-page")
        manifest = resources(exe)[(24, 1, 0)]
        identity = ET.fromstring(manifest).find(ASM1 + "assemblyIdentity")
        self.assertEqual((identity.get("name"), identity.get("version")), ("Widget", "2.1.0.0"))
        self.assertEqual(settings_of(manifest)["level"], "requireAdministrator")
        self.assertEqual(settings_of(manifest)["activeCodePage"], "UTF-8")

    def test_a_replacement_manifest_is_taken_whole(self):
        mine = launcher_manifest().replace(b"<!-- Windows Vista -->",
                                           b"<!-- the application's own -->")
        mine = mine.replace(b'name="Mini"', b'name="Mine"')
        path = self.write(self.path("app.manifest"), mine)
        exe = self.pack_with("--manifest", path)
        self.assertEqual(resources(exe)[(24, 1, 0)], mine)
        # The settings and the identity are made in it as in the launcher's.
        exe = self.pack_with("--manifest", path, "--execution-level", "highestAvailable",
                             "--version", "3")
        manifest = resources(exe)[(24, 1, 0)]
        self.assertEqual(settings_of(manifest)["level"], "highestAvailable")
        self.assertIn(b"the application's own", manifest)
        identity = ET.fromstring(manifest).find(ASM1 + "assemblyIdentity")
        self.assertEqual((identity.get("name"), identity.get("version")), ("Mine", "3.0.0.0"))

    def test_a_replacement_that_lacks_what_the_launcher_needs_is_refused(self):
        stub = launcher_manifest()
        start = stub.index(b"  <compatibility")
        compatibility = stub[start:stub.index(b"</compatibility>") + len(b"</compatibility>\n")]
        start = stub.index(b"  <application xmlns=")
        application = stub[start:stub.index(b"</application>", start) + len(b"</application>\n")]
        start = stub.index(b"  <trustInfo")
        trust = stub[start:stub.index(b"</trustInfo>") + len(b"</trustInfo>\n")]
        cases = [
            (stub.replace(compatibility, b""), ["every system the launcher is made for",
                                                "Windows Vista {e2011457"]),
            (stub.replace(application, b""), ["no <longPathAware"]),
            (stub.replace(trust, b""), ["requests no execution level"]),
            (stub.replace(b"</assembly>", b""), ["not well-formed XML", "never closed"]),
            (stub.replace(b"urn:schemas-microsoft-com:asm.v1", b"urn:x"), ["root element"]),
            (stub.replace(compatibility, b"").replace(trust, b""),
             ["every system", "requests no execution level"]),
            ("\ufeff<assembly/>".encode("utf-16-le"), ["is UTF-16", "iconv"]),
            ("<assembly/>".encode("utf-16-le"),
             ["is UTF-16 (little-endian, without a byte order mark)", "iconv -f UTF-16LE"]),
            ("\ufeff<assembly/>".encode("utf-32-le"), ["is UTF-32", "iconv -f UTF-32 -t UTF-8"]),
            (launcher_manifest().replace(b"Windows Vista", b"Windows\xe9Vista"),
             ["is not valid UTF-8: at line 6, column 19", "0xE9 0x56"]),
        ]
        for data, fragments in cases:
            with self.subTest(fragments[0]):
                path = self.write(self.path("bad.manifest"), data)
                self.refused(1, ["bad.manifest' cannot replace the launcher's manifest",
                                 "nothing was written", *fragments], "--manifest", path)
                self.refused(1, ["cannot replace"], "--manifest", path, command="attach")
                os.remove(path)
        self.refused(1, ["missing.manifest"], "--manifest", self.path("missing.manifest"))
        big = self.write(self.path("big.manifest"), b" " * (1024 * 1024 + 1))
        self.refused(1, ["far more than a manifest"], "--manifest", big)
        os.remove(big)

    def test_bad_values_and_a_stub_without_a_manifest_are_refused(self):
        for options, fragment in [
                (["--execution-level", "admin"], "wants asInvoker, highestAvailable or "
                                                  "requireAdministrator, not 'admin'"),
                (["--execution-level", ""], "not ''"),
                (["--dpi-awareness", "per-monitor"], "wants per-monitor-v2 or unaware"),
                (["--manifest", ""], "wants the name of a manifest file"),
                (["--utf8-code-page=yes"], "takes no value")]:
            with self.subTest(options):
                self.refused(2, [fragment, "Try 'peltra-pack --help'"], *options)
        self.write(self.stub, stub_without_manifest())
        self.refused(1, ["has no manifest (RT_MANIFEST 1)", "--manifest FILE"],
                     "--dpi-awareness", "unaware")
        # Without the options such a stub packs as before, and with a manifest given it
        # gets that one.
        self.assertNotIn(24, {k[0] for k in resources(self.pack_with())})
        path = self.write(self.path("app.manifest"), launcher_manifest())
        exe = self.pack_with("--manifest", path, "--utf8-code-page")
        self.assertEqual(settings_of(resources(exe)[(24, 1, 0)])["activeCodePage"], "UTF-8")

    def test_a_stub_whose_manifest_windows_refuses_is_refused(self):
        # Windows starts no program whose manifest is not well-formed: with manifest options
        # or without, by pack and by attach.
        for manifest, fragment in [(b"<assembly", "is not well-formed XML"),
                                   ("\ufeff<?xml version='1.0' encoding='UTF-8'?><assembly/>"
                                    .encode("utf-16-le"), "encoding UTF-16, UTF-16LE or"),
                                   (b"<assembly/>".decode().encode("utf-16-be"), "is UTF-16"),
                                   (b" " * (1024 * 1024 + 1), "more than the 1 MiB")]:
            with self.subTest(fragment):
                self.write(self.stub, rf.stub_image(manifest=manifest))
                for options in ([], ["--product", "P"]):
                    self.refused(1, ["the manifest of '", fragment, "nothing was written"],
                                 *options)
                    self.refused(1, [fragment, "nothing was written"], *options,
                                 command="attach")
        # A manifest in UTF-16, which Windows reads, packs as it is; settings in it want one
        # in UTF-8.
        text = launcher_manifest().replace(b'encoding="UTF-8"', b'encoding="UTF-16"')
        utf16 = "\ufeff".encode("utf-16-le") + text.decode().encode("utf-16-le")
        self.write(self.stub, rf.stub_image(manifest=utf16))
        self.assertEqual(resources(self.pack_with())[(24, 1, 0)], utf16)
        self.refused(1, ["is UTF-16, and the packer makes settings in UTF-8 manifests only",
                         "--manifest FILE"], "--utf8-code-page")

    def test_the_identity_is_the_one_windows_reads(self):
        # An element of that name in another namespace, before the manifest's own, keeps its
        # name; the manifest's own takes the product.
        foreign = b'<x:assemblyIdentity xmlns:x="urn:other" name="Foreign" version="9.9.9.9"/>'
        manifest = launcher_manifest().replace(b"  <assemblyIdentity", b"  " + foreign +
                                               b"\n  <assemblyIdentity", 1)
        self.assertIn(foreign, manifest)
        for source in ("stub", "file"):
            with self.subTest(source):
                if source == "stub":
                    self.write(self.stub, rf.stub_image(manifest=manifest))
                    exe = self.pack_with("--product", "Widget", "--version", "2.1")
                else:
                    path = self.write(self.path("app.manifest"), manifest)
                    exe = self.pack_with("--manifest", path, "--product", "Widget",
                                         "--version", "2.1")
                made = resources(exe)[(24, 1, 0)]
                self.assertIn(foreign, made)
                identity = ET.fromstring(made).find(ASM1 + "assemblyIdentity")
                self.assertEqual((identity.get("name"), identity.get("version")),
                                 ("Widget", "2.1.0.0"))
        # A manifest with no identity of its own gets none.
        self.write(self.stub, rf.stub_image(manifest=launcher_manifest().replace(
            b"<assemblyIdentity", b"<x:assemblyIdentity xmlns:x=\"urn:other\"", 1)))
        self.refused(1, ["has no assemblyIdentity element of its own"], "--product", "Widget")


def stub_without_manifest():
    tree = rf.stub_resources()
    del tree[24]
    return pe_builder.build_image(resources=tree)


if __name__ == "__main__":
    unittest.main()
