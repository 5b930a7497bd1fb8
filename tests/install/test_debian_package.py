"""The Debian package the release tool writes: built from a release build
without root, its dependencies computed from the executables, clean by
lintian; then installed, upgraded, migrated to, removed and purged with dpkg
on this machine as root, inside a private mount namespace whose overlays over
/usr, /etc, /opt and /var/lib/dpkg take every change, so the machine itself
is left as it was."""

import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from contextlib import contextmanager
from pathlib import Path

import harness
from install_fixtures import INSTALLERS, request, snapshot

BUILD = harness.BUILD_DIR
MAKE_RELEASE = harness.SOURCE_DIR / "tools" / "release" / "make-release"
SHELLS = {"0.5.0": BUILD / "src" / "quintara-os", "0.5.1": BUILD / "tests" / "quintara-os-0.5.1",
          "0.5.2": BUILD / "tests" / "quintara-os-0.5.2"}
ID = "com.zarvelin.quintaraos"
APP = Path("/opt/quintara-os")
LAUNCHER = Path(f"/usr/share/applications/{ID}.desktop")
LOCAL_LAUNCHER = Path(f"/usr/local/share/applications/{ID}.desktop")
AUTOSTART = Path(f"/etc/xdg/autostart/{ID}.desktop")
SETTINGS = Path("/etc/default/quintara-os")
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
OVERLAID = ("/usr", "/etc", "/opt", "/var/lib/dpkg")
# Added by configure beyond the libraries the executables link.
EXTRA_DEPENDS = {"glib-networking", "ca-certificates", "xdg-utils", "pkexec", "bubblewrap", "xdg-dbus-proxy"}

CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE = 0x4000, 0x40000


def package_files(version):
    """Every path the package holds: what it owns, fixed at build time."""
    files = [f"/usr/share/applications/{ID}.desktop", f"/usr/share/metainfo/{ID}.metainfo.xml",
             f"/usr/share/polkit-1/actions/{ID}.policy",
             f"/usr/lib/quintara-os/quintara-os-{version}.tar.gz",
             f"/usr/lib/quintara-os/quintara-os-{version}.tar.gz.minisig",
             "/usr/lib/quintara-os/compare-versions.awk",
             "/usr/share/doc/quintara-os/copyright", "/usr/share/doc/quintara-os/changelog.gz",
             "/usr/share/lintian/overrides/quintara-os"]
    return sorted(files + [f"/usr/share/icons/hicolor/{s}x{s}/apps/{ID}.png" for s in ICON_SIZES])


def marker_version(executable):
    found = {m.group(1).decode() for m in re.finditer(rb"QOS-VERSION:([!-^`-~]+)_*", Path(executable).read_bytes())
             if len(m.group(0)) == 64}
    assert len(found) == 1, found
    return found.pop()


