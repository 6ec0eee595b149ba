"""Watches a program's windows from outside, through the X server, cheaply enough to poll every
few milliseconds: the managed windows of a set of processes, whether they are viewable, where
their client area is, and the colour of one screen pixel. Plain Xlib through ctypes, so that a
poll costs no process start (xdotool, xwininfo and import each cost tens of milliseconds)."""

from __future__ import annotations

import ctypes
import ctypes.util
import dataclasses
from typing import Optional

_IS_VIEWABLE = 2
_ALL_PLANES = ctypes.c_ulong(0xFFFFFFFFFFFFFFFF)
_Z_PIXMAP = 2
_ANY_PROPERTY_TYPE = 0


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
        ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# Windows come and go between the list and the question about them; a BadWindow is expected.
_ignore_errors = _ERROR_HANDLER(lambda _display, _event: 0)


@dataclasses.dataclass(frozen=True)
class ClientWindow:
    id: int
    pid: int
    x: int          # client area, root coordinates
    y: int
    width: int
    height: int

    @property
    def sample_point(self) -> tuple[int, int]:
        """Where a page that fills the window shows its background: three quarters across and
        down, clear of a menu bar at the top and of text in the middle."""
        return self.x + self.width * 3 // 4, self.y + self.height * 3 // 4


class Screen:
    """One connection to a display (DISPLAY and XAUTHORITY as given)."""

    def __init__(self, display: str):
        self._x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self._x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(_XWindowAttributes)]
        x.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(_ignore_errors)
        self._display = x.XOpenDisplay(display.encode())
        if not self._display:
            raise RuntimeError(f"cannot open display {display}")
        self._root = x.XDefaultRootWindow(self._display)
        self._client_list = x.XInternAtom(self._display, b"_NET_CLIENT_LIST", 0)
        self._wm_pid = x.XInternAtom(self._display, b"_NET_WM_PID", 0)
        self._active = x.XInternAtom(self._display, b"_NET_ACTIVE_WINDOW", 0)

    def close(self) -> None:
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None

    def __enter__(self) -> "Screen":
        return self

    def __exit__(self, *_exc) -> None:
        self.close()

    def _longs(self, window: int, atom: int) -> list[int]:
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        status = self._x.XGetWindowProperty(self._display, window, atom, 0, 4096, 0, _ANY_PROPERTY_TYPE,
                                            ctypes.byref(actual_type), ctypes.byref(actual_format),
                                            ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data:
            return []
        try:
            if actual_format.value != 32:
                return []
            # Format 32 comes as C longs, whatever their width.
            return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[:count.value])
        finally:
            self._x.XFree(data)

    def viewable_windows(self, pids: set[int], min_size: int = 100) -> list[ClientWindow]:
        """Managed windows of those processes that are on screen now, not smaller than
        `min_size` either way (so that a helper's tiny window does not count)."""
        found = []
        for window in self._longs(self._root, self._client_list):
            window &= 0xFFFFFFFF
            owner = self._longs(window, self._wm_pid)
            if not owner or owner[0] not in pids:
                continue
            attributes = _XWindowAttributes()
            if not self._x.XGetWindowAttributes(self._display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != _IS_VIEWABLE or min(attributes.width, attributes.height) < min_size:
                continue
            x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            if not self._x.XTranslateCoordinates(self._display, window, self._root, 0, 0,
                                                 ctypes.byref(x), ctypes.byref(y), ctypes.byref(child)):
                continue
            found.append(ClientWindow(window, owner[0], x.value, y.value, attributes.width, attributes.height))
        return found

    def active_window(self) -> Optional[int]:
        """The window the window manager has given the focus, if any."""
        found = self._longs(self._root, self._active)
        return (found[0] & 0xFFFFFFFF) or None if found else None

    def pixel(self, x: int, y: int) -> Optional[int]:
        """The colour on screen at (x, y) as 0xRRGGBB (a 24-bit screen)."""
        image = self._x.XGetImage(self._display, self._root, x, y, 1, 1, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        try:
            return int(self._x.XGetPixel(image, 0, 0)) & 0xFFFFFF
        finally:
            self._x.XDestroyImage(image)


def close_to(colour: Optional[int], wanted: int, tolerance: int = 6) -> bool:
    """Whether two 0xRRGGBB colours differ by at most `tolerance` in every channel (colour
    management and dithering may move a channel by a step or two)."""
    if colour is None:
        return False
    return all(abs(((colour >> shift) & 0xFF) - ((wanted >> shift) & 0xFF)) <= tolerance
               for shift in (16, 8, 0))
