"""What a long start shows, as the package says: --no-progress and --splash FILE.bmp in the
package settings (progress=off, progress=splash) and the splash image as RT_RCDATA 30 in the
form the launcher draws (a packed device-independent bitmap), each splash file checked first;
list and verify show the setting."""
import os
import struct
import unittest

import resource_fixtures as rf
from pack_support import PackageCase, pt, resources, run

SPLASH = (10, 30, 0)
SETTINGS = (10, 28, 0)
V5_COLOUR_SPACE, V5_PROFILE = 56, 112


def bmp(width=6, height=3, bits=24, header=40, compression=0, masks=b"", planes=1,
        magic=b"BM", cut=0, colour_space=None):
    """A BMP file and the pixel rows in it; the rows hold a counting pattern."""
    row = (width * bits + 31) // 32 * 4
    pixels = bytes(i % 251 for i in range(row * abs(height)))
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, planes, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, height, planes, bits, compression,
                           len(pixels), 2835, 2835, 0, 0)
        info += bytes(header - 40)
        if colour_space is not None:
            info = bytearray(info)
            info[V5_COLOUR_SPACE:V5_COLOUR_SPACE + 4] = colour_space
            info[V5_PROFILE:V5_PROFILE + 8] = struct.pack("<II", header, 16)
            info = bytes(info)
    start = 14 + len(info) + len(masks)
    whole = magic + struct.pack("<IHHI", start + len(pixels), 0, 0, start) + info + masks + pixels
    return whole[:len(whole) - cut], info, pixels


BITFIELDS = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)