def ours(root):
    """Entries below `root` whose names are ours (overlay whiteouts aside)."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = Path(dirpath) / name
            if re.search(r"quintara|zarvelin", name) and not path.is_char_device():
                found.append(str(path))
    return sorted(found)


def needed_libraries(executable):
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", str(executable)], capture_output=True,
                             text=True, check=True, timeout=60).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def library_packages(executables):
    """Library the executables link -> the package that provides it here."""
    paths = {}
    for line in subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout.splitlines():
        m = re.match(r"\s+(\S+) \(libc6,x86-64[^)]*\) => (\S+)", line)
        if m:
            paths.setdefault(m.group(1), m.group(2))
    table = {}
    for executable in executables:
        for library in needed_libraries(executable):
            path = Path(paths[library]).resolve()
            owner = subprocess.run(["dpkg-query", "-S", str(path)], capture_output=True, text=True)
            if owner.returncode != 0:
                # Merged /usr: the package lists the file under /lib.
                owner = subprocess.run(["dpkg-query", "-S", str(path).removeprefix("/usr")],
                                       capture_output=True, text=True)
            table[library] = owner.stdout.split(":")[0]
    return table


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing with dpkg needs root")  # CI runs as root
        cls.work = Path(tempfile.mkdtemp(prefix="qos-deb-"))
        try:
            cls.make_packages()
            cls.enter_private_mounts()
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def make_packages(cls):
        cls.releases, cls.debs, cls.stages = {}, {}, {}
        # Built as nobody: no root is needed. The tool is copied where nobody
        # may read it (a checkout may lie in root's home).
        shutil.chown(cls.work, "nobody")
        cls.work.chmod(0o755)
        tool = cls.work / "tool"
        tool.mkdir()
        shutil.copy2(MAKE_RELEASE, tool / "make-release")
        shutil.copytree(MAKE_RELEASE.parent / "debian", tool / "debian")
        for version in ("0.5.0", "0.5.1", "0.5.2"):
            stage = cls.work / f"stage-{version}" / "quintara-os"
            subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(stage)], check=True,
                           stdout=subprocess.DEVNULL, timeout=120)
            shutil.copy2(SHELLS[version], stage / "quintara-os")
            shutil.copy2(INSTALLERS[version], stage / "quintara-os-update")
            out = cls.work / f"out-{version}"
            made = subprocess.run(
                ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                 "python3", str(tool / "make-release"), "--app", str(stage), "--version", version,
                 "--secret-key", str(cls.readable_key()), "--base-url", "https://127.0.0.1:47443/downloads/",
                 "--out", str(out), "--deb-out", str(cls.work / "debs"), "--pub-date", "2026-01-31T09:00:00Z"],
                capture_output=True, text=True, timeout=300, env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent"})
            assert made.returncode == 0, made.stderr
            cls.stages[version] = stage
            cls.releases[version] = out / f"quintara-os-{version}.tar.gz"
            cls.debs[version] = cls.work / "debs" / f"quintara-os_{version}_amd64.deb"

    @classmethod
    def readable_key(cls):
        key = cls.work / "release.key"
        if not key.exists():
            shutil.copy(harness.keys_dir() / "minisign.key", key)
            shutil.chown(key, "nobody")
        return key

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def enter_private_mounts(cls):
        """This test process alone sees the mounts made from here on."""
        libc = ctypes.CDLL(None, use_errno=True)
        before = os.readlink("/proc/self/ns/mnt")
        if libc.unshare(CLONE_NEWNS) != 0:
            raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
        if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            raise OSError(ctypes.get_errno(), "mount --make-rprivate /")
        assert os.readlink("/proc/self/ns/mnt") != before

    def setUp(self):
        self.mounted, self.bases = [], []
        self.addCleanup(self.unmount)
        self.fresh_machine()

    def unmount(self):
        while self.mounted:
            subprocess.run(["umount", "-l", self.mounted.pop()], check=True)
        while self.bases:
            self.bases.pop().rmdir()

    def fresh_machine(self):
        """Overlays over the directories dpkg and the scripts change, on a
        tmpfs of their own, in place of the last ones; self.uppers holds the
        changes by place."""
        self.unmount()
        base = Path(tempfile.mkdtemp(prefix="qos-deb-overlay-"))
        self.bases.append(base)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", str(base)], check=True)
        self.mounted.append(str(base))
        self.uppers = {}
        for n, place in enumerate(OVERLAID):
            upper, work = base / f"{n}-upper", base / f"{n}-work"
            upper.mkdir()
            work.mkdir()
            subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                            f"lowerdir={place},upperdir={upper},workdir={work}", place], check=True)
            self.mounted.append(place)
            self.uppers[place] = upper

    def dpkg(self, *args, ok=True):
        done = subprocess.run(["dpkg", "--log=/dev/null", *args], capture_output=True, text=True, timeout=300,
                              env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive"})
        if ok:
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done

    def owner(self, path):
        done = subprocess.run(["dpkg-query", "-S", str(path)], capture_output=True, text=True)
        return done.stdout.split(":")[0] if done.returncode == 0 else None

    def self_update(self, version):
        """What the shell does for root's installation: the signed release
        on the installed installer's standard input (pkexec runs it so)."""
        release = self.releases[version]
        signature = subprocess.run(["base64", "-w0", str(release) + ".minisig"], capture_output=True,
                                   text=True, check=True).stdout
        done = subprocess.run([str(APP / "quintara-os-update"), "install"],
                              input=request(version, signature, release.read_bytes()), capture_output=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode())

    def test_built_without_root_with_computed_dependencies_and_clean_by_lintian(self):
        deb = self.debs["0.5.0"]
        info = subprocess.run(["dpkg-deb", "--info", str(deb)], capture_output=True, text=True, check=True).stdout
        fields = dict(re.findall(r"^ (\w[\w-]*): (.*)$", info, re.M))
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("quintara-os", "0.5.0", "amd64"))
        depends = {entry.split()[0] for entry in fields["Depends"].split(", ")}
        stage = self.stages["0.5.0"]
        table = library_packages([stage / "quintara-os", stage / "quintara-os-update", stage / "check-release"])
        # The table was read: the engine and the network library are there.
        self.assertIn("libwebkit2gtk-4.1-0", table.values())
        self.assertIn("libsoup-3.0-0", table.values())
        for library, package in sorted(table.items()):
            with self.subTest(library=library):
                self.assertIn(package, depends)
        self.assertLessEqual(EXTRA_DEPENDS, depends)
        self.assertEqual(depends - set(table.values()) - EXTRA_DEPENDS, set())

        listed = subprocess.run(["dpkg-deb", "--contents", str(deb)], capture_output=True, text=True,
                                check=True).stdout.splitlines()
        files = sorted(line.split()[5].removeprefix(".") for line in listed if not line.startswith("d"))
        self.assertEqual(files, package_files("0.5.0"))
        self.assertEqual({tuple(line.split()[1].split("/")) for line in listed}, {("root", "root")})

        lintian = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)], capture_output=True,
                                 text=True, timeout=300)
        self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)
        # Each override carries its reason on the one line above it.
        overrides = (harness.SOURCE_DIR / "tools" / "release" / "debian" / "lintian-overrides").read_text().splitlines()
        for n, line in enumerate(overrides):
            if line and not line.startswith("#"):
                self.assertTrue(n > 0 and overrides[n - 1].startswith("# "), line)

    def test_install_puts_owned_files_and_roots_application(self):
        self.dpkg("-i", str(self.debs["0.5.0"]))
        for path in package_files("0.5.0"):
            with self.subTest(path=path):
                self.assertTrue(os.path.lexists(path))
                self.assertEqual(self.owner(path), "quintara-os")
        self.assertEqual(os.readlink(f"/usr/share/metainfo/{ID}.metainfo.xml"),
                         f"{APP}/share/metainfo/{ID}.metainfo.xml")
        self.assertTrue(Path(f"/usr/share/metainfo/{ID}.metainfo.xml").is_file())
        entry = LAUNCHER.read_text().splitlines()
        self.assertIn(f"Exec={APP}/quintara-os", entry)
        self.assertIn(f"TryExec={APP}/quintara-os", entry)
        self.assertNotIn("X-Quintara-Installed-By=install-desktop", entry)
        self.assertEqual(subprocess.run(["desktop-file-validate", str(LAUNCHER)], capture_output=True).returncode, 0)
        # The application is not the package's: it is root's, for the updater.
        self.assertIsNone(self.owner(APP))
        self.assertIsNone(self.owner(APP / "quintara-os"))
        for rel, (mode, uid, gid, _) in snapshot(APP).items():
            self.assertEqual((uid, gid), (0, 0), rel)
            self.assertEqual(mode & 0o022, 0, rel)
        self.assertEqual(marker_version(APP / "quintara-os"), "0.5.0")
        self.assertEqual(SETTINGS.read_text().count("AUTOSTART=no"), 1)
        self.assertFalse(AUTOSTART.exists())
        self.assertEqual(subprocess.run([str(APP / "quintara-os-update"), "probe"], capture_output=True).stdout,
                         b"quintara-os-update 1\n")

    def test_upgrade_paths_hand_the_release_to_the_installed_application(self):
        self.dpkg("-i", str(self.debs["0.5.0"]))
        self.self_update("0.5.1")
        self.assertEqual(marker_version(APP / "quintara-os"), "0.5.1")
        before = snapshot("/opt")
        self.dpkg("-i", str(self.debs["0.5.1"]))
        self.assertEqual(snapshot("/opt"), before)
        # The desk had refused 0.5.2; the administrator's package installs it.
        Path("/opt/quintara-refused-version").write_text("0.5.2\n")
        installed = self.dpkg("-i", str(self.debs["0.5.2"]))
        self.assertIn("updated /opt/quintara-os to version 0.5.2", installed.stdout)
        self.assertEqual(marker_version(APP / "quintara-os"), "0.5.2")
        self.assertEqual(marker_version(APP / "quintara-os-update"), "0.5.2")
        self.assertEqual(sorted(p.name for p in Path("/opt").iterdir() if "quintara" in p.name),
                         [".quintara-install.lock", "quintara-os"])
        self.assertEqual(self.owner(LAUNCHER), "quintara-os")
        self.assertIsNone(self.owner("/usr/lib/quintara-os/quintara-os-0.5.1.tar.gz"))

    def test_a_newer_application_is_kept(self):
        self.dpkg("-i", str(self.debs["0.5.0"]))
        self.self_update("0.5.2")
        before = snapshot("/opt")
        done = self.dpkg("-i", str(self.debs["0.5.1"]))
        self.assertIn("kept version 0.5.2 in /opt/quintara-os, newer than this package's 0.5.1", done.stdout)
        self.assertEqual(snapshot("/opt"), before)

    def test_desk_installed_by_install_desktop_migrates_to_one_launcher(self):
        source = self.work / "unpacked-0.5.0"
        if not source.exists():
            shutil.copytree(self.stages["0.5.0"], source, symlinks=True)
        done = subprocess.run([str(source / "install-desktop"), "--system", "--autostart"], capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(LOCAL_LAUNCHER.is_file())
        self.assertTrue(Path(f"/usr/local/share/icons/hicolor/48x48/apps/{ID}.png").is_file())

        self.dpkg("-i", str(self.debs["0.5.1"]))
        launchers = [p for p in (LAUNCHER, LOCAL_LAUNCHER) if p.exists()]
        self.assertEqual(launchers, [LAUNCHER])
        self.assertEqual(ours("/usr/local"), [])
        self.assertEqual(marker_version(APP / "quintara-os"), "0.5.1")
        # The login entry the script made is now the package's setting.
        self.assertIn("AUTOSTART=yes", SETTINGS.read_text().splitlines())
        entry = AUTOSTART.read_text().splitlines()
        self.assertIn("X-Quintara-Installed-By=quintara-os-package", entry)
        self.assertNotIn("X-Quintara-Installed-By=install-desktop", entry)

        # The script's uninstall takes nothing the package owns or manages.
        before = snapshot("/opt")
        done = subprocess.run([str(APP / "install-desktop"), "--system", "--uninstall"], capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        for path in package_files("0.5.1"):
            self.assertTrue(os.path.lexists(path), path)
        self.assertEqual(snapshot("/opt"), before)

    def test_remove_and_purge_leave_nothing_of_ours(self):
        # Configuration management writes the setting before the install.
        SETTINGS.write_text("AUTOSTART=yes\n")
        self.dpkg("-i", str(self.debs["0.5.0"]))
        self.assertTrue(AUTOSTART.is_file())
        self.self_update("0.5.1")
        Path("/opt/quintara-refused-version").write_text("0.5.2\n")
        stale = Path("/opt/quintara-update-Ab12Cd")
        stale.mkdir()
        (stale / ".quintara-work").write_text("")
        self.assertTrue(Path("/opt/.quintara-install.lock").exists())

        self.dpkg("-r", "quintara-os")
        self.assertFalse(APP.exists())
        self.assertFalse(AUTOSTART.exists())
        self.assertFalse(LAUNCHER.exists())
        self.assertTrue(SETTINGS.exists())

        self.dpkg("-P", "quintara-os")
        for place in OVERLAID:
            self.assertEqual(ours(self.uppers[place]), [], place)
        self.assertEqual(ours("/opt"), [])
        self.assertEqual(ours("/etc"), [])
        self.assertNotIn("quintara-os", subprocess.run(["dpkg-query", "-W"], capture_output=True,
                                                       text=True).stdout.split())

    def test_a_foreign_application_directory_is_never_removed(self):
        def plain_directory():
            APP.mkdir()
            (APP / "notes.txt").write_text("someone's")

        def link_to_a_copy():
            shutil.copytree(self.stages["0.5.0"], "/opt/elsewhere", symlinks=True)
            APP.symlink_to("/opt/elsewhere")

        def installed_then_added_to():
            self.dpkg("-i", str(self.debs["0.5.0"]))
            (APP / "notes.txt").write_text("someone's")

        cases = [("plain directory", plain_directory, False), ("link to a copy", link_to_a_copy, False),
                 ("application with a foreign file", installed_then_added_to, True)]
        for name, make, configured in cases:
            with self.subTest(name):
                if name != cases[0][0]:
                    self.fresh_machine()
                make()
                before = snapshot("/opt")
                if not configured:
                    refused = self.dpkg("-i", str(self.debs["0.5.0"]), ok=False)
                    self.assertNotEqual(refused.returncode, 0)
                    self.assertIn("/opt/quintara-os exists and is not a Quintara OS application directory",
                                  refused.stderr)
                    self.assertEqual(snapshot("/opt"), before)
                purged = self.dpkg("-P", "quintara-os")
                self.assertIn("left /opt/quintara-os alone", purged.stderr)
                self.assertEqual(snapshot("/opt"), before)


if __name__ == "__main__":
    unittest.main()
