"""What the launcher's entry loop makes of a payload resource, worked out on the host.

The launcher decodes with zstd's streaming decoder into one 128 KiB window, calling it only
when the window is empty (payload/payload_reader.cpp). This module drives the same library
(Debian's libzstd, the release the launcher's decoder is compiled from) through ctypes with the
same calls, so it sees the same bytes and the same errors at the same places, then walks the
entry list as payload/entry_loop.cpp does and runs on to the frame's end as the parent does.
It touches no file system: where a name lands and whether it can be opened is for the caller
to judge."""
import ctypes
import struct

WINDOW = 131072
NAME_LIMIT = 1023  # units before the terminator

_zstd = ctypes.CDLL("libzstd.so.1")


class _InBuffer(ctypes.Structure):
    _fields_ = [("src", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class _OutBuffer(ctypes.Structure):
    _fields_ = [("dst", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


_zstd.ZSTD_createDCtx.restype = ctypes.c_void_p
_zstd.ZSTD_freeDCtx.argtypes = [ctypes.c_void_p]
_zstd.ZSTD_decompressStream.restype = ctypes.c_size_t
_zstd.ZSTD_decompressStream.argtypes = [ctypes.c_void_p, ctypes.POINTER(_OutBuffer),
                                        ctypes.POINTER(_InBuffer)]
_zstd.ZSTD_isError.argtypes = [ctypes.c_size_t]
_zstd.ZSTD_isError.restype = ctypes.c_uint


class Undecodable(Exception):
    """The launcher ends with "Error, couldn't decode attached data." here."""



class _Reader:
    def __init__(self, body):
        self._source = ctypes.create_string_buffer(body, len(body))
        self._input = _InBuffer(ctypes.cast(self._source, ctypes.c_void_p), len(body), 0)
        self._window = ctypes.create_string_buffer(WINDOW)
        self._held = b""
        self._filled = False
        self._complete = False
        self._context = _zstd.ZSTD_createDCtx()

    def close(self):
        _zstd.ZSTD_freeDCtx(self._context)

    def _decode(self):
        output = _OutBuffer(ctypes.cast(self._window, ctypes.c_void_p), WINDOW, 0)
        result = _zstd.ZSTD_decompressStream(self._context, ctypes.byref(output),
                                             ctypes.byref(self._input))
        if _zstd.ZSTD_isError(result):
            raise Undecodable("decoder error")
        self._complete = result == 0
        self._filled = output.pos == WINDOW
        self._held = self._window.raw[:output.pos]

    def read(self, count):
        out = bytearray()
        while len(out) < count:
            if self._held:
                take = self._held[:count - len(out)]
                self._held = self._held[len(take):]
                out += take
                continue
            if self._input.pos < self._input.size or self._filled:
                self._decode()
                continue
            raise Undecodable("no more bytes")
        return bytes(out)

    def finish(self):
        """The parent's run to the frame's end (payload_reader.cpp, finish_payload_frame)."""
        while not self._complete:
            if self._input.pos >= self._input.size and not self._filled:
                raise Undecodable("frame cut short")
            self._decode()


class Replay:
    """The outcome of one payload resource.

    header_ok: the resource starts with "QJZ".
    entries: [(name, data)] of every entry read whole, in order.
    cut: None when the end marker was reached; otherwise (name, stage) for the entry at which
        decoding stopped: stage "name" (name None; also for a name too long), "size",
        "data" (the file was already opened then), or "frame end" (every entry written, the
        frame then found damaged or cut short on the way to its end)."""

    def __init__(self, resource):
        self.header_ok = len(resource) >= 3 and resource[:3] == b"QJZ"
        self.entries = []
        self.cut = None
        if not self.header_ok:
            return
        reader = _Reader(resource[3:])
        try:
            self._walk(reader)
        finally:
            reader.close()

    def _walk(self, reader):
        while True:
            name, stage = None, "name"
            try:
                name = self._read_name(reader)
                if name == "":
                    stage = "frame end"
                    reader.finish()
                    return
                stage = "size"
                size = struct.unpack("<Q", reader.read(8))[0]
                stage = "data"
                data = self._read_data(reader, size)
            except Undecodable:
                self.cut = (name, stage)
                return
            self.entries.append((name, data))

    @staticmethod
    def _read_name(reader):
        units = []
        while True:
            unit = struct.unpack("<H", reader.read(2))[0]
            if unit == 0:
                return struct.pack("<%dH" % len(units), *units).decode("utf-16-le", "surrogatepass")
            if len(units) >= NAME_LIMIT:
                raise Undecodable("name too long")
            units.append(unit)

    @staticmethod
    def _read_data(reader, size):
        out = bytearray()
        while len(out) < size:
            out += reader.read(min(32768, size - len(out)))
        return bytes(out)

    @property
    def complete(self):
        return self.header_ok and self.cut is None

    def names(self):
        """Every name the loop composed a target path for."""
        found = [name for name, _ in self.entries]
        if self.cut and self.cut[1] in ("size", "data"):
            found.append(self.cut[0])
        return found
