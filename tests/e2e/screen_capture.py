"""Screenshots straight from an X server, taken by this process through Xlib (no program is
started for one, which on a loaded machine costs seconds), and written as PNG files."""

import ctypes
import ctypes.util
import zlib

import numpy as np


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("funcs", ctypes.c_void_p * 6)]


class _X:
    """The few Xlib calls a screenshot needs, from the process itself (no program started)."""
    lib = None

    @classmethod
    def get(cls):
        if cls.lib is None:
            lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
            lib.XOpenDisplay.restype = ctypes.c_void_p
            lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            lib.XDefaultRootWindow.restype = ctypes.c_ulong
            lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            lib.XGetImage.restype = ctypes.POINTER(_XImage)
            lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            cls.lib = lib
        return cls.lib


_DESTROY = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_XImage))
_ALL_PLANES, _Z_PIXMAP = ctypes.c_ulong(-1).value, 2


def png(rgb):
    """A PNG of an RGB array (fast compression: these are screenshots to look at)."""
    h, w, _ = rgb.shape
    rows = np.zeros((h, w * 3 + 1), dtype=np.uint8)
    rows[:, 1:] = rgb.reshape(h, w * 3)

    def chunk(kind, body):
        return (len(body).to_bytes(4, "big") + kind + body
                + (zlib.crc32(kind + body) & 0xFFFFFFFF).to_bytes(4, "big"))
    head = w.to_bytes(4, "big") + h.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(rows.tobytes(), 1))
            + chunk(b"IEND", b""))


class ScreenCapture:
    """The whole screen of one X display, read on one connection that is opened again when the
    server dropped it."""

    def __init__(self, display, size, name):
        self.display, self.size, self.name = display, size, name
        self.conn = None

    def grab(self):
        """The whole screen now, as an RGB array (height, width, 3)."""
        lib = _X.get()
        for _ in range(2):
            if not self.conn:
                self.conn = lib.XOpenDisplay(self.display.encode())
                if not self.conn:
                    raise RuntimeError(f"cannot open the {self.name}'s X display {self.display}")
            img = lib.XGetImage(self.conn, lib.XDefaultRootWindow(self.conn), 0, 0, self.size[0], self.size[1],
                                _ALL_PLANES, _Z_PIXMAP)
            if img:
                break
            lib.XCloseDisplay(self.conn)
            self.conn = None
        else:
            raise RuntimeError(f"no picture of the {self.name}'s screen")
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError(f"the {self.name}'s screen has {im.bits_per_pixel} bits a pixel")
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            px = np.frombuffer(raw, dtype=np.uint8).reshape(im.height, im.bytes_per_line // 4, 4)[:, :im.width]
            rgb = px[:, :, 2::-1].copy()  # B, G, R, X in memory on this little-endian 24-bit screen
        finally:
            _DESTROY(img.contents.funcs[1])(img)
        return rgb
