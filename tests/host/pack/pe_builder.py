"""Small PE32+ images for the packer's tests, with their layout chosen by the test: sections
in a given order (the resource section last, in the middle, or absent), a resource tree,
an Authenticode-like certificate table, an overlay. The images are real programs: their
entry point returns 42 (the exit code), so Wine can show they still load and run once the
packer is done with them.
"""
import struct

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
EXIT_CODE = 42
TEXT = b"\xb8" + EXIT_CODE.to_bytes(4, "little") + b"\xc3"  # mov eax, 42; ret


def _align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def resource_section(tree, rva):
    """The bytes of a resource section at `rva` for {type: {name: {language: bytes}}}; names
    are ints or strs. Laid out tables first, then data entries, strings and data."""
    def ordered(level):
        return sorted(level.items(), key=lambda kv: (isinstance(kv[0], int), kv[0]))

    tables, leaves, strings = [], [], []
    def plan(level, depth):
        index = len(tables)
        tables.append(None)
        children = []
        for name, value in ordered(level):
            if isinstance(name, str):
                strings.append(name)
            if depth < 2:
                children.append((name, plan(value, depth + 1)))
            else:
                leaves.append(value)
                children.append((name, ("leaf", len(leaves) - 1)))
        tables[index] = children
        return ("table", index)
    plan(tree, 0)

    table_offsets, cursor = [], 0
    for children in tables:
        table_offsets.append(cursor)
        cursor += 16 + 8 * len(children)
    leaf_offsets = []
    for _ in leaves:
        leaf_offsets.append(cursor)
        cursor += 16
    string_offsets = {}
    for s in strings:
        string_offsets.setdefault(s, cursor)
        cursor += 2 + 2 * len(s)
    data_offsets = []
    for data in leaves:
        cursor = _align(cursor, 8)
        data_offsets.append(cursor)
        cursor += len(data)

    out = bytearray(cursor)
    for index, children in enumerate(tables):
        at = table_offsets[index]
        named = sum(isinstance(name, str) for name, _ in children)
        struct.pack_into("<IIHHHH", out, at, 0, 0, 4, 0, named, len(children) - named)
        for i, (name, (kind, target)) in enumerate(children):
            if isinstance(name, str):
                field = 0x80000000 | string_offsets[name]
            else:
                field = name
            offset = (0x80000000 | table_offsets[target]) if kind == "table" else leaf_offsets[target]
            struct.pack_into("<II", out, at + 16 + 8 * i, field, offset)
    for i, data in enumerate(leaves):
        struct.pack_into("<IIII", out, leaf_offsets[i], rva + data_offsets[i], len(data), 1252, 0)
        out[data_offsets[i]:data_offsets[i] + len(data)] = data
    for s, at in string_offsets.items():
        encoded = s.encode("utf-16-le")
        struct.pack_into("<H", out, at, len(s))
        out[at + 2:at + 2 + len(encoded)] = encoded
    return bytes(out)


def build_image(layout=("text", "rsrc", "reloc"), resources=None, size_of_headers=0x400,
                certificate=None, overlay=b"", extra_section_headers=0):
    """A PE32+ GUI program. `layout` orders the sections: "text", "rsrc", "reloc", "data".
    `extra_section_headers` fills the header room with that many dummy headers' worth of
    nonzero bytes after the table, to leave no room for another section."""
    resources = resources if resources is not None else {16: {1: {0: b"version block"}}}
    sections, rva = [], SECTION_ALIGNMENT
    for kind in layout:
        if kind == "text":
            body, flags = TEXT, 0x60000020
        elif kind == "rsrc":
            body, flags = resource_section(resources, rva), 0x40000040
        elif kind == "reloc":
            body, flags = struct.pack("<II", SECTION_ALIGNMENT, 8), 0x42000040
        else:
            body, flags = b"data" * 16, 0xC0000040
        sections.append((kind, rva, body, flags))
        rva += _align(max(len(body), 1), SECTION_ALIGNMENT)
    size_of_image = rva

    e_lfanew = 0x80
    optional_size = 240
    table_at = e_lfanew + 24 + optional_size
    raw, file_offset = [], size_of_headers
    for kind, rva_, body, flags in sections:
        raw.append(file_offset)
        file_offset += _align(len(body), FILE_ALIGNMENT)

    out = bytearray(size_of_headers)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, e_lfanew)
    out[e_lfanew:e_lfanew + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", out, e_lfanew + 4, 0x8664, len(sections), 0, 0, 0,
                     optional_size, 0x0022)
    o = e_lfanew + 24
    text_rva = next(r for k, r, _, _ in sections if k == "text")
    initialized = sum(_align(len(b), FILE_ALIGNMENT) for k, _, b, _ in sections if k != "text")
    struct.pack_into("<HBBIIIII", out, o, 0x20B, 2, 0, FILE_ALIGNMENT, initialized, 0,
                     text_rva, text_rva)
    struct.pack_into("<QII", out, o + 24, 0x140000000, SECTION_ALIGNMENT, FILE_ALIGNMENT)
    struct.pack_into("<HHHHHH", out, o + 40, 6, 0, 0, 0, 6, 0)
    struct.pack_into("<IIII", out, o + 52, 0, size_of_image, size_of_headers, 0)
    struct.pack_into("<HH", out, o + 68, 2, 0x8100)
    struct.pack_into("<QQQQII", out, o + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)

    def directory(index, address, size):
        struct.pack_into("<II", out, o + 112 + 8 * index, address, size)

    for i, (kind, rva_, body, flags) in enumerate(sections):
        header = table_at + 40 * i
        name = {"text": b".text", "rsrc": b".rsrc", "reloc": b".reloc", "data": b".data"}[kind]
        struct.pack_into("<8sIIIIIIHHI", out, header, name, len(body), rva_,
                         _align(len(body), FILE_ALIGNMENT), raw[i], 0, 0, 0, 0, flags)
        if kind == "rsrc":
            directory(2, rva_, len(body))
        if kind == "reloc":
            directory(5, rva_, len(body))
    filler_at = table_at + 40 * len(sections)
    for i in range(40 * extra_section_headers):
        out[filler_at + i] = 0xEE

    for (kind, rva_, body, flags), at in zip(sections, raw):
        out += b"\0" * (at - len(out))
        out += body
        out += b"\0" * (_align(len(out), FILE_ALIGNMENT) - len(out))
    out += overlay
    if certificate is not None:
        out += b"\0" * (_align(len(out), 8) - len(out))
        directory(4, len(out), len(certificate))
        out += certificate
    return bytes(out)
