"""Writes the icon group resource (a GRPICONDIR) for PNG icon images.

usage: make_icon_group.py OUTPUT PNG...

The images become RT_ICON 1, 2, ... in the order given; the group lists them in that order.
Each must be a square 8-bit RGBA PNG: the shell reads the entry's size and depth from the
group, so a group that disagrees with its images shows the wrong one or none.
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(path, data):
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"{path}: not a PNG image")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or not 1 <= width <= 256 or (depth, colour) != (8, 6):
        sys.exit(f"{path}: {width}x{height}, depth {depth}, colour type {colour}: "
                 "want a square 8-bit RGBA image of at most 256 pixels")
    return width


def main(output, images):
    entries = []
    for icon_id, path in enumerate(images, start=1):
        with open(path, "rb") as f:
            data = f.read()
        size = png_size(path, data) % 256  # the group format writes 256 as 0
        # width, height, colour count, reserved, planes, bits per pixel, bytes, icon id
        entries.append(struct.pack("<BBBBHHIH", size, size, 0, 0, 0, 32, len(data), icon_id))
    with open(output, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(entries)) + b"".join(entries))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
