"""Helpers for the end-to-end tests: the demo panel, the shell under test, and
bounded waiting. Python standard library only.

The tests run under `xvfb-run` and `dbus-run-session` (see tests/CMakeLists.txt)
with QOS_BUILD_DIR and QOS_SOURCE_DIR set. Every wait here has a limit: a shell
that never shows its window fails the test instead of hanging it.
"""

import collections
import ctypes
import ctypes.util
import json
import os
import re
import selectors
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("QOS_SOURCE_DIR") or Path(__file__).resolve().parents[2])
BUILD_DIR = Path(os.environ.get("QOS_BUILD_DIR") or SOURCE_DIR / "build")
WINDOW_TITLE = "Quintara OS"
DEFAULT_PANEL_URL = "https://127.0.0.1:47443/"
SERVE = SOURCE_DIR / "tools" / "demo-panel" / "serve"


def keys_dir(build_dir=None):
    return Path(build_dir or BUILD_DIR) / "dev-keys"


def panel_url(build_dir=None):
    """The panel address compiled into the build under test."""
    cache = Path(build_dir or BUILD_DIR) / "CMakeCache.txt"
    try:
        for line in cache.read_text(encoding="utf-8").splitlines():
            if line.startswith("QOS_PANEL_URL:"):
                return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return DEFAULT_PANEL_URL


def panel_port(build_dir=None):
    match = re.match(r"https://[^/]*:(\d+)/", panel_url(build_dir))
    return int(match.group(1)) if match else 443


def tls_context(build_dir=None):
    """A client context that trusts the throwaway CA of the build."""
    return ssl.create_default_context(cafile=str(keys_dir(build_dir) / "ca.pem"))


def wait_until(predicate, timeout=10.0, interval=0.1, message=None):
    """Calls `predicate` until it returns a truthy value, which is returned.
    Raises TimeoutError once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError(message or f"condition not met within {timeout} s")
        time.sleep(min(interval, remaining))


def read_jsonl(path):
    """The complete lines of a JSON-lines file that may still be growing."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    # A line without its newline is still being written.
    lines = text.split("\n")[:-1]
    return [json.loads(line) for line in lines if line.strip()]


Response = collections.namedtuple("Response", "status headers body")


def fetch(url, method="GET", body=None, headers=None, context=None, timeout=10):
    """One HTTPS request; error statuses are answered, not raised."""
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
        headers = {"Content-Type": "application/json", **(headers or {})}
    elif isinstance(body, str):
        body = body.encode()
    request = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, context=context or tls_context(),
                                    timeout=timeout) as answer:
            return Response(answer.status, dict(answer.headers), answer.read())
    except urllib.error.HTTPError as error:
        with error:
            return Response(error.code, dict(error.headers), error.read())


