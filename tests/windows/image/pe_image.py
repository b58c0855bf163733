"""Reading the parts of a PE image that these tests look at, with pefile."""
import os
import shutil
import struct
import sys

import pefile

sys.path.insert(0, os.path.join(os.environ.get("PELTRA_SOURCE", ""), "tests", "support"))
import peltra_testing  # noqa: E402

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24
PAYLOAD_ID = 27


def load(path):
    return pefile.PE(path)


def resources(pe):
    """{(type, id, language id): bytes} for every resource of the image."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found[(kind.id, name.id, language.id)] = pe.get_data(
                    entry.OffsetToData, entry.Size)
    return found


def resource_span(path, kind, name):
    """(file offset, size) of the one resource of this type and id in the image at `path`."""
    pe = load(path)
    try:
        [entry] = [e for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == kind
                   for e in t.directory.entries if e.id == name]
        [language] = entry.directory.entries
        data = language.data.struct
        return pe.get_offset_from_rva(data.OffsetToData), data.Size
    finally:
        pe.close()


def version_strings(pe):
    """The version block's string tables: {language-and-code-page key: {name: value}}."""
    tables = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in
                                             table.entries.items()}
    return tables


def version_translations(pe):
    """The version block's translation entries as (language, code page) pairs."""
    pairs = []
    for info in pe.FileInfo[0]:
        for var in getattr(info, "Var", []):
            text = var.entry.get(b"Translation")
            if text is not None:
                words = [int(w, 16) for w in text.split()]
                pairs += list(zip(words[0::2], words[1::2]))
    return pairs


def check_version_block(test, pe, company, product, version):
    """Asserts the whole version block for the three build-time values (version x.y.z)."""
    major, minor, patch = (int(p) for p in version.split("."))
    fixed = pe.VS_FIXEDFILEINFO[0]
    test.assertEqual(fixed.Signature, 0xFEEF04BD)
    for ms, ls in ((fixed.FileVersionMS, fixed.FileVersionLS),
                   (fixed.ProductVersionMS, fixed.ProductVersionLS)):
        test.assertEqual((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), (major, minor, patch, 0))
    test.assertEqual((fixed.FileFlagsMask, fixed.FileFlags), (0x3F, 0))
    test.assertEqual((fixed.FileOS, fixed.FileType, fixed.FileSubtype), (4, 1, 0))  # NT, app
    test.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))
    four_parts = version + ".0"
    test.assertEqual(version_strings(pe), {"000004b0": {
        "CompanyName": company, "ProductName": product,
        "ProductVersion": four_parts, "FileVersion": four_parts,
        "OriginalFilename": product + ".exe", "InternalName": product,
        "FileDescription": product + ".exe"}})
    test.assertEqual(version_translations(pe), [(0x0000, 0x04B0)])


def icon_group(data):
    """(reserved, type, [(width, height, colours, reserved, planes, bits, bytes, id)])."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    entries = [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(count)]
    if len(data) != 6 + 14 * count:
        raise ValueError(f"icon group of {len(data)} bytes for {count} entries")
    return reserved, kind, entries


def png_header(data):
    """(width, height, bit depth, colour type) from a PNG's IHDR, or None if not a PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBB", data[16:26])


def make_app_dir(root, main_library_dir):
    """A small application directory: the main library and a data file in a subdirectory."""
    app = os.path.join(root, "app")
    os.makedirs(os.path.join(app, "data"))
    shutil.copy(os.path.join(main_library_dir, "main.dll"), app)
    with open(os.path.join(app, "data", "notes.txt"), "w") as f:
        f.write("packed by the image tests\n")
    return app
