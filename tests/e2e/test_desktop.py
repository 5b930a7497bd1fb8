"""The shell as a desktop user meets it: the installed application directory
with its launcher, icons and metadata (checked by the freedesktop
validators), `install-desktop` for a user and for the system, the launcher
starting the window, one running instance, and notifications that lead back
to the window."""

import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

import test_services
from pages import page
from harness import (BUILD_DIR, Shell, ShellTestCase, WindowManager, active_window,
                     visible_windows, wait_until, window_class)

APP_ID = "com.zarvelin.quintaraos"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
MARK = "X-Quintara-Installed-By=install-desktop"


def cache_value(name):
    for line in (BUILD_DIR / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


def install_build(prefix):
    """The build installed as an application directory at `prefix`."""
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)],
                   check=True, capture_output=True, timeout=120)
    return Path(prefix)


def png_size(path):
    data = Path(path).read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", data[16:24])


def entry_values(path):
    values = {}
    for line in Path(path).read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep and not line.startswith("["):
            values[key] = value
    return values


def net_wm_icon_sizes(window_id):
    """The sizes of the images a window offers the taskbar, smallest first."""
    out = subprocess.run(["xprop", "-id", str(window_id), "_NET_WM_ICON"], check=True,
                         capture_output=True, text=True, timeout=30).stdout
    return sorted((int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out))


def files_under(root):
    root = Path(root)
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


class DesktopFixture(ShellTestCase):
    def make_dir(self, prefix):
        path = Path(tempfile.mkdtemp(prefix=prefix))
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def staged_app(self):
        """A freshly installed application directory, as a release package
        extracts it."""
        return install_build(self.make_dir("qos-stage-") / "quintara-os")

    def user_env(self, home):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update({"HOME": str(home), "XDG_DATA_HOME": str(home / ".local" / "share"),
                    "XDG_CONFIG_HOME": str(home / ".config")})
        return env

    def installer(self, script, *args, env, check=True):
        done = subprocess.run(["sh", str(script), *args], env=env, capture_output=True,
                              text=True, timeout=120)
        if check and done.returncode != 0:
            self.fail(f"install-desktop {' '.join(args)} failed: {done.stderr}")
        return done


class InstallLayoutTest(DesktopFixture):
    def test_application_directory_carries_a_valid_launcher_icons_and_metadata(self):
        app = self.staged_app()
        entry = app / "share" / "applications" / f"{APP_ID}.desktop"
        metainfo = app / "share" / "metainfo" / f"{APP_ID}.metainfo.xml"
        for command in (["desktop-file-validate", str(entry)],
                        ["appstreamcli", "validate", "--no-net", str(metainfo)]):
            done = subprocess.run(command, capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, f"{command[0]}: {done.stdout}{done.stderr}")
        values = entry_values(entry)
        self.assertEqual(values["Name"], "Quintara OS")
        self.assertEqual(values["Icon"], APP_ID)
        self.assertEqual(values["StartupWMClass"], APP_ID)
        self.assertIn("Office;", values["Categories"])
        text = metainfo.read_text()
        self.assertIn(f'<release version="{cache_value("QOS_VERSION")}" '
                      f'date="{cache_value("QOS_RELEASE_DATE")}"/>', text)
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', text)
        self.assertIn('<content_rating type="oars-1.1"', text)
        for size in ICON_SIZES:
            icon = app / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png"
            self.assertEqual(png_size(icon), (size, size))
        self.assertTrue(os.access(app / "install-desktop", os.X_OK))
        self.assertTrue(os.access(app / "quintara-os", os.X_OK))


class InstalledIconsTest(DesktopFixture):
    def test_unregistered_application_directory_gives_the_window_its_larger_icons(self):
        self.require_display()
        app = self.staged_app()
        self.start_panel()
        # The desktop knows no icon by the identifier: the window's icons are
        # the compiled-in one and those of the application directory.
        shell = self.start_shell(executable=app / "quintara-os",
                                 extra_env={"XDG_DATA_DIRS": "/usr/share"})
        window = shell.wait_window()
        self.assertEqual(net_wm_icon_sizes(window), [(32, 32), (64, 64), (128, 128)])


