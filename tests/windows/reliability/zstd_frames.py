"""zstd frames made by hand (RFC 8878, section 3.1.1), for headers that no encoder writes:
a named dictionary, a window beyond the decoder's limit, a declared content size that lies.
The content goes into raw blocks, so every byte of the frame is known."""
import struct

MAGIC = struct.pack("<I", 0xFD2FB528)
BLOCK_LIMIT = 128 * 1024
DICTIONARY_ID_FIELD = {0: 0, 1: 1, 2: 2, 3: 4}  # flag: size of the field in bytes


def window_descriptor(exponent, mantissa=0):
    """The one-byte Window_Descriptor: window = 2^(10 + exponent) * (1 + mantissa / 8)."""
    assert 0 <= exponent < 32 and 0 <= mantissa < 8
    return exponent << 3 | mantissa


def window_size(descriptor):
    base = 1 << (10 + (descriptor >> 3))
    return base + (base // 8) * (descriptor & 7)


def raw_blocks(content, block_size):
    if not content:
        return struct.pack("<I", 1)[:3]  # one empty raw block, the last
    out = bytearray()
    for start in range(0, len(content), block_size):
        piece = content[start:start + block_size]
        last = start + block_size >= len(content)
        out += struct.pack("<I", len(piece) << 3 | int(last))[:3] + piece
    return bytes(out)


def frame(content, window=None, dictionary=None, content_size=None):
    """A frame of raw blocks without checksum.

    window: a Window_Descriptor byte (default: 2^17, one whole block); None together with
        content_size makes a single-segment frame, whose window is its content size.
    dictionary: (flag, id) for the Dictionary_ID field, or None for none.
    content_size: the Frame_Content_Size to declare (8-byte field), or None for none."""
    single_segment = window is None and content_size is not None
    if window is None and not single_segment:
        window = window_descriptor(7)
    dictionary_flag, dictionary_id = dictionary or (0, 0)
    descriptor = dictionary_flag
    if content_size is not None:
        descriptor |= 3 << 6
    if single_segment:
        descriptor |= 1 << 5
    header = MAGIC + bytes([descriptor])
    if not single_segment:
        header += bytes([window])
    header += dictionary_id.to_bytes(DICTIONARY_ID_FIELD[dictionary_flag], "little")
    if content_size is not None:
        header += struct.pack("<Q", content_size)
    limit = BLOCK_LIMIT if single_segment else min(BLOCK_LIMIT, window_size(window))
    return header + raw_blocks(content, limit)
