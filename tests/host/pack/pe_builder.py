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
    def body(kind, rva):
        if kind == "text":
            return TEXT, 0x60000020, None
        if kind == "rsrc":
            return resource_section(resources, rva), 0x40000040, 2
        if kind == "reloc":
            return struct.pack("<II", SECTION_ALIGNMENT, 8), 0x42000040, 5
        return b"data" * 16, 0xC0000040, None
    return _image([(kind, lambda rva, kind=kind: body(kind, rva)) for kind in layout],
                  size_of_headers=size_of_headers, certificate=certificate, overlay=overlay,
                  extra_section_headers=extra_section_headers)


def _image(sections, size_of_headers=0x400, certificate=None, overlay=b"",
           extra_section_headers=0, machine=0x8664, characteristics=0x0022, extra_directories=(),
           subsystem=2):
    """The image of `sections`, each (kind, make) where make(rva) gives (bytes, flags, the
    index of the data directory that spans the section or None); `extra_directories` are
    (index, rva, size) of directories that point inside sections."""
    placed, rva = [], SECTION_ALIGNMENT
    for kind, make in sections:
        body, flags, index = make(rva)
        placed.append((kind, rva, body, flags, index))
        rva += _align(max(len(body), 1), SECTION_ALIGNMENT)
    size_of_image = rva

    e_lfanew = 0x80
    optional_size = 240
    table_at = e_lfanew + 24 + optional_size
    raw, file_offset = [], size_of_headers
    for kind, rva_, body, flags, index in placed:
        raw.append(file_offset)
        file_offset += _align(len(body), FILE_ALIGNMENT)

    out = bytearray(size_of_headers)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, e_lfanew)
    out[e_lfanew:e_lfanew + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", out, e_lfanew + 4, machine, len(placed), 0, 0, 0,
                     optional_size, characteristics)
    o = e_lfanew + 24
    text_rva = next(r for k, r, _, _, _ in placed if k == "text")
    initialized = sum(_align(len(b), FILE_ALIGNMENT) for k, _, b, _, _ in placed if k != "text")
    struct.pack_into("<HBBIIIII", out, o, 0x20B, 2, 0, FILE_ALIGNMENT, initialized, 0,
                     text_rva, text_rva)
    struct.pack_into("<QII", out, o + 24, 0x140000000, SECTION_ALIGNMENT, FILE_ALIGNMENT)
    struct.pack_into("<HHHHHH", out, o + 40, 6, 0, 0, 0, 6, 0)
    struct.pack_into("<IIII", out, o + 52, 0, size_of_image, size_of_headers, 0)
    struct.pack_into("<HH", out, o + 68, subsystem, 0x8100)
    struct.pack_into("<QQQQII", out, o + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)

    def directory(index, address, size):
        struct.pack_into("<II", out, o + 112 + 8 * index, address, size)

    names = {"text": b".text", "rsrc": b".rsrc", "reloc": b".reloc", "data": b".data",
             "rdata": b".rdata"}
    for i, (kind, rva_, body, flags, index) in enumerate(placed):
        header = table_at + 40 * i
        struct.pack_into("<8sIIIIIIHHI", out, header, names[kind], len(body), rva_,
                         _align(len(body), FILE_ALIGNMENT), raw[i], 0, 0, 0, 0, flags)
        if index is not None:
            directory(index, rva_, len(body))
    for index, address, size in extra_directories:
        directory(index, address, size)
    filler_at = table_at + 40 * len(placed)
    for i in range(40 * extra_section_headers):
        out[filler_at + i] = 0xEE

    for (kind, rva_, body, flags, index), at in zip(placed, raw):
        out += b"\0" * (at - len(out))
        out += body
        out += b"\0" * (_align(len(out), FILE_ALIGNMENT) - len(out))
    out += overlay
    if certificate is not None:
        out += b"\0" * (_align(len(out), 8) - len(out))
        directory(4, len(out), len(certificate))
        out += certificate
    return bytes(out)


RDATA_RVA = 2 * SECTION_ALIGNMENT  # the second section of build_dll's images


def _tables(exports, imports, delay_imports, name):
    """The .rdata section of a DLL at RDATA_RVA: export table, import table and delay-load
    table, and the (index, rva, size) of each directory."""
    data = bytearray()
    def put(blob, align=4):
        data.extend(b"\0" * (_align(len(data), align) - len(data)))
        at = RDATA_RVA + len(data)
        data.extend(blob)
        return at
    def text(s):
        return put(s.encode("latin-1") + b"\0", 2)

    directories = []
    if exports:
        dll_name = text(name)
        names = [text(e) for e in exports]
        functions = put(struct.pack("<%dI" % len(exports), *([0x1000] * len(exports))))
        name_table = put(struct.pack("<%dI" % len(names), *names))
        ordinals = put(struct.pack("<%dH" % len(names), *range(len(names))))
        table = put(struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, dll_name, 1, len(exports),
                                len(names), functions, name_table, ordinals))
        directories.append((0, table, 40))
    def thunk_tables(dll):
        hint = put(struct.pack("<H", 0) + b"f\0", 2)
        lookup = put(struct.pack("<QQ", hint, 0), 8)
        address = put(struct.pack("<QQ", hint, 0), 8)
        return text(dll), lookup, address
    if imports:
        descriptors = [thunk_tables(dll) for dll in imports]
        table = put(b"".join(struct.pack("<IIIII", lookup, 0, 0, dll, address)
                             for dll, lookup, address in descriptors) + bytes(20))
        directories.append((1, table, 20 * (len(imports) + 1)))
    if delay_imports:
        descriptors = [thunk_tables(dll) for dll in delay_imports]
        table = put(b"".join(struct.pack("<IIIIIIII", 1, dll, 0, address, lookup, 0, 0, 0)
                             for dll, lookup, address in descriptors) + bytes(32))
        directories.append((13, table, 32 * (len(delay_imports) + 1)))
    return bytes(data or b"\0"), directories


def build_dll(exports=("run_code",), imports=("KERNEL32.dll", "msvcrt.dll"), delay_imports=(),
              machine=0x8664, dll=True, name="main.dll", resources=None, subsystem=2):
    """A PE32+ DLL with these exports and imports, as the main library check reads them (the
    code does nothing; these images are checked, not run); with `resources` a resource section
    after the others."""
    rdata, directories = _tables(exports, imports, delay_imports, name)
    sections = [("text", lambda rva: (TEXT, 0x60000020, None)),
                ("rdata", lambda rva: (rdata, 0x40000040, None)),
                ("reloc", lambda rva: (struct.pack("<II", SECTION_ALIGNMENT, 8), 0x42000040, 5))]
    if resources is not None:
        sections.append(("rsrc", lambda rva: (resource_section(resources, rva), 0x40000040, 2)))
    return _image(sections, machine=machine, characteristics=0x2022 if dll else 0x0022,
                  extra_directories=directories, subsystem=subsystem)


def build_program(imports=("KERNEL32.dll",), resources=None, subsystem=3, machine=0x8664):
    """A PE32+ program (no IMAGE_FILE_DLL, no exports) of `subsystem`, as the program form's
    check and identity read it."""
    return build_dll(exports=(), imports=imports, dll=False, name="program.exe",
                     resources=resources, subsystem=subsystem, machine=machine)