class ProgressOptions(PackageCase):
    def splash_file(self, data, name="splash.bmp"):
        return self.write(self.path(name), data)

    def test_no_progress_writes_its_line(self):
        for command in ("pack", "attach"):
            with self.subTest(command=command):
                if command == "pack":
                    exe = self.pack_with("--no-progress", "--product", "P")
                else:
                    payload = self.write(self.path("p.bin"),
                                         pt.payload_bytes([("main.dll", self.files["main.dll"])]))
                    exe = self.path("a.exe")
                    result = run("attach", self.stub, payload, "-o", exe, "--no-progress")
                    self.assertEqual(result.returncode, 0, result.stderr)
                found = resources(exe)
                expected = [("company", "Peltra onefile"), ("product", "P"), ("version", "0")] \
                    if command == "pack" else []
                self.assertEqual(rf.settings_text(found[SETTINGS]),
                                 expected + [("progress", "off")])
                self.assertNotIn(SPLASH, found)
                for verb in ("list", "verify"):
                    shown = run(verb, *(["--no-check"] if verb == "verify" else []), exe)
                    self.assertEqual(shown.returncode, 0, shown.stderr)
                    self.assertIn(b"progress: off (a long start shows no window and no console "
                                  b"line)\n", shown.stdout)

    def test_the_splash_image_is_kept_as_the_launcher_draws_it(self):
        # The file header goes; the info header, any masks behind it and the rows stay, with
        # the rows at once after them; a colour profile, found by its offset, gives way to
        # standard RGB.
        srgb = b"BGRs"
        cases = [
            ("24 bits", bmp(), None),
            ("top-down", bmp(height=-3), None),
            ("32 bits with masks", bmp(bits=32, compression=3, masks=BITFIELDS), None),
            ("V4 header", bmp(bits=32, header=108, compression=3), None),
            ("V5 header with a profile", bmp(bits=32, header=124, compression=3,
                                             colour_space=b"DEBM"), srgb),
        ]
        for name, (data, info, pixels), space in cases:
            with self.subTest(name):
                # Rows that begin later than the header's end, as some editors write them.
                offset = struct.unpack_from("<I", data, 10)[0]
                padded = data[:10] + struct.pack("<I", offset + 6) + data[14:offset] + bytes(6) + \
                    data[offset:]
                exe = self.pack_with("--splash", self.splash_file(padded))
                found = resources(exe)
                masks = BITFIELDS if name == "32 bits with masks" else b""
                expected = bytearray(info + masks + pixels)
                if space:
                    expected[V5_COLOUR_SPACE:V5_COLOUR_SPACE + 4] = space
                    expected[V5_PROFILE:V5_PROFILE + 8] = bytes(8)
                self.assertEqual(found[SPLASH], bytes(expected))
                self.assertEqual(rf.settings_text(found[SETTINGS])[3:], [("progress", "splash")])
                bits = struct.unpack_from("<H", info, 14)[0]
                line = "progress: splash image, 6 by 3 pixels, %d bits a pixel\n" % bits
                for verb in ("list", "verify"):
                    shown = run(verb, *(["--no-check"] if verb == "verify" else []), exe)
                    self.assertEqual(shown.returncode, 0, shown.stderr)
                    self.assertIn(line.encode(), shown.stdout)

    def test_a_splash_image_the_launcher_cannot_draw_is_refused(self):
        cases = [
            (bmp(magic=b"PK")[0], "does not begin with 'BM'"),
            (bmp(header=12)[0], "OS/2 bitmap header"),
            (bmp(header=64)[0], "64 bytes long, none of the Windows forms"),
            (bmp(bits=8)[0], "8 bits a pixel"),
            (bmp(compression=1)[0], "compressed (RLE8, method 1)"),
            (bmp(compression=3)[0], "colour masks (BI_BITFIELDS) with 24 bits a pixel"),
            (bmp(bits=1)[0], "it has 1 bit a pixel, with a palette"),
            (bmp(width=5000)[0], "5000 by 3 pixels"),
            (bmp(height=0)[0], "6 by 0 pixels"),
            (bmp(planes=2)[0], "2 planes"),
            (bmp(cut=1)[0], "cut short"),
            (b"BM" + bytes(12), "ends before its bitmap header"),
        ]
        for data, fragment in cases:
            with self.subTest(fragment):
                splash = self.splash_file(data, name="bad.bmp")
                self.refused(1, ["bad.bmp' is not a splash image the launcher can show",
                                 fragment, "24 or 32 bits a pixel", "nothing was written"],
                             "--splash", splash)

    def test_options_that_do_not_go_together(self):
        splash = self.splash_file(bmp()[0])
        self.refused(2, ["--no-progress shows nothing and --splash an image"], "--no-progress",
                     "--splash", splash)
        self.refused(2, ["a console program (--console) shows a line"], "--console", "--splash",
                     splash)

    def test_settings_that_ask_for_what_the_launcher_lacks(self):
        # A value the launcher does not know makes it refuse the settings; a splash setting
        # without an image it can draw is named by verify (the launcher would show its plain
        # window). A stub that carries them is refused by both commands; a package that does
        # (made here) is named by verify.
        payload = pt.payload_bytes([("main.dll", MAIN_DLL)])
        cases = [
            ("progress=fast\n", {}, "'progress'): it is 'fast'"),
            ("progress=splash\n", {}, "it carries none (RT_RCDATA 30)"),
            ("progress=splash\n", {30: {0: bmp(bits=8)[1]}}, "8 bits a pixel"),
        ]
        for text, extra, fragment in cases:
            with self.subTest(fragment):
                resources_extra = {28: {0: text.encode("utf-16-le")}}
                resources_extra.update(extra)
                self.write(self.stub, rf.stub_image(extra={10: resources_extra}))
                self.refused(1, [fragment, "nothing was written"], command="attach",
                             payload=payload)
                self.refused(1, [fragment, "nothing was written"])
                # Options that replace what is at fault take the stub.
                if "splash" in text:
                    self.pack_with("--no-progress")
                resources_extra[27] = {0: payload}
                package = self.write(self.path("v.exe"),
                                     rf.stub_image(extra={10: resources_extra}))
                self.assert_fails(run("verify", "--no-check", package), 1, fragment)
                os.remove(package)


MAIN_DLL = ProgressOptions.files["main.dll"]

if __name__ == "__main__":
    unittest.main()