class UserInstallTest(DesktopFixture):
    def test_user_install_registers_a_copy_and_uninstall_removes_exactly_it(self):
        app = self.staged_app()
        home = self.make_dir("qos-user-")
        env = self.user_env(home)
        # Someone else's launcher and icon stay where they are.
        other = home / ".local/share/applications/other.desktop"
        other.parent.mkdir(parents=True)
        other.write_text("[Desktop Entry]\nType=Application\nName=Other\nExec=other\n")
        before = files_under(home)

        self.installer(app / "install-desktop", "--autostart", env=env)
        installed = home / ".local/share/quintara-os"
        self.assertTrue(os.access(installed / "quintara-os", os.X_OK))
        self.assertEqual(files_under(installed), files_under(app))
        launcher = home / ".local/share/applications" / f"{APP_ID}.desktop"
        values = entry_values(launcher)
        self.assertEqual(values["Exec"], f'"{installed}/quintara-os"')
        self.assertEqual(values["TryExec"], f"{installed}/quintara-os")
        self.assertEqual(values["StartupWMClass"], APP_ID)
        self.assertFalse(launcher.is_symlink())
        done = subprocess.run(["desktop-file-validate", str(launcher)], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout)
        autostart = home / ".config/autostart" / f"{APP_ID}.desktop"
        self.assertEqual(entry_values(autostart)["Exec"], values["Exec"])
        for size in ICON_SIZES:
            self.assertTrue((home / f".local/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
                            .is_file())
        metainfo = home / f".local/share/metainfo/{APP_ID}.metainfo.xml"
        self.assertEqual(os.readlink(metainfo), f"{installed}/share/metainfo/{APP_ID}.metainfo.xml")

        # The launcher does not depend on the extracted package.
        shutil.rmtree(app.parent)
        self.installer(installed / "install-desktop", "--uninstall", env=env)
        self.assertEqual(files_under(home), before)

    def test_registered_metadata_follows_an_update(self):
        app = self.staged_app()
        home = self.make_dir("qos-user-")
        env = self.user_env(home)
        self.installer(app / "install-desktop", env=env)
        installed = home / ".local/share/quintara-os"
        registered = home / f".local/share/metainfo/{APP_ID}.metainfo.xml"
        old_release = f'<release version="{cache_value("QOS_VERSION")}"'
        self.assertIn(old_release, registered.read_text())
        # An update puts a whole new tree where the application was.
        new_tree = installed.parent / "quintara-os-next"
        shutil.copytree(installed, new_tree, symlinks=True)
        new_metainfo = new_tree / "share" / "metainfo" / f"{APP_ID}.metainfo.xml"
        new_metainfo.write_text(new_metainfo.read_text().replace(old_release, '<release version="9.9.9"'))
        os.rename(installed, installed.parent / "quintara-os-old")
        os.rename(new_tree, installed)
        self.assertIn('<release version="9.9.9"', registered.read_text())
        done = subprocess.run(["appstreamcli", "validate", "--no-net", str(registered)],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.installer(installed / "install-desktop", "--uninstall", env=env)
        self.assertFalse(os.path.lexists(registered))

    def test_installing_again_replaces_its_own_copy(self):
        app = self.staged_app()
        home = self.make_dir("qos-user-")
        env = self.user_env(home)
        self.installer(app / "install-desktop", env=env)
        installed = home / ".local/share/quintara-os"
        (app / "marker-of-the-new-package").write_text("new")
        self.installer(app / "install-desktop", env=env)
        self.assertTrue((installed / "marker-of-the-new-package").is_file())
        # Run from the installed copy itself, it leaves the copy as it is.
        self.installer(installed / "install-desktop", env=env)
        self.assertEqual(files_under(installed), files_under(app))
        self.assertEqual([p.name for p in installed.parent.iterdir()
                          if p.name.startswith("quintara-os")], ["quintara-os"])

    def test_installer_leaves_alone_what_it_did_not_make(self):
        app = self.staged_app()
        foreign_entry = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n"
        cases = [
            ("a launcher under our name from elsewhere", f".local/share/applications/{APP_ID}.desktop"),
            ("an autostart entry from elsewhere", f".config/autostart/{APP_ID}.desktop"),
            ("a directory that is no application directory", ".local/share/quintara-os/notes.txt"),
        ]
        for what, foreign in cases:
            with self.subTest(what):
                home = self.make_dir("qos-user-")
                env = self.user_env(home)
                path = home / foreign
                path.parent.mkdir(parents=True)
                path.write_text(foreign_entry)
                before = files_under(home)
                done = self.installer(app / "install-desktop", "--autostart", env=env, check=False)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("install-desktop:", done.stderr)
                self.assertEqual(files_under(home), before)
                self.assertEqual(path.read_text(), foreign_entry)
                self.installer(app / "install-desktop", "--uninstall", env=env)
                self.assertEqual(path.read_text(), foreign_entry)

    def test_system_install_staged_under_destdir(self):
        app = self.staged_app()
        stage = self.make_dir("qos-system-")
        env = dict(os.environ, DESTDIR=str(stage))
        self.installer(app / "install-desktop", "--system", "--autostart", env=env)
        self.assertTrue(os.access(stage / "opt/quintara-os/quintara-os", os.X_OK))
        launcher = stage / "usr/local/share/applications" / f"{APP_ID}.desktop"
        self.assertEqual(entry_values(launcher)["Exec"], '"/opt/quintara-os/quintara-os"')
        self.assertTrue((stage / "etc/xdg/autostart" / f"{APP_ID}.desktop").is_file())
        self.assertTrue((stage / f"usr/local/share/icons/hicolor/48x48/apps/{APP_ID}.png").is_file())
        self.assertEqual(os.readlink(stage / f"usr/local/share/metainfo/{APP_ID}.metainfo.xml"),
                         f"/opt/quintara-os/share/metainfo/{APP_ID}.metainfo.xml")
        self.installer(app / "install-desktop", "--system", "--uninstall", env=env)
        self.assertEqual(files_under(stage), [])

    def test_unknown_options_change_nothing(self):
        app = self.staged_app()
        home = self.make_dir("qos-user-")
        done = self.installer(app / "install-desktop", "--sytem", env=self.user_env(home),
                              check=False)
        self.assertEqual(done.returncode, 2)
        self.assertIn("usage:", done.stderr)
        self.assertEqual(files_under(home), [])


class DesktopSessionTest(DesktopFixture):
    """Needs the test's own X display and a window manager on it."""

    def setUp(self):
        self.require_display()
        manager = WindowManager().start()
        self.addCleanup(manager.stop)

    def minimise(self, window_id):
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window_id)], check=True,
                       timeout=15)
        # The window manager gives up the active window a moment after the
        # window is unmapped.
        wait_until(lambda: active_window() != int(window_id), 15, 0.1,
                   f"window {window_id} stayed active once minimised")

    def assert_in_front(self, shell):
        window = int(shell.window_id)
        wait_until(lambda: active_window() == window, 15, 0.1,
                   f"window {window} did not become active (active: {active_window()})")
        self.assertEqual(shell.window_geometry().map_state, "IsViewable")

    def test_launcher_starts_the_window_with_the_applications_class(self):
        panel = self.start_panel()
        shell = Shell()
        self.addCleanup(shell.cleanup)
        env = shell.environment()
        home = shell.home
        for sub in (".local/share", ".config", "runtime"):
            (home / sub).mkdir(parents=True, exist_ok=True)
        (home / "runtime").chmod(0o700)
        self.installer(self.staged_app() / "install-desktop", env=env)
        # The started shell inherits the launcher's streams: no pipes here,
        # or reading them would wait for the shell to end.
        launch = subprocess.Popen(["gtk-launch", APP_ID], env=env, cwd=home,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self.addCleanup(self.end_group, launch)
        self.assertEqual(launch.wait(30), 0)
        window = wait_until(lambda: visible_windows(), 30, 0.2, "the launcher opened no window")[0]
        self.assertEqual(window_class(window), (APP_ID, APP_ID))
        pid = int(subprocess.run(["xdotool", "getwindowpid", str(window)], check=True,
                                 capture_output=True, text=True, timeout=10).stdout)
        self.addCleanup(self.end_process, pid)
        exe = os.readlink(f"/proc/{pid}/exe")
        self.assertEqual(exe, str(home / ".local/share/quintara-os/quintara-os"))
        panel.wait_for_requests("/", timeout=30)

    @staticmethod
    def end_group(process):
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except (ProcessLookupError, PermissionError):
            pass

    @staticmethod
    def end_process(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def test_second_start_brings_the_running_window_forward_and_ends(self):
        panel = self.start_panel()
        first = self.start_shell()
        first.wait_window()
        panel.wait_for_requests("/downloads/latest.json", timeout=30)
        checks = len(panel.requests("/downloads/latest.json"))
        self.minimise(first.window_id)

        second = self.start_shell(home=first.home)
        self.assertEqual(second.wait_exit(30), 0, second.stderr())
        self.assertEqual(second.stderr(), "")
        self.assert_in_front(first)
        self.assertEqual(visible_windows(), [int(first.window_id)])
        # The second start asked the update endpoint nothing.
        self.assertEqual(len(panel.requests("/downloads/latest.json")), checks)
        self.assertTrue(first.running())

    def test_clicking_a_notification_brings_the_window_forward(self):
        recorder = self.start_notification_recorder()
        panel = self.start_panel()
        calls = [["plugin:notification|notify", {"options": {"title": "Aviso", "body": "nuevo"}}]]
        panel.write_page("aviso.html", test_services.calls_page("aviso", calls))
        panel.redirect_root("/test/aviso.html")
        shell = self.start_shell()
        shell.wait_window()
        (posted,) = recorder.wait_for(1, timeout=30)
        self.assertEqual(posted["app_icon"], APP_ID)
        self.assertEqual(posted["hints"].get("desktop-entry"), APP_ID)
        self.assertIn("default", posted["actions"][0::2])
        self.minimise(shell.window_id)

        recorder.click_newest()
        self.assert_in_front(shell)
        wait_until(lambda: posted["id"] in recorder.closed(), 15, 0.1,
                   "the clicked notification was not withdrawn")


class RecordingProxy:
    """An HTTP proxy on loopback that tunnels CONNECT requests and records
    each one: its target and User-Agent."""

    IDLE_LIMIT = 30.0

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.records = []
        self.closing = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        with client:
            client.settimeout(self.IDLE_LIMIT)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            method, target = (lines[0].split(" ") + ["", ""])[:2]
            agent = next((line.split(":", 1)[1].strip() for line in lines[1:]
                          if line.lower().startswith("user-agent:")), "")
            with self.lock:
                self.records.append({"method": method, "target": target, "user_agent": agent})
            host, _, port = target.rpartition(":")
            if method != "CONNECT" or host != "127.0.0.1":
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection((host, int(port)), timeout=10) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self.pump(client, upstream)

    def pump(self, a, b):
        while not self.closing:
            ready, _, _ = select.select([a, b], [], [], self.IDLE_LIMIT)
            if not ready:
                return
            for source in ready:
                data = source.recv(65536)
                if not data:
                    return
                (b if source is a else a).sendall(data)

    def seen(self):
        with self.lock:
            return list(self.records)

    def close(self):
        self.closing = True
        self.listener.close()


class DesktopProxyTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def test_the_updater_goes_through_the_desktops_proxy(self):
        panel = self.start_panel()
        proxy = RecordingProxy()
        self.addCleanup(proxy.close)
        home = Path(tempfile.mkdtemp(prefix="qos-home-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        # The desktop's proxy settings as GNOME keeps them, read through GIO
        # from a key file instead of the settings daemon.
        keyfile = home / ".config/glib-2.0/settings/keyfile"
        keyfile.parent.mkdir(parents=True)
        keyfile.write_text("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                           f"[system/proxy/https]\nhost='127.0.0.1'\nport={proxy.port}\n")
        no_proxy_variables = {name: None for name in (
            "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
            "no_proxy", "NO_PROXY")}
        shell = self.start_shell(home=home, extra_env={
            **no_proxy_variables, "XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"})
        shell.wait_window()
        panel.wait_for_requests("/downloads/latest.json", timeout=30)
        target = f"127.0.0.1:{panel.url.split(':')[2].rstrip('/')}"
        updater = wait_until(lambda: [r for r in proxy.seen()
                                      if r["user_agent"].startswith("quintara-updater/")],
                             15, 0.1, f"the updater did not use the proxy: {proxy.seen()}")
        self.assertEqual(updater[0], {"method": "CONNECT", "target": target,
                                      "user_agent": updater[0]["user_agent"]})
        # The webview takes the same way to the panel, whenever it gets there.
        wait_until(lambda: [r for r in proxy.seen() if not r["user_agent"].startswith("quintara")],
                   15, 0.1, f"the webview did not use the proxy: {proxy.seen()}")

    def test_a_change_of_the_desktops_proxy_is_followed(self):
        panel = self.start_panel()
        first, second = RecordingProxy(), RecordingProxy()
        self.addCleanup(first.close)
        self.addCleanup(second.close)
        home = Path(tempfile.mkdtemp(prefix="qos-home-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        keyfile = home / ".config/glib-2.0/settings/keyfile"
        keyfile.parent.mkdir(parents=True)

        def point_at(proxy):
            keyfile.write_text("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                               f"[system/proxy/https]\nhost='127.0.0.1'\nport={proxy.port}\n")
        point_at(first)
        # The page asks for an update of its own at the test's word.
        panel.write_page("proxy.html", page(test_services.AT_WORD_PAGE, NAME="proxy", WORD="otra.txt",
                                            COMMAND=json.dumps("plugin:updater|check"),
                                            ARGS=json.dumps({})))
        panel.redirect_root("/test/proxy.html")
        no_proxy_variables = {name: None for name in (
            "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
            "no_proxy", "NO_PROXY")}
        shell = self.start_shell(home=home, extra_env={
            **no_proxy_variables, "XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"})
        shell.wait_window()

        def updater_requests(proxy):
            return [r for r in proxy.seen() if r["user_agent"].startswith("quintara-updater/")]
        # The start-up task's request, through the first proxy.
        wait_until(lambda: updater_requests(first), 30, 0.1,
                   f"the updater did not use the first proxy: {first.seen()}")
        panel.wait_for_report("proxy", timeout=30)
        # The desktop now names the second; the page's request goes there.
        point_at(second)
        # GIO's file monitor reports the change to the main loop at once; the
        # word comes well after that (nothing in the shell can be asked when).
        time.sleep(2)
        panel.write_page("otra.txt", "1")
        wait_until(lambda: updater_requests(second), 30, 0.1,
                   f"the page's update request did not follow the change: first {first.seen()}, "
                   f"second {second.seen()}")
        self.assertEqual(len(updater_requests(first)), 1, first.seen())


if __name__ == "__main__":
    unittest.main()