class Panel:
    """The demo panel (tools/demo-panel/serve) over HTTPS on 127.0.0.1.

    `port` defaults to the one compiled into the build; 0 picks a free one,
    which suits a second origin. Without `state_dir` a temporary one is made
    and removed afterwards."""

    def __init__(self, port=None, state_dir=None, build_dir=None, ready_timeout=15.0):
        self.build_dir = Path(build_dir or BUILD_DIR)
        self.requested_port = panel_port(self.build_dir) if port is None else port
        self._own_state = state_dir is None
        self.state_dir = Path(state_dir or tempfile.mkdtemp(prefix="qos-panel-"))
        self.ready_timeout = ready_timeout
        self.process = None
        self.url = None
        self.port = None
        self.context = tls_context(self.build_dir)

    # ----- lifecycle

    def start(self):
        self.state_dir.mkdir(parents=True, exist_ok=True)
        keys = keys_dir(self.build_dir)
        self._stderr = open(self.state_dir / "serve.log", "ab")
        self.process = subprocess.Popen(
            [str(SERVE), "--port", str(self.requested_port), "--state", str(self.state_dir),
             "--cert", str(keys / "server.pem"), "--key", str(keys / "server.key")],
            stdout=subprocess.PIPE, stderr=self._stderr, stdin=subprocess.DEVNULL)
        line = _read_line(self.process.stdout, self.ready_timeout)
        match = re.fullmatch(r"ready (https://[^/]+:(\d+)/)", line)
        if not match:
            self.stop()
            problem = f"demo panel did not start: {line!r}; log: {self.log()}"
            self.cleanup()
            raise RuntimeError(problem)
        self.url = match.group(1)
        self.port = int(match.group(2))
        return self

    def stop(self, timeout=10.0):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        if self.process is not None:
            self.process.stdout.close()
            self._stderr.close()
        return None if self.process is None else self.process.returncode

    def cleanup(self):
        self.stop()
        if self._own_state:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    @property
    def origin(self):
        return self.url.rstrip("/")

    def log(self):
        try:
            return (self.state_dir / "serve.log").read_text(errors="replace")
        except OSError:
            return ""

    # ----- observing

    def fetch(self, path, **kwargs):
        return fetch(self.origin + path, context=self.context, **kwargs)

    def requests(self, path=None):
        """Logged requests, oldest first; only those for `path` when given."""
        lines = read_jsonl(self.state_dir / "requests.jsonl")
        return [r for r in lines if path is None or r["path"] == path]

    def reports(self, pagina=None):
        """Posted reports; only those sent with `?pagina=NAME` when given."""
        lines = read_jsonl(self.state_dir / "reports.jsonl")
        if pagina is None:
            return lines
        wanted = "pagina=" + pagina
        return [r for r in lines if wanted in r["query"].split("&")]

    def wait_for_requests(self, path, count=1, timeout=20.0):
        return wait_until(lambda: len(self.requests(path)) >= count and self.requests(path),
                          timeout, 0.1, f"{count} request(s) for {path} not seen in {timeout} s")

    def wait_for_report(self, pagina=None, predicate=None, timeout=20.0):
        """The first report (of page `pagina`) whose JSON body satisfies
        `predicate`."""
        def found():
            for report in self.reports(pagina):
                if predicate is None or predicate(report["json"]):
                    return report
            return None
        return wait_until(found, timeout, 0.1, f"no matching report from {pagina} in {timeout} s")

    # ----- driving

    def add_aviso(self, aviso, at_head=False):
        """Publishes one notice (or a list of them) while the panel runs."""
        answer = self.fetch("/__demo/avisos" + ("?at=head" if at_head else ""),
                            method="POST", body=aviso)
        if answer.status != 200:
            raise RuntimeError(f"adding an aviso failed: {answer.status} {answer.body!r}")
        return json.loads(answer.body)["count"]

    def set_avisos(self, avisos):
        """Replaces the published notices: a list, or any other JSON value or
        raw text to be answered as written."""
        self._write(self.state_dir / "avisos.json", avisos)

    def set_avisos_status(self, status):
        """Makes the notices endpoint answer with `status`; None restores it."""
        self._write_status(self.state_dir / "avisos.status", status)

    def write_page(self, name, content):
        """Serves `content` at /test/NAME; answers its address."""
        self._write(self.state_dir / "pages" / name, content)
        return f"{self.url}test/{name}"

    def redirect_root(self, target):
        """Makes `/` redirect to `target` (a path); None restores the panel."""
        path = self.state_dir / "root-redirect"
        if target is None:
            path.unlink(missing_ok=True)
        else:
            self._write(path, target)

    def set_latest(self, manifest):
        """The update manifest: a JSON value, raw text, or None for 204."""
        path = self.state_dir / "downloads" / "latest.json"
        if manifest is None:
            path.unlink(missing_ok=True)
        else:
            self._write(path, manifest)

    def set_latest_stall(self, on):
        """While on, the update endpoint sends its headers and then nothing."""
        path = self.state_dir / "downloads" / "stall"
        if on:
            self._write(path, "1")
        else:
            path.unlink(missing_ok=True)

    def stalls(self, event=None, channel=None):
        """Logged starts and ends of stalled answers ({time, event, channel},
        `channel` being the request's X-Channel header); only those of `event`
        and `channel` when given."""
        lines = read_jsonl(self.state_dir / "stalls.jsonl")
        return [s for s in lines if (event is None or s["event"] == event)
                and (channel is None or s["channel"] == channel)]

    def set_downloads_status(self, status):
        self._write_status(self.state_dir / "downloads" / "status", status)

    def put_download(self, name, data):
        """Serves `data` at /downloads/NAME; answers its address."""
        self._write(self.state_dir / "downloads" / name, data)
        return f"{self.url}downloads/{name}"

    @staticmethod
    def _write(path, content):
        if isinstance(content, bytes):
            data = content
        elif isinstance(content, str):
            data = content.encode()
        else:
            data = json.dumps(content, ensure_ascii=False).encode()
        path.parent.mkdir(parents=True, exist_ok=True)
        # The server reads while tests write: replace the file in one step.
        tmp = path.with_name(path.name + ".tmp")
        tmp.write_bytes(data)
        os.replace(tmp, path)

    @staticmethod
    def _write_status(path, status):
        if status is None:
            path.unlink(missing_ok=True)
        else:
            Panel._write(path, f"{status}\n")


