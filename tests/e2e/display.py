"""The test's X display: the requests windows send to the root window, the
close button's message, and a window manager for tests about the active
window."""

import ctypes
import ctypes.util
import re
import subprocess

from build_info import WINDOW_TITLE
from waiting import end_process, wait_until

def run_tool(command, timeout=10):
    """Runs an X tool; answers its output, raises when it fails."""
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          timeout=timeout).stdout


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_close_request(window_id):
    """Sends WM_DELETE_WINDOW to a window, which is what a window manager
    does for the close button (xdotool only knows how to destroy windows)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        event = _XEvent()
        event.client.type = 33  # ClientMessage
        event.client.send_event = 1
        event.client.display = display
        event.client.window = window_id
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class RootMessages:
    """Records the client messages windows send to the root window: that is
    how a window asks the window manager to iconify it (WM_CHANGE_STATE) or
    to change its state (_NET_WM_STATE). The tests run without a window
    manager, so these requests are all such menu actions leave behind, in
    the order the shell sent them."""

    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
    CLIENT_MESSAGE = 33

    def __init__(self):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x11 = x11
        self._display = x11.XOpenDisplay(None)
        if not self._display:
            raise RuntimeError("cannot open the X display")
        x11.XSelectInput(self._display, x11.XDefaultRootWindow(self._display),
                         self.SUBSTRUCTURE_NOTIFY_MASK)
        x11.XSync(self._display, 0)
        self._seen = []

    def atom(self, name):
        return self._x11.XInternAtom(self._display, name.encode(), 0)

    def messages(self):
        """Every message seen so far, oldest first: (type name, data)."""
        event = _XEvent()
        while self._x11.XPending(self._display):
            self._x11.XNextEvent(self._display, ctypes.byref(event))
            if event.client.type == self.CLIENT_MESSAGE:
                self._seen.append((event.client.message_type, list(event.client.data)))
        names = {}
        for kind in ("WM_CHANGE_STATE", "_NET_WM_STATE"):
            names[self.atom(kind)] = kind
        return [(names.get(kind, kind), data) for kind, data in self._seen]

    def close(self):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None


class WindowManager:
    """A small window manager on the test's X display, so that the active
    window, raising and minimising mean what they mean on a desktop."""

    def __init__(self, ready_timeout=15.0):
        self.ready_timeout = ready_timeout
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            ["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def managing():
            found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                   capture_output=True, text=True, timeout=10)
            return "window id" in found.stdout
        wait_until(managing, self.ready_timeout, 0.1, "the window manager did not start")
        return self

    def stop(self, timeout=10.0):
        if self.process is not None:
            end_process(self.process, timeout)


def active_window():
    """The id of the window the window manager reports active, or None."""
    found = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True,
                           timeout=10)
    value = found.stdout.strip()
    return int(value) if found.returncode == 0 and value else None


def window_class(window_id):
    """WM_CLASS of a window: (instance name, class name)."""
    line = run_tool(["xprop", "-id", str(window_id), "WM_CLASS"])
    names = re.findall(r'"([^"]*)"', line)
    return tuple(names[:2])


def visible_windows(title=WINDOW_TITLE):
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--name",
                            f"^{re.escape(title)}$"], capture_output=True, text=True, timeout=10)
    return [int(w) for w in found.stdout.split()]
