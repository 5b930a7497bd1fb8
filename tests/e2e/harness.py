"""Helpers for the end-to-end tests, gathered for `from harness import ...`:
the build under test (build_info), bounded waiting (waiting), the demo panel
(panel), the shell (shell, variants), the X display and window manager
(display) and the notification recorder (notifications). Python standard
library only.

The tests run on an X server of their own (`with_display.py`) under
`dbus-run-session` (see tests/CMakeLists.txt) with QOS_BUILD_DIR and
QOS_SOURCE_DIR set. Every wait here has a limit: a shell that never shows its
window fails the test instead of hanging it.
"""

import os
import unittest

# Everything below is also harness.NAME for the tests.
from build_info import (BUILD_DIR, DEFAULT_PANEL_URL, SERVE, SOURCE_DIR, WINDOW_TITLE, keys_dir,
                        panel_port, panel_url, tls_context)
from display import (RootMessages, WindowManager, active_window, run_tool, send_close_request,
                     visible_windows, window_class)
from notifications import NotificationRecorder
from panel import Panel, Response, fetch
from shell import Geometry, Shell
from variants import PREBUILT_VARIANTS, variant_cache_keys, variant_build
from waiting import read_jsonl, read_line, wait_until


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
            self.skipTest("needs an X display (run under with_display.py)")
