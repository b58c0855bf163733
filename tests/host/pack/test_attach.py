"""attach on stubs of every layout: the payload becomes RT_RCDATA 27, every other resource
and section stays byte for byte, the headers agree with the new layout. Malformed stubs are
refused without a crash (these tests run the sanitized build)."""
import os
import struct
import unittest

import pefile

import pe_builder
from pack_support import PackTestCase, resources, run

PAYLOAD = b"QJZ any bytes at all: attach does not look at them" * 3
E_LFANEW = 0x80
OPTIONAL = E_LFANEW + 24
SECTIONS = OPTIONAL + 240
WITH_PAYLOAD = {10: {5: {0: b"five"}, 27: {0: b"old payload", 1033: b"old, in English"}},
                16: {1: {0: b"version"}}}
NAMED = {"BLOB": {"NAMED": {0: b"blob"}, 3: {1033: b"three"}}, 24: {1: {0: b"<assembly/>"}}}
CERTIFICATE = struct.pack("<IHH", 16, 0x200, 2) + b"signature"


def without_payload(tree):
    return {k: v for k, v in tree.items() if k[:2] != (10, 27)}


def section_bytes(image):
    return {(s.Name, s.VirtualAddress): s.get_data() for s in image.sections}


class Layouts(PackTestCase):
    def attach(self, stub_bytes, *extra, payload=PAYLOAD):
        stub = self.write(self.path("in.exe"), stub_bytes)
        self.write(self.path("p.bin"), payload)
        out = self.path("out.exe")
        return run("attach", stub, self.path("p.bin"), "-o", out, *extra), stub, out

    def check_image(self, stub, out, added_section):
        before, after = pefile.PE(stub), pefile.PE(out)
        self.assertTrue(after.verify_checksum())
        self.assertEqual(len(after.sections), len(before.sections) + int(added_section))
        opt = after.OPTIONAL_HEADER
        ends = [s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData) for s in after.sections]
        self.assertEqual(opt.SizeOfImage, pe_builder._align(max(ends), opt.SectionAlignment))
        spans = sorted((s.PointerToRawData, s.PointerToRawData + s.SizeOfRawData)
                       for s in after.sections)
        for (_, end), (start, _) in zip(spans, spans[1:]):
            self.assertLessEqual(end, start)
        rsrc = after.OPTIONAL_HEADER.DATA_DIRECTORY[2]
        self.assertEqual(rsrc.VirtualAddress, max(s.VirtualAddress for s in after.sections))
        # Every section but the one rewritten keeps its bytes.
        kept = section_bytes(before)
        for key, data in section_bytes(after).items():
            if key in kept and key[1] != rsrc.VirtualAddress:
                self.assertEqual(data, kept[key], key)
        return before, after

    def test_every_layout_takes_the_payload_and_keeps_the_rest(self):
        cases = [
            ("no resources", dict(layout=("text", "reloc")), True),
            ("resources before relocations", dict(layout=("text", "rsrc", "reloc")), True),
            ("resources last", dict(layout=("text", "reloc", "rsrc")), False),
            ("payload replaced", dict(layout=("text", "data", "rsrc"), resources=WITH_PAYLOAD),
             False),
            ("string names", dict(layout=("text", "rsrc", "data"), resources=NAMED), True),
        ]
        for what, kwargs, added in cases:
            with self.subTest(what):
                result, stub, out = self.attach(pe_builder.build_image(**kwargs))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_image(stub, out, added)
                self.assertEqual(without_payload(resources(out)), without_payload(resources(stub)))
                payload = {k: v for k, v in resources(out).items() if k[:2] == (10, 27)}
                self.assertEqual(payload, {(10, 27, 0): PAYLOAD})

    def test_attaching_again_replaces_the_payload_in_place(self):
        result, stub, out = self.attach(pe_builder.build_image(layout=("text", "rsrc", "reloc")))
        self.assertEqual(result.returncode, 0)
        again = self.path("again.exe")
        self.write(self.path("second.bin"), b"second")
        self.assertEqual(run("attach", out, self.path("second.bin"), "-o", again).returncode, 0)
        self.assertEqual(len(pefile.PE(again).sections), len(pefile.PE(out).sections))
        self.assertEqual(resources(again)[(10, 27, 0)], b"second")
        self.assertEqual(without_payload(resources(again)), without_payload(resources(stub)))

    def test_bytes_after_the_sections_follow_the_new_section(self):
        result, stub, out = self.attach(pe_builder.build_image(overlay=b"overlay bytes"))
        self.assertEqual(result.returncode, 0)
        self.check_image(stub, out, True)
        self.assertTrue(self.read(out).endswith(b"overlay bytes"))

    def test_odd_sized_payloads_land_whole(self):
        for size in (0, 1, 2, 3, 511, 513):
            with self.subTest(size):
                result, stub, out = self.attach(pe_builder.build_image(), payload=b"\xAB" * size)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_image(stub, out, True)
                self.assertEqual(resources(out)[(10, 27, 0)], b"\xAB" * size)

    def test_a_signed_stub_is_refused_unless_the_signature_is_dropped(self):
        signed = pe_builder.build_image(certificate=CERTIFICATE, overlay=b"before")
        result, _, out = self.attach(signed)
        self.assert_fails(result, 1, "Authenticode signature", "sign the packed file afterwards")
        self.assertFalse(os.path.exists(out))
        result, stub, out = self.attach(signed, "--strip-signature")
        self.assertEqual(result.returncode, 0, result.stderr)
        _, after = self.check_image(stub, out, True)
        self.assertEqual(after.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size, 0)
        data = self.read(out)
        self.assertTrue(data.rstrip(b"\0").endswith(b"before"))
        self.assertNotIn(b"signature", data)

    def test_a_stub_without_room_for_another_section_header_is_refused(self):
        for what, kwargs in [("headers full", dict(size_of_headers=0x200)),
                             ("room in use", dict(extra_section_headers=1))]:
            with self.subTest(what):
                result, _, out = self.attach(pe_builder.build_image(**kwargs))
                self.assert_fails(result, 1, "no free room in its headers")
                self.assertFalse(os.path.exists(out))


