"""Cache mode: the settings (cache, content, keep-versions, hard-links), the entry index
(RT_RCDATA 29) and the entry hashes (RT_RCDATA 31) read back with pefile against the tree,
against an XXH64 of the payload and SHA-256 of the files computed here, the directory rules of
the cache folder, and verify's refusal of packages whose content value, index or hashes do not
match their payload (built with pe_builder, not with the packer)."""
import hashlib
import os
import struct
import unittest

import pe_builder
import resource_fixtures as rf
from pack_support import PackageCase, pt, resources, run

MAIN = pe_builder.build_dll()
TREE = {"main.dll": MAIN, "b/c.txt": b"see", "b.txt": b"bee!", "a.txt": b"a", "empty": b"",
        "\u00dcn\u00ef/x": b"xx"}
# The payload's order: the main library, then a depth-first walk in code point order.
TREE_INDEX = [("main.dll", len(MAIN)), ("a.txt", 1), ("b\\c.txt", 3), ("b.txt", 4),
              ("empty", 0), ("\u00dcn\u00ef\\x", 2)]

M64 = (1 << 64) - 1
P1, P2, P3, P4, P5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                      0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)


def _rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def _round(acc, lane):
    return _rotl((acc + lane * P2) & M64, 31) * P1 & M64


def xxh64(data):
    """XXH64 with seed 0, from the algorithm's description."""
    n, i = len(data), 0
    if n >= 32:
        v = [(P1 + P2) & M64, P2, 0, -P1 & M64]
        while i + 32 <= n:
            v = [_round(v[k], struct.unpack_from("<Q", data, i + 8 * k)[0]) for k in range(4)]
            i += 32
        h = (_rotl(v[0], 1) + _rotl(v[1], 7) + _rotl(v[2], 12) + _rotl(v[3], 18)) & M64
        for x in v:
            h = ((h ^ _round(0, x)) * P1 + P4) & M64
    else:
        h = P5
    h = (h + n) & M64
    while i + 8 <= n:
        h = (_rotl(h ^ _round(0, struct.unpack_from("<Q", data, i)[0]), 27) * P1 + P4) & M64
        i += 8
    if i + 4 <= n:
        h = (_rotl(h ^ (struct.unpack_from("<I", data, i)[0] * P1 & M64), 23) * P2 + P3) & M64
        i += 4
    for byte in data[i:]:
        h = _rotl(h ^ (byte * P5 & M64), 11) * P1 & M64
    h = (h ^ (h >> 33)) * P2 & M64
    h = (h ^ (h >> 29)) * P3 & M64
    return h ^ (h >> 32)


def content(data):
    return "%016x" % xxh64(data)


def read_index(data):
    """[(name, size)] of an entry index; it must end with its end marker and nothing after."""
    out, at = [], 0
    while True:
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        name = data[at:end].decode("utf-16-le")
        at = end + 2
        if not name:
            assert at == len(data), "bytes after the end marker"
            return out
        out.append((name, struct.unpack_from("<Q", data, at)[0]))
        at += 8


def index_bytes(entries):
    return b"".join(n.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", s)
                    for n, s in entries) + b"\0\0"


def hashes_of(files):
    """The entry hashes for the files' contents, in that order."""
    return b"".join(hashlib.sha256(data).digest() for data in files)


TREE_HASHES = hashes_of(TREE[n.replace("\\", "/")] for n, _ in TREE_INDEX)


class CacheCase(PackageCase):
    files = TREE


