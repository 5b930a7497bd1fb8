"""The "can't reach the panel" view and its retries, as a desk meets them on
Monday morning: the panel's host still down when the shell starts, no
network at all, a host that goes away under a shown panel, and the failures
that must stay silent."""

import os
import secrets
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import unittest

from desktop_session import AccessibleTree
from harness import Panel, ShellTestCase, keys_dir, panel_port, wait_until
from pages import page
import probe_shell
from waiting import end_process, read_line

TITLE = "Quintara OS can't reach the panel"
DROPPED = "The panel's host refused or dropped the connection."
TRY_AGAIN = ("push button", "Try Again")

GUARDS_PAGE = page("unreachable/guardas.html")
KEYS_PAGE = page("unreachable/teclas.html")

# Every timed retry ten minutes away: whatever loads, a key or a network
# change loaded it.
NO_TIMED_RETRY = "600000"
# Quick steps, then a gap no test waits out.
QUICK_THEN_NEVER = "250,500,1000,2000,4000,600000"
# Quick for good: a host that comes back is found at once.
QUICK = "200,400,800"


def retries_shell(schedule=None, accessible=False, env=None, **options):
    """Keyword arguments of start_shell: the test shell with the `retries`
    probe, a retry schedule of the test's, the accessibility bridge on."""
    extra = {} if schedule is None else {"QOS_TEST_RETRY_SCHEDULE": schedule}
    kwargs = probe_shell.shell_options("retries", **extra, **(env or {}))
    if accessible:
        kwargs["extra_env"]["NO_AT_BRIDGE"] = None
    kwargs.update(options)
    return kwargs


class Dropper:
    """Holds the panel's port while its host is down: every connection is
    counted and reset at once, as by a host that is restarting."""

    def __init__(self, port):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.count = 0
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            conn.close()
            with self._lock:
                self.count += 1

    def connections(self):
        with self._lock:
            return self.count

    def wait_for(self, count, timeout=60.0, message=None):
        return wait_until(lambda: self.connections() >= count, timeout, 0.05,
                          message or f"{count} connection(s) to the panel's port not seen")

    def close(self):
        # Shutting the listener down wakes the accepting thread.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self._thread.join(10)


class Holder:
    """An HTTPS host that takes a request and never answers it. The TLS
    handshake completes first, so nothing but that one request waits."""

    def __init__(self):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        keys = keys_dir()
        self.context.load_cert_chain(keys / "server.pem", keys / "server.key")
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.held = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._hold, args=(conn,), daemon=True).start()

    def _hold(self, conn):
        try:
            tls = self.context.wrap_socket(conn, server_side=True)
            tls.settimeout(30)
            if tls.recv(65536):
                self.held.append(tls)
                return
        except OSError:
            pass
        conn.close()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self._thread.join(10)
        for conn in self.held:
            conn.close()


def view_of(snapshot):
    """The labels and buttons of the window outside the menus and the page."""
    return [(n["role"], n["name"]) for n in snapshot.get("native", [])]


def view_showing(snapshot):
    return ("label", TITLE) in view_of(snapshot)


def focused_native(snapshot):
    return [(n["role"], n["name"]) for n in snapshot.get("native", []) if n["focused"]]


class UnreachableTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def start_dropper(self):
        dropper = Dropper(panel_port())
        self.addCleanup(dropper.close)
        return dropper

    def read_tree(self, shell):
        tree = AccessibleTree(shell.pid)
        self.addCleanup(tree.close)
        return tree

    def test_host_down_at_start_then_up_loads_the_panel_once_with_its_scripts_once(self):
        # The standard schedule: the host comes back after the third failed
        # load at the latest, so the queue had three chances to fill.
        dropper = self.start_dropper()
        shell = self.start_shell(**retries_shell())
        shell.wait_window()
        # The update task's request, the first load and two timed retries.
        dropper.wait_for(4)
        dropper.close()
        panel = Panel()
        self.addCleanup(panel.cleanup)
        panel.write_page("guardas.html", GUARDS_PAGE)
        panel.redirect_root("/test/guardas.html")
        panel.start()
        # No key pressed: the next step of the schedule (at most 16 s away) loads it.
        seen = panel.wait_for_report("guardas", timeout=60)["json"]
        for flag, counts in seen["cuentas"].items():
            with self.subTest(flag=flag):
                # Installed once, by the start-up injection's evaluation that
                # waited for this document; the page-load reports' evaluations
                # (commit, and perhaps already the finish) found it set. A
                # failure's "finished" queuing evaluations would add one more
                # look per failure.
                self.assertEqual(counts["writes"], 1)
                self.assertIn(counts["reads"], (2, 3))
        self.assertEqual(len(panel.requests("/")), 1)

    def test_the_view_read_aloud_and_its_keys_and_button_retry_at_once(self):
        dropper = self.start_dropper()
        panel = Panel()
        self.addCleanup(panel.cleanup)
        panel.write_page("teclas.html", KEYS_PAGE)
        panel.redirect_root("/test/teclas.html")
        shell = self.start_shell(**retries_shell(NO_TIMED_RETRY, accessible=True))
        shell.wait_window()
        tree = self.read_tree(shell)
        snapshot = tree.wait_for(view_showing, 40, "the view in the accessible tree")
        self.assertEqual(view_of(snapshot), [("label", TITLE), ("label", DROPPED),
                                             ("label", "Trying again in 600 s"), TRY_AGAIN])
        self.assertEqual(snapshot["name"], "Quintara OS")
        shell.focus()
        tree.wait_for(lambda s: focused_native(s) == [TRY_AGAIN], 20, "the focused button")
        # Each reload key tries again at once: one more connection, and the
        # view stays with its button focused.
        for key in ("F5", "ctrl+r", "ctrl+shift+r"):
            with self.subTest(key=key):
                before = dropper.connections()
                shell.key(key)
                dropper.wait_for(before + 1, 20, f"{key} did not try again")
                tree.wait_for(lambda s: view_showing(s) and focused_native(s) == [TRY_AGAIN], 20,
                              f"the view still up after {key}")
        # The host is back; pressing the focused button loads the panel.
        dropper.close()
        panel.start()
        self.assertEqual(panel.requests("/"), [])
        shell.key("Return")
        panel.wait_for_report("teclas", timeout=30)
        tree.wait_for(lambda s: not view_showing(s) and len(s["page"]) >= 1, 20,
                      "the view gone and the page in the tree")
        # The page has the keys again.
        shell.key("m")
        panel.wait_for_report("marca")

    def test_a_later_failure_covers_the_shown_document_until_the_host_is_back(self):
        state = tempfile.mkdtemp(prefix="qos-panel-")
        self.addCleanup(shutil.rmtree, state, True)
        panel = Panel(state_dir=state).start()
        self.addCleanup(panel.cleanup)
        panel.write_page("teclas.html", KEYS_PAGE)
        panel.redirect_root("/test/teclas.html")
        shell = self.start_shell(**retries_shell(QUICK, accessible=True))
        shell.wait_window()
        first = panel.wait_for_report("teclas")["json"]["documento"]
        tree = self.read_tree(shell)
        tree.wait_for(lambda s: ("heading", "Pedidos del día") in [(e["role"], e["name"])
                                                                  for e in s["page"]], 40,
                      "the page in the tree")
        panel.stop()
        # Fresco's reload while the host is down.
        shell.key("F5")
        snapshot = tree.wait_for(view_showing, 30, "the view over the old document")
        self.assertIn(("label", DROPPED), view_of(snapshot))
        # The old document is still there underneath, and gets no keys.
        self.assertIn(("heading", "Pedidos del día"),
                      [(e["role"], e["name"]) for e in snapshot["page"]])
        shell.key("m")
        panel = Panel(state_dir=state).start()
        self.addCleanup(panel.cleanup)
        # Back by itself: a new document of the page, with no key pressed.
        again = panel.wait_for_report("teclas", lambda seen: seen["documento"] != first,
                                      timeout=30)["json"]["documento"]
        tree.wait_for(lambda s: not view_showing(s), 20, "the view gone")
        shell.key("m")
        panel.wait_for_report("marca", lambda seen: seen["documento"] == again)
        self.assertEqual([r["json"]["documento"] for r in panel.reports("marca")], [again])

    def test_mailto_and_a_cancelled_navigation_stay_silent(self):
        holder = Holder()
        self.addCleanup(holder.close)
        panel = self.start_panel()
        panel.write_page("silencio.html", page("unreachable/silencio.html",
                                               HOLD_URL=f'"https://127.0.0.1:{holder.port}/"'))
        panel.redirect_root("/test/silencio.html")
        shell = self.start_shell(**retries_shell(QUICK))
        shell.wait_window()
        document = panel.wait_for_report("mailto")["json"]["documento"]
        # A view would hold the keyboard: the key reaches the page instead.
        shell.key("m")
        panel.wait_for_report("marca")
        panel.write_page("seguir.txt", "1")
        wait_until(lambda: holder.held, 30, 0.1, "the held navigation never asked")
        panel.wait_for_report("parado", timeout=30)
        shell.key("m")
        wait_until(lambda: len(panel.reports("marca")) >= 2, 20, 0.1,
                   "the key after the cancelled navigation did not reach the page")
        self.assertEqual({r["json"]["documento"] for r in panel.reports()}, {document})
        self.assertEqual(len(panel.requests("/test/silencio.html")), 1)


