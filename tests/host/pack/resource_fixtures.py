"""Resources as a stub carries them, made here independently of the packer: a version block
laid out as resource compilers lay it out, icon files with PNG and bitmap images, a manifest,
and readers for what the packer writes back."""
import struct
import zlib

import pe_builder

STUB_STRINGS = [("CompanyName", "Corvane Sp. z .o.o."), ("ProductName", "Halvora"),
                ("ProductVersion", "1.2.0.0"), ("FileVersion", "1.2.0.0"),
                ("OriginalFilename", "Halvora.exe"), ("InternalName", "Halvora"),
                ("FileDescription", "Halvora.exe")]

MANIFEST = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <!-- <assemblyIdentity name="in a comment"/> -->
  <assemblyIdentity type="win32" name="Mini" version="1.0.0.0"/>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
"""


def _node(key, value, children=(), text=True, value_length=None):
    """One node of a version block: header, key, value and children at 4-byte boundaries;
    its length leaves out the padding after it."""
    out = bytearray(6) + key.encode("utf-16-le") + b"\0\0"
    out += b"\0" * (-len(out) % 4)
    out += value
    for child in children:
        out += b"\0" * (-len(out) % 4)
        out += child
    if value_length is None:
        value_length = len(value) // 2 if text else len(value)
    struct.pack_into("<HHH", out, 0, len(out), value_length, 1 if text else 0)
    return bytes(out)


def version_block(strings=STUB_STRINGS, version=(1, 2, 0, 0), table="000004b0"):
    a, b, c, d = version
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, a << 16 | b, c << 16 | d, a << 16 | b,
                        c << 16 | d, 0x3F, 0, 4, 1, 0, 0, 0)
    entries = [_node(k, (v + "\0").encode("utf-16-le")) for k, v in strings]
    string_info = _node("StringFileInfo", b"", [_node(table, b"", entries)], value_length=0)
    var_info = _node("VarFileInfo", b"", [_node("Translation", struct.pack("<HH", 0, 0x4B0),
                                                text=False)], value_length=0)
    return _node("VS_VERSION_INFO", fixed, [string_info, var_info], text=False)


def png(size, seed=0):
    """A square 8-bit RGBA PNG image."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\0" + bytes((seed + x + y) % 256 for x in range(4 * size))
                    for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bitmap(size, bits=32):
    """An icon bitmap: BITMAPINFOHEADER (twice the height), colour rows, mask rows."""
    palette = 4 * (1 << bits) if bits <= 8 else 0
    colour_row = (size * bits + 31) // 32 * 4
    mask_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    return header + bytes(palette) + b"\x55" * (colour_row * size) + bytes(mask_row * size)


def ico(images, entries=None):
    """An icon file of `images` [(size, bytes)]; `entries` may replace the directory entries
    [(width, height, colours, reserved, planes, bits, bytes, offset)]."""
    offset = 6 + 16 * len(images)
    made = []
    for size, data in images:
        made.append((size % 256, size % 256, 0, 0, 1, 32, len(data), offset))
        offset += len(data)
    entries = entries or made
    return (struct.pack("<HHH", 0, 1, len(entries)) +
            b"".join(struct.pack("<BBBBHHII", *e) for e in entries) +
            b"".join(data for _, data in images))


def icon_entries(icon_file):
    """The directory entries of an icon file as (first 12 bytes, image bytes)."""
    count = struct.unpack_from("<H", icon_file, 4)[0]
    out = []
    for i in range(count):
        entry = icon_file[6 + 16 * i:6 + 16 * i + 16]
        size, offset = struct.unpack_from("<II", entry, 8)
        out.append((entry[:12], icon_file[offset:offset + size]))
    return out


STUB_ICONS = [png(16, 1), png(32, 2)]


def stub_resources(version=None, manifest=MANIFEST, extra=None):
    tree = {3: {i + 1: {0: data} for i, data in enumerate(STUB_ICONS)},
            14: {1: {0: struct.pack("<HHH", 0, 1, len(STUB_ICONS)) + b"".join(
                struct.pack("<BBBBHHIH", s, s, 0, 0, 0, 32, len(d), i + 1)
                for i, (s, d) in enumerate(zip((16, 32), STUB_ICONS)))}},
            16: {1: {0: version if version is not None else version_block()}},
            24: {1: {0: manifest}}}
    tree.update(extra or {})
    return tree


def stub_image(**kwargs):
    """A stub with the resources of the launcher's kind."""
    return pe_builder.build_image(resources=stub_resources(**kwargs))


def settings_text(data):
    """The package settings resource as (name, value) lines, checking its form."""
    text = data.decode("utf-16-le")
    assert text.endswith("\n") and "\0" not in text, repr(text)
    return [tuple(line.split("=", 1)) for line in text[:-1].split("\n")]