class Written(CacheCase):
    def test_pack_writes_the_settings_the_hash_and_the_index(self):
        exe = self.pack_with("--cache", "--company", "Acme", "--keep-versions", "3",
                             "--payload-out", self.path("kept.bin"))
        found = resources(exe)
        payload = found[(10, 27, 0)]
        self.assertEqual(payload, self.read(self.path("kept.bin")))
        self.assertEqual(rf.settings_text(found[(10, 28, 0)]),
                         [("company", "Acme"), ("product", "out"), ("version", "0"), ("cache", "1"),
                          ("content", content(payload)), ("keep-versions", "3")])
        self.assertEqual(read_index(found[(10, 29, 0)]), TREE_INDEX)
        self.assertEqual(found[(10, 31, 0)], TREE_HASHES)
        # Nothing else changes, the payload included; without --cache there is no index and no
        # hashes, and list says nothing of a cache.
        os.mkdir(self.path("plain"))
        plain = self.pack_with("--company", "Acme", out="plain/out.exe")
        cache_only = ((10, 28), (10, 29), (10, 31))
        self.assertEqual({k: v for k, v in found.items() if k[:2] not in cache_only},
                         {k: v for k, v in resources(plain).items() if k[:2] != (10, 28)})
        self.assertNotIn((10, 29, 0), resources(plain))
        self.assertNotIn((10, 31, 0), resources(plain))
        self.assertIn("\ncache mode: off\ndirectory:", run("list", plain).stdout.decode())
        listed = run("list", exe)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("\ncache mode: on, version directory named by content %s, at most 3 "
                      "versions kept\nhard links: on (a new version's first start links the "
                      "files that an earlier version's tree holds unchanged)\ndirectory: "
                      "{CACHE_DIR}\\{COMPANY}\\{PRODUCT} (the cache folder of its versions, the "
                      "launcher's default)\n" % content(payload), listed.stdout.decode())
        verified = run("verify", exe)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(verified.stderr, b"")

    def test_no_hard_links_writes_the_setting_and_no_hashes(self):
        exe = self.pack_with("--cache", "--company", "Acme", "--no-hard-links")
        found = resources(exe)
        self.assertEqual(rf.settings_text(found[(10, 28, 0)])[-1], ("hard-links", "off"))
        self.assertNotIn((10, 31, 0), found)
        self.assertEqual(read_index(found[(10, 29, 0)]), TREE_INDEX)
        self.assertIn("\nhard links: off (every version writes all its own files)\n",
                      run("list", exe).stdout.decode())
        verified = run("verify", exe)
        self.assertEqual((verified.returncode, verified.stderr), (0, b""))
        # As the stub of a new package it keeps the setting, as it keeps its others; a stub with
        # hashes gets new ones, or none once they are turned off.
        self.stub = exe
        again = resources(self.pack_with("--product", "Two", out="again.exe"))
        self.assertIn(("hard-links", "off"), rf.settings_text(again[(10, 28, 0)]))
        self.assertNotIn((10, 31, 0), again)

    def test_a_cache_folder_without_pid_or_time_is_written_as_given(self):
        for spec in ["{CACHE_DIR}\\{COMPANY}\\{PRODUCT}", "D:\\apps\\cache\\{VERSION}",
                     "{home}\\.cache\\halvora"]:
            with self.subTest(spec):
                result = run("pack", self.application, "-o", self.path("d.exe"), "--stub",
                             self.stub, "--quiet", "--level", "1", "--cache", "--directory", spec,
                             "--company", "Acme")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")  # no warning about sweeping leftovers
                settings = dict(rf.settings_text(resources(self.path("d.exe"))[(10, 28, 0)]))
                self.assertEqual((settings["directory"], settings["cache"]), (spec, "1"))
                self.assertNotIn("keep-versions", settings)

    def test_attach_indexes_the_files_the_payload_leaves(self):
        # Later entries replace earlier files, also when their names differ only in case.
        entries = [("main.dll", MAIN), ("a.txt", b"one"), ("sub\\b", b"b"), ("A.TXT", b"three"),
                   ("Sub\\B", b"")]
        payload = self.write(self.path("p.bin"), pt.payload_bytes(entries))
        result = run("attach", self.stub, payload, "-o", self.path("a.exe"), "--cache",
                     "--company", "Acme")
        self.assertEqual(result.returncode, 0, result.stderr)
        found = resources(self.path("a.exe"))
        self.assertEqual(found[(10, 27, 0)], self.read(payload))
        self.assertEqual(dict(rf.settings_text(found[(10, 28, 0)]))["content"],
                         content(self.read(payload)))
        self.assertEqual(read_index(found[(10, 29, 0)]),
                         [("main.dll", len(MAIN)), ("a.txt", 5), ("sub\\b", 0)])
        # A payload that names a file twice gets no entry hashes (its starts share no files);
        # one that names each once gets the digests of what it holds.
        self.assertNotIn((10, 31, 0), found)
        once = self.write(self.path("once.bin"), pt.payload_bytes(entries[:3]))
        result = run("attach", self.stub, once, "-o", self.path("once.exe"), "--cache",
                     "--company", "Acme")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(resources(self.path("once.exe"))[(10, 31, 0)],
                         hashes_of(data for _, data in entries[:3]))
        self.assertEqual(run("verify", self.path("once.exe")).returncode, 0)
        # A payload that cannot be decoded has no entries to index; without --cache it is
        # attached as it is.
        self.refused(1, ["cache mode needs the entries", "cannot be decoded",
                         "does not begin with the header"], "--cache", "--company", "Acme",
                     command="attach", payload=b"not a payload")
        self.assertEqual(run("attach", self.stub, payload, "-o", self.path("b.exe"),
                             "--company", "Acme").returncode, 0)

    def test_a_packed_file_in_cache_mode_as_stub_stays_in_cache_mode(self):
        self.stub = self.pack_with("--cache", "--company", "Acme", "--keep-versions", "2",
                                   out="first.exe")
        self.write(os.path.join(self.application, "new.txt"), b"new file")
        second = self.pack_with("--product", "Two", out="second.exe")
        found = resources(second)
        self.assertEqual(rf.settings_text(found[(10, 28, 0)]),
                         [("company", "Acme"), ("product", "Two"), ("version", "0"),
                          ("cache", "1"), ("content", content(found[(10, 27, 0)])),
                          ("keep-versions", "2")])
        self.assertEqual(read_index(found[(10, 29, 0)]), TREE_INDEX[:5] + [("new.txt", 8)] + TREE_INDEX[5:])
        self.assertEqual(found[(10, 31, 0)],
                         TREE_HASHES[:5 * 32] + hashes_of([b"new file"]) + TREE_HASHES[5 * 32:])
        # With --no-hard-links the stub's hashes go.
        third = resources(self.pack_with("--no-hard-links", "--cache", out="third.exe"))
        self.assertNotIn((10, 31, 0), third)