def netns(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True, timeout=30)


class SessionBusOnAPath:
    """A session bus whose socket is a file: abstract sockets, the test
    session's own kind, do not cross network namespaces."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qos-bus-")
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             f"--address=unix:path={self.dir}/bus"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.address = read_line(self.process.stdout, 20)
        if not self.address.startswith("unix:path="):
            self.close()
            raise RuntimeError(f"dbus-daemon did not start: {self.address!r}")

    def close(self):
        end_process(self.process)
        self.process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class DisplayRelay:
    """The test's X server for a process in another network namespace.

    The server's abstract socket does not cross namespaces, and its socket
    file in the shared /tmp/.X11-unix may belong to another test's server
    by the time the shell looks. The relay listens on a file of its own,
    which the shell's launcher mounts over /tmp/.X11-unix in the shell's
    private mount namespace, and forwards to the abstract socket."""

    def __init__(self):
        number = os.environ["DISPLAY"].rsplit(":", 1)[1].split(".")[0]
        self.dir = tempfile.mkdtemp(prefix="qos-x11-")
        os.chmod(self.dir, 0o755)
        self.target = "\0/tmp/.X11-unix/X" + number
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(os.path.join(self.dir, "X" + number))
        self.listener.listen(16)
        self.closed = False
        threading.Thread(target=self._serve, daemon=True).start()

    def launcher(self, *outer):
        """A launcher that runs the shell with the relay as its X socket."""
        return [*outer, "sh", "-c", 'mount --bind "$0" /tmp/.X11-unix && exec "$@"', self.dir]

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX)
            try:
                server.connect(self.target)
            except OSError:
                client.close()
                continue
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class NoNetworkTest(ShellTestCase):
    """The shell started in a network namespace whose loopback is down: no
    route anywhere, as on a laptop before its Wi-Fi is up."""

    def setUp(self):
        self.require_display()
        if os.geteuid() != 0 or shutil.which("ip") is None:
            self.skipTest("needs root and ip(8) for a network namespace")
        self.ns = f"qos-nonet-{os.getpid()}-{secrets.token_hex(3)}"
        netns("netns", "add", self.ns)
        self.addCleanup(netns, "netns", "del", self.ns, check=False)
        self.launcher = ["ip", "netns", "exec", self.ns]

    def test_the_panel_loads_as_soon_as_the_network_comes_up(self):
        # The panel's host listens inside the namespace on an address the
        # loopback gets only when it comes up.
        netns("netns", "exec", self.ns, "sysctl", "-q", "-w", "net.ipv4.ip_nonlocal_bind=1")
        panel = Panel(launcher=self.launcher)
        self.addCleanup(panel.cleanup)
        panel.start()
        bus = SessionBusOnAPath()
        self.addCleanup(bus.close)
        display = DisplayRelay()
        self.addCleanup(display.close)
        shell = self.start_shell(**retries_shell(
            QUICK_THEN_NEVER, accessible=True, env={"DBUS_SESSION_BUS_ADDRESS": bus.address},
            launcher=display.launcher(*self.launcher)))
        shell.wait_window()
        # Every quick step failed once the view counts down the last one: the
        # next timed retry is ten minutes away.
        tree = AccessibleTree(shell.pid, env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": bus.address})
        self.addCleanup(tree.close)
        tree.wait_for(lambda s: ("label", "Trying again in 600 s") in view_of(s), 60,
                      "the view after the quick steps")
        netns("-n", self.ns, "link", "set", "lo", "up")
        netns("-n", self.ns, "route", "add", "default", "dev", "lo")
        # Long before the next timed retry: the network's change loaded it.
        panel.wait_for_report("panel", timeout=60)


if __name__ == "__main__":
    unittest.main()