Geometry = collections.namedtuple("Geometry", "x y width height map_state")


class Shell:
    """The built shell, started with a fresh home.

    `home` is a directory that holds HOME and the XDG directories; pass the
    same one to a second Shell to start again with the first run's cookies and
    storage. Without it a temporary one is made and removed afterwards.
    `extra_env` adds variables; a value of None removes one.

    The shell runs in a session of its own: terminate() and cleanup() also end
    what it left behind, such as an instance it relaunched."""

    def __init__(self, build_dir=None, home=None, extra_env=None, executable=None):
        self.build_dir = Path(build_dir or BUILD_DIR)
        # An installed copy (an update test) may run instead of the build's.
        self.executable = Path(executable or self.build_dir / "src" / "quintara-os")
        self._own_home = home is None
        self.home = Path(home or tempfile.mkdtemp(prefix="qos-home-"))
        self.extra_env = dict(extra_env or {})
        self.process = None
        self.window_id = None

    # ----- lifecycle

    def environment(self):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        runtime = self.home / "runtime"
        env.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_RUNTIME_DIR": str(runtime),
            "GDK_BACKEND": "x11",
            # Tests read the shell's standard error; the accessibility
            # bridge would only add its complaints about the test session.
            "NO_AT_BRIDGE": "1",
            "QOS_TEST_OPENER_LOG": str(self.opener_log),
        })
        for name, value in self.extra_env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = str(value)
        return env

    @property
    def opener_log(self):
        return self.home / "opener.log"

    def start(self):
        if not self.executable.is_file():
            raise FileNotFoundError(f"shell not built: {self.executable}")
        for sub in (".local/share", ".cache", ".config"):
            (self.home / sub).mkdir(parents=True, exist_ok=True)
        runtime = self.home / "runtime"
        runtime.mkdir(exist_ok=True)
        runtime.chmod(0o700)
        runs = self.home / "runs"
        runs.mkdir(exist_ok=True)
        self.run_dir = runs / str(len(list(runs.iterdir())) + 1)
        self.run_dir.mkdir()
        with open(self.run_dir / "stdout", "wb") as out, open(self.run_dir / "stderr", "wb") as err:
            # A session of its own, so whatever the shell leaves behind (its
            # web processes, a relaunched instance) can be ended with it.
            self.process = subprocess.Popen(
                [str(self.executable)], env=self.environment(), cwd=self.home,
                stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True)
        self.window_id = None
        return self

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout=10.0):
        """The exit status; TimeoutError when the shell is still running."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"shell still running after {timeout} s") from None

    def terminate(self, timeout=10.0):
        """Ends the shell (SIGTERM, then SIGKILL) and answers its status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        self._end_session()
        return self.process.returncode

    def _end_session(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except (ProcessLookupError, PermissionError):
            pass

    def cleanup(self):
        self.terminate()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    def stdout(self):
        return (self.run_dir / "stdout").read_text(errors="replace")

    def stderr(self):
        return (self.run_dir / "stderr").read_text(errors="replace")

    def opener_calls(self):
        """The argument lines the test opener program recorded, in order."""
        try:
            return self.opener_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    # ----- the window

    def wait_window(self, timeout=30.0, title=WINDOW_TITLE, any_process=False):
        """The X id of the shell's visible window titled `title`. With
        `any_process` the window may belong to another process, such as the
        instance a relaunch started."""
        command = ["xdotool", "search", "--sync", "--all", "--onlyvisible",
                   "--name", f"^{re.escape(title)}$"]
        if not any_process:
            command[5:5] = ["--pid", str(self.process.pid)]
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            try:
                if remaining <= 0:
                    raise subprocess.TimeoutExpired(command, timeout)
                found = subprocess.run(command, capture_output=True, text=True, timeout=remaining)
            except subprocess.TimeoutExpired:
                raise TimeoutError(f"no window {title!r} within {timeout} s "
                                   f"(shell running: {self.running()})") from None
            ids = found.stdout.split()
            if ids:
                self.window_id = ids[0]
                return self.window_id
            # xdotool gives up when any window of the display vanishes while
            # it walks the tree (a menu, a tooltip, another program's window):
            # that says nothing of ours, so it asks again.
            if "BadWindow" not in found.stderr:
                raise RuntimeError(f"xdotool found no window: {found.stderr.strip()}")
            time.sleep(0.1)

    def _window(self):
        if self.window_id is None:
            raise RuntimeError("wait_window() first")
        return self.window_id

    def window_geometry(self):
        info = _run(["xwininfo", "-id", self._window()])

        def field(label):
            match = re.search(rf"^\s*{label}:\s*(.+)$", info, re.MULTILINE)
            if not match:
                raise RuntimeError(f"xwininfo gave no {label!r}: {info}")
            return match.group(1).strip()

        return Geometry(int(field("Absolute upper-left X")), int(field("Absolute upper-left Y")),
                        int(field("Width")), int(field("Height")), field("Map State"))

    def window_exists(self):
        found = subprocess.run(["xwininfo", "-id", self._window()], capture_output=True,
                               timeout=10)
        return found.returncode == 0

    def window_name(self):
        return _run(["xdotool", "getwindowname", self._window()]).rstrip("\n")

    def focus(self):
        _run(["xdotool", "windowfocus", "--sync", self._window()])

    def key(self, *keys):
        """Types key presses (xdotool names such as "ctrl+r", "F5") into the
        window. The window is focused first and the keys go through the X test
        extension like a real keyboard: GTK drops keys sent to an unfocused
        window, and `key --window` events never reach the page."""
        self.focus()
        _run(["xdotool", "key", "--clearmodifiers", *keys])

    def click(self, x, y, button=1, repeat=1):
        """Clicks at (x, y) inside the window."""
        _run(["xdotool", "mousemove", "--window", self._window(), str(x), str(y),
              "click", "--repeat", str(repeat), str(button)])

    def hide(self):
        """Unmaps the window, as minimising it does; the page becomes hidden."""
        _run(["xdotool", "windowunmap", "--sync", self._window()])

    def show(self):
        _run(["xdotool", "windowmap", "--sync", self._window()])

    def request_close(self):
        """Asks the window to close, as its close button does."""
        send_close_request(int(self._window(), 0))

    def screenshot(self, path):
        _run(["import", "-window", self._window(), str(path)], timeout=30)


def variant_cache_keys(build_dir=None):
    """The cache entries a variant copies: the build's own choices and every
    deployment value, as configure lists them (cmake/deployment_values.cmake)."""
    listed = Path(build_dir or BUILD_DIR) / "generated" / "deployment" / "values.json"
    values = json.loads(listed.read_text(encoding="utf-8"))["cache_variables"]
    return ("CMAKE_BUILD_TYPE", "QOS_REFUSE_UNUSABLE", *values)


# Variants `make build` links already (tests/CMakeLists.txt): same libraries,
# other deployment values.
PREBUILT_VARIANTS = {
    (("QOS_VERSION", "0.5.1"),): "quintara-os-0.5.1",
    (("QOS_VERSION", "not-a-version"),): "quintara-os-bad-version",
}


def variant_build(name, build_dir=None, timeout=1500, **overrides):
    """The shell built from the same sources with some deployment values
    changed (`QOS_VERSION="0.5.1"`). A variant the main build links already is
    answered at once; any other gets a build directory of its own under
    BUILD/variants/NAME, configured with the main build's values and the
    overrides, building the executable only. Answers the executable's path."""
    build = Path(build_dir or BUILD_DIR)
    prebuilt = PREBUILT_VARIANTS.get(tuple(sorted(overrides.items())))
    if prebuilt and (build / "tests" / prebuilt).is_file():
        return build / "tests" / prebuilt
    cache = {}
    keys = variant_cache_keys(build)
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        key, sep, value = line.partition("=")
        key = key.split(":")[0]
        if sep and key in keys:
            cache[key] = value
    cache.update(overrides)
    variant = build / "variants" / name
    args = ["cmake", "-S", str(SOURCE_DIR), "-B", str(variant), "-DBUILD_TESTING=OFF"]
    args += [f"-D{key}={value}" for key, value in sorted(cache.items())]
    deadline = time.monotonic() + timeout
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, timeout=timeout)
    jobs = str(os.cpu_count() or 2)
    subprocess.run(["cmake", "--build", str(variant), "--target", "quintara-os", "-j", jobs],
                   check=True, stdout=subprocess.DEVNULL,
                   timeout=max(1, deadline - time.monotonic()))
    return variant / "src" / "quintara-os"