class Refused(CacheCase):
    def test_cache_options_and_folders_that_cannot_serve_are_refused(self):
        cases = [
            (2, ["--keep-versions limits", "give --cache"], ["--keep-versions", "3"]),
            (2, ["--no-hard-links keeps cache mode's versions from sharing files",
                 "give --cache"], ["--no-hard-links"]),
            (2, ["--keep-versions wants a whole number from 1 to 1000, not '0'"],
             ["--cache", "--keep-versions", "0"]),
            (2, ["from 1 to 1000, not '1001'"], ["--cache", "--keep-versions", "1001"]),
            (2, ["from 1 to 1000, not 'all'"], ["--cache", "--keep-versions", "all"]),
            (2, ["--directory", "'{PID}' differs from start to start"],
             ["--cache", "--directory", "{CACHE_DIR}\\x_{PID}", "--company", "Acme"]),
            (2, ["'{time}' differs from start to start"],
             ["--cache", "--directory", "{TEMP}\\apps\\{time}", "--company", "Acme"]),
            (2, ["names the start folder itself", "remove old versions"],
             ["--cache", "--directory", "{CACHE_DIR}\\", "--company", "Acme"]),
            # The default folder, {CACHE_DIR}\{COMPANY}\{PRODUCT}, with the values given...
            (2, ["--cache without --directory keeps the versions below", "'{COMPANY}' ('. .')",
                 "is empty once the trailing dots and blanks"], ["--cache", "--company", ". ."]),
            (2, ["--product 'a/b'", "'/'"], ["--cache", "--company", "Acme", "--product", "a/b"]),
        ]
        for code, fragments, options in cases:
            with self.subTest(options):
                self.refused(code, fragments, *options)
        self.refused(2, ["--keep-versions limits"], "--keep-versions", "3", command="attach")
        self.refused(2, ["--no-hard-links keeps"], "--no-hard-links", command="attach")
        # ... with the product named after the output file, or with a packed stub's.
        result = run("pack", self.application, "-o", self.path("con.exe"), "--stub", self.stub,
                     "--cache")
        self.assert_fails(result, 1, "the default cache folder", "'{PRODUCT}' ('con') is the "
                          "Windows device name CON; give --product", "nothing was written")
        self.assertFalse(os.path.exists(self.path("con.exe")))
        self.write(self.stub, rf.stub_image(extra={10: {28: {0: "product=CON\n".encode(
            "utf-16-le")}}}))
        self.refused(1, ["the default cache folder", "'{PRODUCT}' ('CON') is the Windows device "
                         "name", "give --product", "nothing was written"], "--cache")

    def test_cache_alone_packs_with_a_name_of_its_own(self):
        # Never in the stub's placeholder folder, which every such package would share.
        exe = self.pack_with("--cache")
        settings = dict(rf.settings_text(resources(exe)[(10, 28, 0)]))
        self.assertEqual((settings["cache"], settings["company"], settings["product"]),
                         ("1", "Peltra onefile", "out"))
        self.assertNotIn("directory", settings)
        self.assertEqual(run("verify", "--no-check", exe).returncode, 0)

    def test_the_version_names_the_version_directory(self):
        self.write(self.stub, rf.stub_image(extra={10: {28: {0: "version=1.2/beta\n".encode(
            "utf-16-le")}}}))
        self.refused(1, ["the stub's settings' version '1.2/beta', which names the version "
                         "directory", "'/'", "give --version"], "--cache", "--company", "Acme")
        exe = self.pack_with("--cache", "--company", "Acme", "--version", "1.3")
        self.assertEqual(dict(rf.settings_text(resources(exe)[(10, 28, 0)]))["version"], "1.3")


