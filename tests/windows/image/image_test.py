"""The built stub and a packed executable carry the image settings, manifest, icons and version
block that the shell and the loader read, all language neutral; attaching a payload keeps them
unchanged, and pack changes only the version block, to the package's own name.

usage: image_test.py COMPANY PRODUCT VERSION MAIN_LIBRARY_DIR (the build settings)
"""
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import pefile

import pe_image
from pe_image import RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_RCDATA, RT_VERSION, PAYLOAD_ID
from peltra_testing import STUB, attach, pack

COMPANY, PRODUCT, VERSION, MAIN_LIBRARY_DIR = sys.argv[1:5]
del sys.argv[1:5]

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
IMAGE_RESOURCES = ({(RT_ICON, i) for i in range(1, 8)}
                   | {(RT_GROUP_ICON, 1), (RT_VERSION, 1), (RT_MANIFEST, 1)})

IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
IMAGE_FILE_DLL = 0x2000
# high-entropy VA, dynamic base, NX compatible, terminal-server aware
DLL_CHARACTERISTICS = 0x0020 | 0x0040 | 0x0100 | 0x8000

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and later
]


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        app = pe_image.make_app_dir(cls.tmp.name, MAIN_LIBRARY_DIR)
        packed = os.path.join(cls.tmp.name, "packed.exe")
        named = os.path.join(cls.tmp.name, "named.exe")
        payload = os.path.join(cls.tmp.name, "payload.bin")
        pack(app, named, "--payload-out", payload)
        attach(payload, packed)
        cls.stub = pe_image.load(STUB)
        cls.packed = pe_image.load(packed)
        cls.named = pe_image.load(named)
        cls.images = {"stub": cls.stub, "packed": cls.packed}

    @classmethod
    def tearDownClass(cls):
        cls.stub.close()
        cls.packed.close()
        cls.named.close()
        cls.tmp.cleanup()

    def test_image_settings(self):
        for name, pe in self.images.items():
            with self.subTest(image=name):
                header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
                self.assertEqual(header.Machine, 0x8664)
                self.assertEqual(optional.Magic, 0x20B)  # PE32+
                self.assertEqual(header.TimeDateStamp, 0)
                flags = header.Characteristics
                self.assertTrue(flags & IMAGE_FILE_EXECUTABLE_IMAGE)
                self.assertTrue(flags & IMAGE_FILE_LARGE_ADDRESS_AWARE)
                self.assertFalse(flags & IMAGE_FILE_DLL)
                # A dynamic base is only real if the relocations are still there.
                self.assertFalse(flags & IMAGE_FILE_RELOCS_STRIPPED)
                relocations = optional.DATA_DIRECTORY[
                    pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
                self.assertGreater(relocations.Size, 0)
                self.assertEqual(optional.Subsystem, 2)  # Windows GUI
                self.assertEqual((optional.MajorSubsystemVersion, optional.MinorSubsystemVersion),
                                 (6, 0))
                self.assertEqual(hex(optional.DllCharacteristics), hex(DLL_CHARACTERISTICS))
                self.assertEqual((optional.SizeOfStackReserve, optional.SizeOfStackCommit),
                                 (0x100000, 0x1000))
                self.assertEqual((optional.SizeOfHeapReserve, optional.SizeOfHeapCommit),
                                 (0x100000, 0x1000))
                imports = {entry.dll.decode().upper() for entry in pe.DIRECTORY_ENTRY_IMPORT}
                # KERNEL32, and SHELL32 at most; the launcher loads SHELL32 on first use
                # (paths/system_functions.h), so that a start which needs none of its functions
                # never pays for loading it.
                self.assertIn("KERNEL32.DLL", imports)
                self.assertLessEqual(imports, {"KERNEL32.DLL", "SHELL32.DLL"})

    def test_imported_functions_are_the_allowed_ones(self):
        allowed_path = os.path.join(os.environ["PELTRA_SOURCE"], "launcher", "imports.allow")
        with open(allowed_path) as f:
            allowed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
        imported = {"%s!%s" % (entry.dll.decode().upper(), item.name.decode())
                    for entry in self.stub.DIRECTORY_ENTRY_IMPORT for item in entry.imports}
        self.assertEqual(sorted(imported - allowed), [], "imports missing from imports.allow")
        self.assertNotIn("KERNEL32.DLL!GetFinalPathNameByHandleW", imported)

    def test_resources_are_language_neutral(self):
        expected = {"stub": IMAGE_RESOURCES,
                    "packed": IMAGE_RESOURCES | {(RT_RCDATA, PAYLOAD_ID)}}
        for name, pe in self.images.items():
            with self.subTest(image=name):
                found = pe_image.resources(pe)
                self.assertEqual(sorted(found), sorted(k + (0,) for k in expected[name]))

    def test_packing_keeps_the_image_resources(self):
        stub = pe_image.resources(self.stub)
        packed = pe_image.resources(self.packed)
        for key, data in stub.items():
            with self.subTest(resource=key):
                self.assertEqual(packed.get(key), data)

    def test_pack_names_the_package_after_its_output(self):
        # Nothing names it, and the stub's own values are placeholders.
        stub = pe_image.resources(self.stub)
        named = pe_image.resources(self.named)
        self.assertEqual(sorted(named), sorted(set(stub) | {(RT_RCDATA, PAYLOAD_ID, 0),
                                                            (RT_RCDATA, 28, 0)}))
        self.assertEqual({k: v for k, v in named.items() if k[0] not in (RT_VERSION, RT_RCDATA)},
                         {k: v for k, v in stub.items() if k[0] != RT_VERSION})
        self.assertEqual(pe_image.version_strings(self.named), {"000004b0": {
            "ProductName": "named", "ProductVersion": "0.0.0.0", "FileVersion": "0.0.0.0",
            "OriginalFilename": "named.exe", "InternalName": "named",
            "FileDescription": "named"}})

    def test_manifest(self):
        for name, pe in self.images.items():
            with self.subTest(image=name):
                self.check_manifest(ET.fromstring(pe_image.resources(pe)[(RT_MANIFEST, 1, 0)]))

    def check_manifest(self, root):
        def attributes(path):
            return [e.attrib for e in root.findall(path)]

        self.assertEqual(root.tag, ASM_V1 + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        self.assertEqual(attributes(ASM_V1 + "assemblyIdentity"),
                         [{"type": "win32", "name": "Mini", "version": "1.0.0.0"}])
        supported = attributes(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                               f"{COMPATIBILITY}supportedOS")
        self.assertEqual(supported, [{"Id": guid} for guid in SUPPORTED_OS])
        long_paths = root.findall(f"{ASM_V3}application/{ASM_V3}windowsSettings/"
                                  f"{SETTINGS_2016}longPathAware")
        self.assertEqual([e.text for e in long_paths], ["true"])
        self.assertEqual(
            attributes(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity"),
            [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
              "processorArchitecture": "*", "language": "*",
              "publicKeyToken": "6595b64144ccf1df"}])
        self.assertEqual(
            attributes(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                       f"{ASM_V3}requestedExecutionLevel"),
            [{"level": "asInvoker", "uiAccess": "false"}])

    def test_version_block(self):
        for name, pe in self.images.items():
            with self.subTest(image=name):
                pe_image.check_version_block(self, pe, COMPANY, PRODUCT, VERSION)

    def test_icons(self):
        for name, pe in self.images.items():
            with self.subTest(image=name):
                found = pe_image.resources(pe)
                reserved, kind, entries = pe_image.icon_group(found[(RT_GROUP_ICON, 1, 0)])
                self.assertEqual((reserved, kind), (0, 1))
                self.assertEqual(len(entries), len(ICON_SIZES))
                for icon_id, (size, entry) in enumerate(zip(ICON_SIZES, entries), start=1):
                    image = found[(RT_ICON, icon_id, 0)]
                    entered = size % 256  # the group enters 256 as 0
                    self.assertEqual(entry, (entered, entered, 0, 0, 0, 32, len(image), icon_id))
                    self.assertEqual(pe_image.png_header(image), (size, size, 8, 6), size)


if __name__ == "__main__":
    unittest.main()