def _run(command, timeout=10):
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


class NotificationRecorder:
    """Owns org.freedesktop.Notifications on the test's session bus and
    records every notification instead of showing it. Start it before the
    shell; it needs the bus of `dbus-run-session`."""

    def __init__(self, log_path=None, ready_timeout=10.0):
        self._own_dir = None
        if log_path is None:
            self._own_dir = tempfile.mkdtemp(prefix="qos-notifications-")
            log_path = Path(self._own_dir) / "notifications.jsonl"
        self.log_path = Path(log_path)
        self.ready_timeout = ready_timeout
        self.process = None

    def start(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise RuntimeError("no session bus: run under dbus-run-session")
        self.process = subprocess.Popen(
            [sys.executable, str(Path(__file__).with_name("notification_recorder.py")),
             "--log", str(self.log_path), "--closed-log", str(self.closed_path)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = _read_line(self.process.stdout, self.ready_timeout)
        if line != "ready":
            if self.process.poll() is None:
                self.process.kill()
            _, errors = self.process.communicate(timeout=10)
            self.process = None
            self.cleanup()
            raise RuntimeError(f"notification recorder did not start: {line!r} "
                               f"{errors.decode(errors='replace').strip()}")
        return self

    def stop(self, timeout=10.0):
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode

    def cleanup(self):
        self.stop()
        if self._own_dir:
            shutil.rmtree(self._own_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    def notifications(self):
        """Recorded notifications, oldest first: dicts with app_name, summary,
        body, actions, hints, expire_timeout and the id given back."""
        return read_jsonl(self.log_path)

    def wait_for(self, count=1, timeout=20.0):
        return wait_until(lambda: len(self.notifications()) >= count and self.notifications(),
                          timeout, 0.1, f"{count} notification(s) not seen in {timeout} s")

    @property
    def closed_path(self):
        return self.log_path.with_name(self.log_path.stem + ".closed.jsonl")

    def closed(self):
        """Ids of the notifications the shell withdrew, in order."""
        return [entry["id"] for entry in read_jsonl(self.closed_path)]

    def click_newest(self):
        """Clicks the newest notification, as the user does in the daemon's
        list: it gets an activation token and its "default" action."""
        self.process.send_signal(signal.SIGUSR1)


def _read_line(stream, timeout):
    """One line from a child's pipe, or what came before the time ran out."""
    deadline = time.monotonic() + timeout
    buffer = b""
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        while b"\n" not in buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                break
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            buffer += chunk
    return buffer.decode(errors="replace").strip()


class ShellTestCase(unittest.TestCase):
    """Starts panels and shells that end with the test."""

    def start_panel(self, **kwargs):
        panel = Panel(**kwargs).start()
        self.addCleanup(panel.cleanup)
        return panel

    def start_shell(self, **kwargs):
        shell = Shell(**kwargs).start()
        self.addCleanup(self._end_shell, shell)
        return shell

    def open_test_page(self, name, content, **shell_kwargs):
        """A panel whose root leads to the test page `name`, and a shell
        started on it."""
        panel = self.start_panel()
        panel.write_page(f"{name}.html", content)
        panel.redirect_root(f"/test/{name}.html")
        return panel, self.start_shell(**shell_kwargs)

    def _end_shell(self, shell):
        # The shell's own output tells most about a failure; keep it visible.
        status = shell.terminate()
        if hasattr(self, "_outcome") and not self._outcome.success:
            print(f"\n--- shell exit status {status}; stderr:\n{shell.stderr()}")
        shell.cleanup()

    def watch_root_messages(self):
        messages = RootMessages()
        self.addCleanup(messages.close)
        return messages

    def start_notification_recorder(self, **kwargs):
        recorder = NotificationRecorder(**kwargs).start()
        self.addCleanup(recorder.cleanup)
        return recorder

    def require_display(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (run under xvfb-run)")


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
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)


def active_window():
    """The id of the window the window manager reports active, or None."""
    found = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True,
                           timeout=10)
    value = found.stdout.strip()
    return int(value) if found.returncode == 0 and value else None


def window_class(window_id):
    """WM_CLASS of a window: (instance name, class name)."""
    line = _run(["xprop", "-id", str(window_id), "WM_CLASS"])
    names = re.findall(r'"([^"]*)"', line)
    return tuple(names[:2])


def visible_windows(title=WINDOW_TITLE):
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--name",
                            f"^{re.escape(title)}$"], capture_output=True, text=True, timeout=10)
    return [int(w) for w in found.stdout.split()]
