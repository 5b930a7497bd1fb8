"""The shell under test: started with a fresh home in a session of its own,
and driven through its X window."""

import collections
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from build_info import BUILD_DIR, WINDOW_TITLE
from display import run_tool, send_close_request
from waiting import end_process

Geometry = collections.namedtuple("Geometry", "x y width height map_state")


class Shell:
    """The built shell, started with a fresh home.

    `home` is a directory that holds HOME and the XDG directories; pass the
    same one to a second Shell to start again with the first run's cookies and
    storage. Without it a temporary one is made and removed afterwards.
    `extra_env` adds variables; a value of None removes one.

    The shell runs in a session of its own: terminate() and cleanup() also end
    what it left behind, such as an instance it relaunched. `launcher` is a
    command that ends by executing the shell in its own process, such as
    `ip netns exec NAME`."""

    def __init__(self, build_dir=None, home=None, extra_env=None, executable=None,
                 launcher=None):
        self.build_dir = Path(build_dir or BUILD_DIR)
        # An installed copy (an update test) may run instead of the build's.
        self.executable = Path(executable or self.build_dir / "src" / "quintara-os")
        self._own_home = home is None
        self.home = Path(home or tempfile.mkdtemp(prefix="qos-home-"))
        self.extra_env = dict(extra_env or {})
        self.launcher = list(launcher or [])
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
                [*self.launcher, str(self.executable)], env=self.environment(), cwd=self.home,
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
        end_process(self.process, timeout)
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
        info = run_tool(["xwininfo", "-id", self._window()])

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
        return run_tool(["xdotool", "getwindowname", self._window()]).rstrip("\n")

    def focus(self):
        run_tool(["xdotool", "windowfocus", "--sync", self._window()])

    def key(self, *keys):
        """Types key presses (xdotool names such as "ctrl+r", "F5") into the
        window. The window is focused first and the keys go through the X test
        extension like a real keyboard: GTK drops keys sent to an unfocused
        window, and `key --window` events never reach the page."""
        self.focus()
        run_tool(["xdotool", "key", "--clearmodifiers", *keys])

    def click(self, x, y, button=1, repeat=1):
        """Clicks at (x, y) inside the window."""
        run_tool(["xdotool", "mousemove", "--window", self._window(), str(x), str(y),
              "click", "--repeat", str(repeat), str(button)])

    def hide(self):
        """Unmaps the window, as minimising it does; the page becomes hidden."""
        run_tool(["xdotool", "windowunmap", "--sync", self._window()])

    def show(self):
        run_tool(["xdotool", "windowmap", "--sync", self._window()])

    def request_close(self):
        """Asks the window to close, as its close button does."""
        send_close_request(int(self._window(), 0))

    def screenshot(self, path):
        run_tool(["import", "-window", self._window(), str(path)], timeout=30)
