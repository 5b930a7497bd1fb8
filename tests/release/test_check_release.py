"""check-release against the demo panel: a release published by the release
tool, then the same release spoiled in each way an administrator meets, and
the one line the checker prints for each; then, with `--app`, a desk's
installation spoiled in each way that stops its updates, and the line per
step the checker adds."""

import base64
import fcntl
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

import harness
from sandbox import sandbox_refusal
from release_fixtures import (BUILD_DIR, MAKE_RELEASE, executable_bytes, key_id_of, make_app, make_key_pair,
                              write_manifest)

CHECK_RELEASE = BUILD_DIR / "src" / "check-release"
# Built with a stall window of 2 s, a package cap of 256 bytes and a lock wait of
# 7 s (tests/CMakeLists.txt).
CHECK_RELEASE_TIGHT = BUILD_DIR / "tests" / "check-release-tight-limits"
KEYS = BUILD_DIR / "dev-keys"
PACKAGE = "quintara-os-0.5.1.tar.gz"


class CheckReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="qos-check-release-"))
        # Another origin than the build's own panel address: the checker is
        # pointed at it, so the test needs neither the fixed port nor its lock.
        cls.panel = harness.Panel(port=0).start()
        cls.downloads = cls.panel.state_dir / "downloads"
        cls.endpoint = cls.panel.url + "downloads/latest.json"
        cls.build_key_id = key_id_of(KEYS / "minisign.pub")

    @classmethod
    def tearDownClass(cls):
        cls.panel.cleanup()
        subprocess.run(["rm", "-rf", str(cls.work)])

    def publish(self, name, key=KEYS / "minisign.key", key_id=None, platforms=()):
        app = self.work / name / "quintara-os"
        if not app.exists():
            make_app(app, "0.5.1", key_id or self.build_key_id)
        result = subprocess.run(
            [sys.executable, str(MAKE_RELEASE), "--app", str(app), "--version", "0.5.1",
             "--secret-key", str(key), "--base-url", self.panel.url + "downloads/",
             "--out", str(self.downloads), "--pub-date", "2026-01-31T09:00:00Z",
             *[arg for platform in platforms for arg in ("--platform", platform)]],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def offer_package(self, data):
        """Puts `data` in place of the published package, signed with the
        build's key: a release every check up to the installer passes."""
        (self.downloads / PACKAGE).write_bytes(data)
        signature = self.downloads / (PACKAGE + ".minisig")
        subprocess.run(["minisign", "-S", "-s", str(KEYS / "minisign.key"), "-m", str(self.downloads / PACKAGE),
                        "-x", str(signature)], check=True, stdout=subprocess.DEVNULL)
        text = base64.b64encode(signature.read_bytes()).decode()
        self.edit_manifest(lambda d: [entry.update(signature=text) for entry in d["platforms"].values()])

    def offer_app(self, name, spoil, platforms=()):
        """Publishes a 0.5.1 application spoiled by `spoil(app)` after the
        release tool's own checks, as a package signed with the right key."""
        self.publish("good", platforms=platforms)
        app = make_app(self.work / "spoiled" / name / "quintara-os", "0.5.1", self.build_key_id)
        spoil(app)
        data = io.BytesIO()
        with tarfile.open(fileobj=data, mode="w:gz") as tar:
            tar.add(app, arcname="quintara-os")
        self.offer_package(data.getvalue())

    def check(self, *args):
        result = subprocess.run([str(CHECK_RELEASE), "--endpoint", self.endpoint, "--timeout", "20", *args],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.stdout.count("\n"), 1, result.stdout)
        return result.returncode, result.stdout.strip()

    def edit_manifest(self, change):
        latest = self.downloads / "latest.json"
        document = json.loads(latest.read_text())
        change(document)
        latest.write_text(json.dumps(document))

    def test_what_a_shell_would_do(self):
        self.publish("good")
        package_size = (self.downloads / PACKAGE).stat().st_size
        install = (0, f"install 0.5.1 from {self.panel.url}downloads/{PACKAGE} ({package_size} bytes, "
                      f"signed by key {self.build_key_id})")
        self.assertEqual(self.check("--version", "0.5.0"), install)
        self.assertEqual(self.check("--version", "0.5.0", "--kind", "deb"), install)
        self.assertEqual(self.check("--version", "0.6.0"),
                         (0, "nothing: the published release 0.5.1 is not newer than 0.6.0"))
        self.assertEqual(self.check("--version", "0.5.1"),
                         (0, "nothing: no release other than 0.5.1 is published (or the endpoint answers 204)"))
        self.assertEqual(self.check("--version", "0.5.0", "--os", "darwin"),
                         (1, 'error: None of the fallback platforms `["darwin-x86_64-app", "darwin-x86_64"]` '
                             'were found in the response `platforms` object'))
        self.assertEqual(self.check("--version", "0.5"), (1, "error: unexpected end of input while parsing "
                                                             "patch version number"))

    def test_spoiled_releases(self):
        other_public, other_secret, other_id = make_key_pair(self.work, "other")

        def withdraw():
            (self.downloads / "status").write_text("204")

        def replace_package():
            (self.downloads / PACKAGE).write_bytes(b"not the signed package")

        def remove_package():
            (self.downloads / PACKAGE).unlink()

        def bad_date():
            self.edit_manifest(lambda d: d.update(pub_date="2026-13-45T25:61:61Z"))

        def other_key():
            self.publish("other-key", key=other_secret, key_id=other_id)

        def escaping_package():
            # Signed with the right key, but the installer would refuse it.
            data = io.BytesIO()
            with tarfile.open(fileobj=data, mode="w:gz") as tar:
                for name, kind in (("quintara-os", tarfile.DIRTYPE), ("quintara-os/../../evil", tarfile.REGTYPE)):
                    info = tarfile.TarInfo(name)
                    info.type = kind
                    tar.addfile(info, io.BytesIO(b""))
            self.offer_package(data.getvalue())

        cases = [
            ("withdrawn", withdraw, 0, "nothing: no release other than 0.5.0 is published"),
            ("package replaced", replace_package, 1, "error: The signature verification failed"),
            ("package missing", remove_package, 1, "error: `Download request failed with status: 404 Not Found`"),
            ("impossible date", bad_date, 1, "error: invalid value for `pub_date`: "),
            ("signed with a key the build does not trust", other_key, 1,
             "error: The signature was created with a different key than the one provided"),
            ("package the installer refuses", escaping_package, 1, "evil"),
        ]
        for name, spoil, status, text in cases:
            with self.subTest(name):
                self.publish("good")
                (self.downloads / "status").unlink(missing_ok=True)
                spoil()
                code, line = self.check("--version", "0.5.0")
                self.assertEqual(code, status, line)
                self.assertIn(text, line)
                if status:
                    self.assertTrue(line.startswith("error: "), line)
        (self.downloads / "status").unlink(missing_ok=True)

    def test_a_package_for_another_machine_is_judged_by_its_manifest_alone(self):
        # Another processor's executable, announced for that processor: this
        # machine cannot judge it, but a manifest that lies is still refused.
        other = "aarch64" if os.uname().machine == "x86_64" else "x86_64"
        platforms = ("linux-x86_64", f"linux-{other}")
        self.offer_app("for-another-machine", other_machine, platforms)
        code, line = self.check("--version", "0.5.0", "--arch", other)
        self.assertEqual(code, 0, line)
        self.assertTrue(line.startswith("install 0.5.1 from "), line)
        self.assertEqual(self.check("--version", "0.5.0"),
                         (1, "error: The package's `quintara-os` is not a program for this machine"))
        self.offer_app("for-another-machine-with-a-stray-file",
                       lambda app: (other_machine(app), (app / "stray.txt").write_text("x")), platforms)
        self.assertEqual(self.check("--version", "0.5.0", "--arch", other),
                         (1, "error: The package is not a complete application: it holds `stray.txt`, which "
                             "its application manifest does not list"))
        self.publish("good")

    def test_packages_the_installer_refuses(self):
        def remove_executable(app):
            (app / "quintara-os").unlink()
            write_manifest(app)

        def mark_other_version(app):
            (app / "quintara-os").write_bytes(executable_bytes("0.5.0", self.build_key_id))

        def add_unlisted_file(app):
            (app / "stray.txt").write_text("added after the install")

        def not_executable(app):
            (app / "quintara-os").chmod(0o644)

        cases = [
            ("no executable", remove_executable, "The package holds no executable `quintara-os`"),
            ("not executable", not_executable, "The package holds no executable `quintara-os`"),
            ("another version inside", mark_other_version,
             "The package holds version 0.5.0 where the update announced 0.5.1"),
            ("an entry its manifest does not list", add_unlisted_file,
             "The package is not a complete application: it holds `stray.txt`, which its application "
             "manifest does not list"),
            ("a program for another machine", other_machine,
             "The package's `quintara-os` is not a program for this machine"),
        ]
        for name, spoil, refusal in cases:
            with self.subTest(name):
                self.offer_app(name.replace(" ", "-"), spoil)
                self.assertEqual(self.check("--version", "0.5.0"), (1, "error: " + refusal))
        self.publish("good")

    def test_usage_errors(self):
        for args in (["--kind", "zip"], ["--timeout", "soon"], ["--bogus", "x"], ["--version"],
                     ["--user", "root"], ["--app", "/opt/quintara-os", "--user", "no-such-user-here"]):
            with self.subTest(args=args):
                result = subprocess.run([str(CHECK_RELEASE), *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: check-release", result.stderr)
                self.assertEqual(result.stdout, "")


def other_machine(app):
    """Gives the application's executable another processor's e_machine."""
    data = bytearray((app / "quintara-os").read_bytes())
    machine = int.from_bytes(data[18:20], "little")
    data[18:20] = (0xB7 if machine != 0xB7 else 0x3E).to_bytes(2, "little")
    (app / "quintara-os").write_bytes(bytes(data))


def sandbox_line(output):
    """The sandbox line this machine should give: on where bwrap can start a
    page's sandbox here; otherwise the checker's reason, whatever bwrap said."""
    if sandbox_refusal() is None:
        return "web sandbox: on"
    return next((line for line in output.splitlines()
                 if line.startswith("web sandbox: unavailable on this desk (")), "(none)")


class SilentTlsServer:
    """HTTPS on 127.0.0.1 that completes the handshake, reads the request and
    answers nothing."""

    def __init__(self):
        import ssl
        import socket
        import threading
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(KEYS / "server.pem", KEYS / "server.key")
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.stop = threading.Event()
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stop.is_set():
            try:
                connection, _ = self.listener.accept()
                connection.settimeout(30)
                self.held.append(self.context.wrap_socket(connection, server_side=True))
            except OSError:
                continue

    def close(self):
        self.stop.set()
        self.listener.close()
        for connection in self.held:
            connection.close()


LOCK = ".quintara-install.lock"
STEPS = ["application", "check", "refused version", "download", "package", "libraries", "manifest",
         "foreign files", "ownership", "elevation", "lock", "web sandbox"]
# A program that needs a library no machine has (tests/fixtures/absent_library).
NEEDS_ABSENT_LIBRARY = BUILD_DIR / "tests" / "qos-needs-absent-library"


class DeskInstallationTest(unittest.TestCase):
    """`--app` on installations spoiled as desks meet them. Runs as root (as
    CI does): other owners and `--user nobody` play the desk's staff."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="qos-check-desk-"))
        cls.panel = harness.Panel(port=0).start()
        cls.downloads = cls.panel.state_dir / "downloads"
        cls.endpoint = cls.panel.url + "downloads/latest.json"
        cls.key_id = key_id_of(KEYS / "minisign.pub")
        release = make_app(cls.work / "release" / "quintara-os", "0.5.1", cls.key_id)
        subprocess.run(
            [sys.executable, str(MAKE_RELEASE), "--app", str(release), "--version", "0.5.1",
             "--secret-key", str(KEYS / "minisign.key"), "--base-url", cls.panel.url + "downloads/",
             "--out", str(cls.downloads), "--pub-date", "2026-01-31T09:00:00Z"],
            check=True, capture_output=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.panel.cleanup()
        subprocess.run(["rm", "-rf", str(cls.work)])

    def desk(self, name):
        """A desk's installation of 0.5.0: PARENT/quintara-os, both root's."""
        parent = self.work / "desks" / name
        parent.mkdir(parents=True)
        parent.chmod(0o755)
        app = make_app(parent / "quintara-os", "0.5.0", self.key_id)
        app.chmod(0o755)
        return app

    def check(self, app, *args):
        result = subprocess.run([str(CHECK_RELEASE), "--endpoint", self.endpoint, "--timeout", "20",
                                 "--app", str(app), *args], capture_output=True, text=True, timeout=60)
        lines = result.stdout.splitlines()
        self.assertEqual(result.stderr, "")
        self.assertEqual([line.split(":", 1)[0] for line in lines[:-1]], STEPS, result.stdout)
        return result.returncode, dict(line.split(": ", 1) for line in lines[:-1]), lines[-1]

    def test_a_sound_installation_reads_step_by_step(self):
        app = self.desk("sound")
        package_size = (self.downloads / PACKAGE).stat().st_size
        url = f"{self.panel.url}downloads/{PACKAGE}"
        result = subprocess.run([str(CHECK_RELEASE), "--endpoint", self.endpoint, "--app", str(app)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            f"application: {app} carries version 0.5.0",
            f"check: {self.endpoint} as 0.5.0: offers 0.5.1",
            "refused version: none",
            f"download: {package_size} bytes from {url}, signature by key {self.key_id} verified",
            "package: passes the installer's checks (manifest, executable `quintara-os`, version 0.5.1)",
            "libraries: this machine's loader resolves every library and symbol version `quintara-os` needs",
            "manifest: quintara-os.manifest lists 4 entries",
            "foreign files: none",
            f"ownership: `{app}` root:root 0755, its parent `{app.parent}` root:root 0755",
            f"elevation: not needed: root (the administrator) may replace `{app}` directly",
            f"lock: free (no install lock yet; the first update makes `{app.parent / LOCK}`)",
            sandbox_line(result.stdout),
            f"install 0.5.1 from {url} ({package_size} bytes, signed by key {self.key_id})",
        ])
        # Read only: the check made nothing beside or in the application.
        self.assertEqual(sorted(p.name for p in app.parent.iterdir()), ["quintara-os"])

    def test_a_release_needing_a_library_the_desk_lacks(self):
        # Built against a library that was linked and left out of the package.
        release = make_app(self.work / "lacking" / "quintara-os", "0.5.1", self.key_id)
        (release / "quintara-os").write_bytes(NEEDS_ABSENT_LIBRARY.read_bytes()
                                              + executable_bytes("0.5.1", self.key_id))
        out = self.work / "lacking-release"
        subprocess.run(
            [sys.executable, str(MAKE_RELEASE), "--app", str(release), "--version", "0.5.1",
             "--secret-key", str(KEYS / "minisign.key"), "--base-url", self.panel.url + "downloads/",
             "--out", str(out), "--pub-date", "2026-01-31T09:00:00Z",
             "--package-name", "lacking-0.5.1.tar.gz"],
            check=True, capture_output=True, timeout=60)
        for name in ("lacking-0.5.1.tar.gz", "lacking-0.5.1.tar.gz.minisig"):
            shutil.copy2(out / name, self.downloads / name)
        shutil.copy2(out / "latest.json", self.downloads / "lacking.json")
        app = self.desk("lacking")
        refusal = ("The package's `quintara-os` needs the library `libqos-absent.so.1`, "
                   "which this machine lacks")

        result = subprocess.run([str(CHECK_RELEASE), "--endpoint", self.panel.url + "downloads/lacking.json",
                                 "--timeout", "20", "--app", str(app)], capture_output=True, text=True, timeout=60)

        lines = result.stdout.splitlines()
        self.assertEqual([line.split(":", 1)[0] for line in lines[:-1]], STEPS, result.stdout)
        steps = dict(line.split(": ", 1) for line in lines[:-1])
        # The installer's own text, step and verdict alike.
        self.assertEqual(steps["libraries"], refusal)
        self.assertEqual((result.returncode, lines[-1]), (1, "error: " + refusal))
        self.assertTrue(steps["package"].startswith("passes the installer's checks"), steps["package"])

    def test_the_installed_version_decides_what_is_on_offer(self):
        app = self.desk("current")
        (app / "quintara-os").write_bytes(executable_bytes("0.5.1", self.key_id))
        code, steps, verdict = self.check(app)
        self.assertEqual((code, verdict), (0, "nothing: no release other than 0.5.1 is published "
                                              "(or the endpoint answers 204)"))
        self.assertEqual(steps["check"], f"{self.endpoint} as 0.5.1: no newer release")
        self.assertEqual((steps["download"], steps["package"]), ("not reached", "not reached"))
        # The installation's own lines come whatever is on offer.
        self.assertEqual(steps["foreign files"], "none")

    def test_the_builds_own_limits_decide(self):
        app = self.desk("tight")
        fd = os.open(app.parent / LOCK, os.O_RDWR | os.O_CREAT, 0o660)
        fcntl.flock(fd, fcntl.LOCK_EX)
        self.addCleanup(os.close, fd)
        url = f"{self.panel.url}downloads/{PACKAGE}"
        self.assertGreater((self.downloads / PACKAGE).stat().st_size, 256)
        held = "held: an installation in `{}` is running now (another waits {} s for it, then fails)"
        for program, download, lock in (
                (CHECK_RELEASE, "bytes from", held.format(app.parent, 300)),
                (CHECK_RELEASE_TIGHT, f"{url}: request or response body error for url ({url})",
                 held.format(app.parent, 7))):
            with self.subTest(program=program.name):
                result = subprocess.run([str(program), "--endpoint", self.endpoint, "--app", str(app)],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.stderr, "")
                steps = dict(line.split(": ", 1) for line in result.stdout.splitlines()[:-1])
                self.assertIn(download, steps["download"])
                self.assertEqual(steps["lock"], lock)

        # An endpoint that takes the request and says nothing: the build's
        # window of 2 s ends the check, where the default's would wait 60 s
        # (past this run's limit of 30 s).
        silent = SilentTlsServer()
        self.addCleanup(silent.close)
        endpoint = f"https://127.0.0.1:{silent.port}/downloads/latest.json"
        result = subprocess.run([str(CHECK_RELEASE_TIGHT), "--endpoint", endpoint],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, f"error: error sending request for url ({endpoint})\n", ""))

    def test_spoiled_installations(self):
        nobody = ("--user", "nobody")
        placement_failed = "error: Failed to move the new app into place"

        def foreign_file(app):
            (app / "notes.txt").write_text("the office's notes")

        def no_manifest(app):
            (app / "quintara-os.manifest").unlink()

        def fifo_manifest(app):
            # Another user's FIFO: an open for reading would wait for a writer.
            (app / "quintara-os.manifest").unlink()
            os.mkfifo(app / "quintara-os.manifest")

        def missing_icon(app):
            (app / "icons" / "icon.png").unlink()

        def lock_held(app):
            fd = os.open(app.parent / LOCK, os.O_RDWR | os.O_CREAT, 0o660)
            fcntl.flock(fd, fcntl.LOCK_EX)
            self.addCleanup(os.close, fd)

        def lock_is_a_link(app):
            (app.parent / LOCK).symlink_to("/etc/passwd")

        def lock_open_to_everybody(app):
            lock = app.parent / LOCK
            lock.write_text("")
            os.chown(lock, 4242, 4242)
            lock.chmod(0o666)

        def refused(version):
            # What the undo of a release that could not start leaves.
            return lambda app: (app.parent / "quintara-refused-version").write_text(version + "\n")

        def with_root_installer(app):
            (app / "quintara-os-update").write_bytes(b"")
            (app / "quintara-os-update").chmod(0o755)
            write_manifest(app)

        def owned_by_the_user_without_write(app):
            os.chown(app, 65534, 65534)
            app.chmod(0o555)

        def owned_by_someone_else(app):
            with_root_installer(app)
            os.chown(app, 4242, 4242)

        def group_layout(app):
            # What `install-desktop --system --group` lays out.
            nogroup = 65534
            for directory in (app.parent, app):
                os.chown(directory, 0, nogroup)
                directory.chmod(0o2775)

        cases = [
            ("a file added to the application", foreign_file, (),
             "foreign files", "`notes.txt` (an update refuses to replace the directory while they are in it)",
             (1, "error: Refusing to replace `APP`: it holds `notes.txt`, which its application manifest "
                 "does not list")),
            ("no application manifest", no_manifest, (),
             "manifest", "Refusing to replace `APP`: it holds no application manifest (quintara-os.manifest: "
                         "No such file or directory)",
             (1, "error: Refusing to replace `APP`: it holds no application manifest (quintara-os.manifest: "
                 "No such file or directory)")),
            ("a FIFO for the manifest", fifo_manifest, (),
             "manifest", "Refusing to replace `APP`: it holds no application manifest (quintara-os.manifest: "
                         "not a regular file)",
             (1, "error: Refusing to replace `APP`: it holds no application manifest (quintara-os.manifest: "
                 "not a regular file)")),
            ("a listed file missing", missing_icon, (),
             "manifest", "quintara-os.manifest lists 4 entries; missing from the directory: `icons/icon.png` "
                         "(the application is damaged; an update replaces it whole)",
             (0, "install 0.5.1")),
            ("the release on offer could not start here", refused("0.5.1"), (),
             "refused version", "0.5.1 could not start on this desk; it is not installed again",
             (0, "nothing: this desk refused 0.5.1, which could not start here")),
            ("an earlier release could not start here", refused("0.5.1-rc.1"), (),
             "refused version", "0.5.1-rc.1 could not start on this desk; it is not installed again "
                                "(the offer of 0.5.1 clears this at the desk's next start)",
             (0, "install 0.5.1")),
            ("another installation running", lock_held, (),
             "lock", "held: an installation in `APP/..` is running now (another waits 300 s for it, then fails)",
             (0, "install 0.5.1")),
            ("the lock a link", lock_is_a_link, (),
             "lock", "`APP/../.quintara-install.lock` cannot be opened: Too many levels of symbolic links",
             (1, "error: Too many levels of symbolic links")),
            ("someone else's lock open to every user", lock_open_to_everybody, (),
             "lock", "`APP/../.quintara-install.lock` belongs to 4242 and is open to every user; "
                     "the installation refuses it",
             (1, "error: the install lock `APP/../.quintara-install.lock` is open to every user")),
            ("root's installation, staff's desk", with_root_installer, nobody,
             "elevation", "needed, as nobody may not write `APP`: the desk asks for an administrator "
                          "(action com.zarvelin.quintaraos.update) unless a rule allows it for nobody",
             (0, "install 0.5.1")),
            ("root's installation without the administrator's installer", lambda app: None, nobody,
             "elevation", "needed, as nobody may not write `APP`, but `APP/quintara-os-update` is missing "
                          "or not root's: the update fails",
             (1, placement_failed)),
            ("the user's own tree without write permission", owned_by_the_user_without_write, nobody,
             "elevation", "never asked for a tree nobody owns, and nobody may not write `APP`: the update "
                          "fails (give its owner write permission)",
             (1, "error: Permission denied")),
            ("another user's tree", owned_by_someone_else, nobody,
             "elevation", "needed, as nobody may not write `APP`, but the administrator's installer refuses: "
                          "`APP` is not owned by root",
             (1, placement_failed)),
            ("the group layout", group_layout, nobody,
             "elevation", "not needed: nobody may replace `APP` directly as a member of the group nogroup",
             (0, "install 0.5.1")),
        ]
        for index, (name, spoil, args, step, text, (status, verdict)) in enumerate(cases):
            with self.subTest(name):
                app = self.desk(f"spoiled-{index}")
                spoil(app)
                code, steps, line = self.check(app, *args)
                resolved = text.replace("APP/..", str(app.parent)).replace("APP", str(app))
                self.assertEqual(steps[step], resolved)
                self.assertEqual(code, status, line)
                expected = verdict.replace("APP/..", str(app.parent)).replace("APP", str(app))
                self.assertTrue(line.startswith(expected), line)
                if status == 0:
                    self.assertFalse(line.startswith("error"), line)

    def test_installed_with_the_application(self):
        prefix = self.work / "installed" / "quintara-os"
        subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)],
                       check=True, capture_output=True, timeout=300)
        listed = (prefix / "quintara-os.manifest").read_text().splitlines()
        self.assertIn("check-release", listed)
        result = subprocess.run([str(prefix / "check-release"), "--endpoint", self.endpoint, "--app", str(prefix)],
                                capture_output=True, text=True, timeout=60)
        lines = result.stdout.splitlines()
        version = harness_cache_value("QOS_VERSION")
        self.assertEqual(lines[0], f"application: {prefix} carries version {version}")
        self.assertIn("foreign files: none", lines)
        self.assertIn(f"manifest: quintara-os.manifest lists {len(listed) - 1} entries", lines)


def harness_cache_value(name):
    for line in (BUILD_DIR / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


if __name__ == "__main__":
    unittest.main()