class Verified(CacheCase):
    def test_verify_refuses_what_does_not_match_the_payload(self):
        good = resources(self.pack_with("--cache", "--company", "Acme"))
        payload, settings = good[(10, 27, 0)], good[(10, 28, 0)].decode("utf-16-le")
        hash_text = content(payload)
        other = "%016x" % (int(hash_text, 16) ^ 1)
        index = index_bytes(TREE_INDEX)
        self.assertEqual(good[(10, 29, 0)], index)
        changed = index_bytes(TREE_INDEX[:3] + [("b.txt", 5)] + TREE_INDEX[4:])
        hashes = good[(10, 31, 0)]
        self.assertEqual(hashes, TREE_HASHES)
        flipped = hashes[:3 * 32 + 7] + bytes([hashes[3 * 32 + 7] ^ 1]) + hashes[3 * 32 + 8:]

        def settings_with(old, new):
            self.assertIn(old, settings)
            return settings.replace(old, new).encode("utf-16-le")

        cases = [
            ("intact", {}, 0, []),
            ("content off by one bit", {28: settings_with(hash_text, other)}, 1,
             ["content is '%s', but the payload's hash is '%s'" % (other, hash_text)]),
            ("content in upper case", {28: settings_with(hash_text, hash_text.upper())}, 1,
             ["not 16 lower-case hexadecimal digits"]),
            ("no content", {28: settings_with("content=%s\n" % hash_text, "")}, 1,
             ["in cache mode ('cache') but has no content value"]),
            ("content without cache mode", {28: settings_with("cache=1\n", "")}, 1,
             ["holds 'content', which belongs to cache mode"]),
            ("no index", {29: None}, 1, ["has no entry index (RT_RCDATA 29)"]),
            ("a size changed", {29: changed}, 1,
             ["lists 6 files and the payload has 6; entry 4 of the index is 'b.txt' (5 bytes), "
              "where the payload has 'b.txt' (4 bytes)"]),
            ("a file left out", {29: index_bytes(TREE_INDEX[:-1])}, 1,
             ["lists 5 files and the payload has 6; entry 6 of the index is missing"]),
            ("no end marker", {29: index[:-2]}, 1, ["has no end marker (it stops after 6"]),
            ("cut in a size", {29: index[:-6]}, 1, ["ends inside the size of entry 6"]),
            ("bytes after the end", {29: index + b"\0\0"}, 1, ["2 bytes after its end marker"]),
            ("a pid in the folder",
             {28: settings_with("cache=1", "directory={TEMP}\\c_{PID}\ncache=1")}, 1,
             ["the cache folder '{TEMP}\\c_{PID}' cannot be used", "differs from start"]),
            ("keep-versions 0", {28: settings_with("cache=1", "cache=1\nkeep-versions=0")}, 1,
             ["not a whole number from 1 to 1000"]),
            ("an index without cache mode",
             {28: settings_with("cache=1\ncontent=%s\n" % hash_text, "")}, 0,
             ["warning: the package carries an entry index", "not in cache mode",
              "warning: the package carries entry hashes (RT_RCDATA 31) but is not in cache"]),
            # A package of before the entry hashes is sound; hashes it has must be its files'.
            ("no entry hashes", {31: None}, 0, []),
            ("a hash one bit off", {31: flipped}, 1,
             ["the entry hashes (RT_RCDATA 31) give entry 4 'b.txt' (4 bytes) another SHA-256 "
              "than its bytes have"]),
            ("a hash short", {31: hashes[:-1]}, 1,
             ["the entry hashes (RT_RCDATA 31) are 191 bytes, where the index's 6 files need "
              "192"]),
            ("hashes with hard links off",
             {28: settings_with("cache=1", "cache=1\nhard-links=off")}, 0,
             ["warning: the package carries entry hashes (RT_RCDATA 31) but its settings turn "
              "hard links off"]),
            ("hard links neither off nor on",
             {28: settings_with("cache=1", "cache=1\nhard-links=no")}, 1,
             ["hard links are off with 'off' and on without the line"]),
        ]
        for what, replaced, code, fragments in cases:
            with self.subTest(what):
                tree = {}
                for (kind, name, language), data in good.items():
                    tree.setdefault(kind, {}).setdefault(name, {})[language] = data
                for name, data in replaced.items():
                    tree[10][name] = {0: data}
                    if data is None:
                        del tree[10][name]
                exe = self.write(self.path("v.exe"), pe_builder.build_image(resources=tree))
                result = run("verify", exe)
                self.assertEqual(result.returncode, code, result.stderr)
                for fragment in fragments:
                    self.assertIn(fragment, result.stderr.decode())
                if not fragments:
                    self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