def patched(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


class MalformedStubs(PackTestCase):
    def test_are_refused_without_a_crash(self):
        good = pe_builder.build_image(layout=("text", "rsrc", "reloc"))
        rsrc = pefile.PE(data=good).sections[1].PointerToRawData
        text = SECTIONS  # the first section header
        cases = [
            ("empty", b"", "too short for a DOS header"),
            ("truncated DOS header", good[:40], "too short for a DOS header"),
            ("no MZ", b"XY" + good[2:], "no MZ signature"),
            ("e_lfanew past the end", patched(good, 0x3C, "<I", 0xFFFFFF00), "e_lfanew points"),
            ("no PE signature", patched(good, 0x3C, "<I", 0x40), "no PE signature"),
            ("truncated in the section table", good[:SECTIONS + 20], "section table lies past"),
            ("section table out of bounds", patched(good, E_LFANEW + 6, "<H", 0xFFFF),
             "section table lies past"),
            ("short optional header", patched(good, E_LFANEW + 20, "<H", 0x10), "too short"),
            ("PE32", patched(good, OPTIONAL, "<H", 0x10B), "not a PE32+"),
            ("odd file alignment", patched(good, OPTIONAL + 36, "<I", 0x300), "powers of two"),
            ("headers past the end", patched(good, OPTIONAL + 60, "<I", 0x10000000), "SizeOfHeaders"),
            ("no resource directory slot", patched(good, OPTIONAL + 108, "<I", 2),
             "no resource directory entry"),
            ("section data past the end", patched(good, text + 20, "<I", 0x7FFFFF00),
             "data lies past the end"),
            ("truncated section data", good[:rsrc + 8], "data lies past the end"),
            ("resource directory outside the sections", patched(good, OPTIONAL + 112 + 16, "<I",
                                                                 0x900000), "outside every section"),
            ("resource tree loops", patched(good, rsrc + 20, "<I", 0x80000000), "three levels"),
            ("too many resource entries", patched(good, rsrc + 14, "<H", 0x7FFF), "more entries"),
            ("string name out of bounds", patched(good, rsrc + 16, "<I", 0x8000FFF0), "past the end"),
            ("resource data outside the image", patched(good, rsrc + 72, "<I", 0x900000),
             "outside the image's sections"),
        ]
        payload = self.write(self.path("p.bin"), PAYLOAD)
        for what, data, reason in cases:
            with self.subTest(what):
                stub = self.write(self.path("bad.exe"), data)
                out = self.path("out.exe")
                result = run("attach", stub, payload, "-o", out)
                self.assert_fails(result, 1, reason)
                self.assertFalse(os.path.exists(out))
                self.assert_fails(run("list", stub), 1)

    def test_a_tree_that_names_the_same_bytes_many_times(self):
        # Resource data entries that share their data are written once; data that overlap
        # otherwise, and one long name under many entries, would make the new section grow
        # with their number and are refused.
        count = 300
        datas = [bytes([i % 251]) * 1024 for i in range(count)]
        names = {"N%04d" % i: {0: datas[i]} for i in range(count - 1)}
        names["L" * 30000] = {0: b"long"}
        tree = {10: {1: {language: datas[language] for language in range(count)}}, "NAMES": names}
        good = pe_builder.build_image(resources=tree)
        image = pefile.PE(data=good)
        by_id = {str(t.name) if t.name is not None else t.id: t
                 for t in image.DIRECTORY_ENTRY_RESOURCE.entries}
        leaves = [lang.data.struct for lang in by_id[10].directory.entries[0].directory.entries]
        named = by_id["NAMES"].directory.entries
        long_name = next(e for e in named if len(str(e.name)) == 30000).struct.Name
        image.close()

        def patched_leaves(place):
            out = bytearray(good)
            for k, leaf in enumerate(leaves):
                struct.pack_into("<II", out, leaf.get_file_offset(), *place(k))
            return bytes(out)

        first = (leaves[0].OffsetToData, 1024)
        shared = self.write(self.path("shared.exe"), patched_leaves(lambda k: first))
        payload = self.write(self.path("p.bin"), PAYLOAD)
        out = self.path("out.exe")
        result = run("attach", shared, payload, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        packed = pefile.PE(out)
        kept = [lang.data.struct for t in packed.DIRECTORY_ENTRY_RESOURCE.entries if t.id == 10
                for n in t.directory.entries if n.id == 1 for lang in n.directory.entries]
        self.assertEqual({(leaf.OffsetToData, leaf.Size) for leaf in kept},
                         {(kept[0].OffsetToData, 1024)})
        self.assertEqual(len(kept), count)
        # The new resource section (the last) holds the shared kilobyte once.
        old = pefile.PE(shared).sections[1].SizeOfRawData
        self.assertLess(packed.sections[-1].SizeOfRawData, old - (count - 10) * 1024)
        packed.close()
        os.remove(out)

        overlapping = patched_leaves(lambda k: (first[0] + 8 * k, count * 1024 - 8 * k))
        names_shared = bytearray(good)
        for entry in named:
            struct.pack_into("<I", names_shared, entry.struct.get_file_offset(), long_name)
        for data, reason in [(overlapping, "their data overlap"),
                             (bytes(names_shared), "names add up to more than the section")]:
            with self.subTest(reason):
                stub = self.write(self.path("bad.exe"), data)
                self.assert_fails(run("attach", stub, payload, "-o", out), 1,
                                  "malformed resource section", reason)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
