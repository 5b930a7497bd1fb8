"""The shell's own update at start: an installed 0.5.0 finds 0.5.1 published
next to the panel, replaces its directory and starts the new version; every
way the update cannot happen leaves the directory exactly as it was."""

import base64
import datetime
import fcntl
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness
import probe_shell
from pages import page

MAKE_RELEASE = harness.SOURCE_DIR / "tools" / "release" / "make-release"
PACKAGE = "quintara-os-0.5.1.tar.gz"


# The panel's own update interface: waits for the test's go, then checks,
# downloads with progress events and installs through the page commands.
UPDATER_PAGE = page("update/updater.html")


def tree(root):
    """Everything in a directory: kind, mode, content digest or link target,
    and modification time, so "unchanged" means byte for byte."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in ([""] if dirpath == str(root) else []) + dirnames + filenames:
            path = Path(dirpath) / name
            st = os.lstat(path)
            rel = str(path.relative_to(root))
            if stat.S_ISLNK(st.st_mode):
                found[rel] = ("link", os.readlink(path), st.st_mtime_ns)
            elif stat.S_ISDIR(st.st_mode):
                found[rel] = ("dir", stat.S_IMODE(st.st_mode), st.st_mtime_ns)
            else:
                digest = hashlib.sha256(path.read_bytes()).hexdigest()
                found[rel] = ("file", stat.S_IMODE(st.st_mode), digest, st.st_mtime_ns)
    return found


def without_times(snapshot):
    return {rel: entry[:-1] for rel, entry in snapshot.items()}


def install_into(prefix):
    subprocess.run(["cmake", "--install", str(harness.BUILD_DIR), "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)


WORK_PREFIXES = ("quintara-update-", "quintara-backup-", "quintara-previous-")
# The test shell, whose installation steps can be watched and stopped with
# its probe `install-steps` (STEPS_PROBE); otherwise the installed 0.5.0.
STEPS_SHELL = probe_shell.executable()
STEPS_PROBE = "install-steps"
# The installed 0.5.0 whose installation waits two seconds for another one.
SHORT_WAIT_SHELL = harness.BUILD_DIR / "tests" / "quintara-os-short-lock-wait"
# A program that needs a library no machine has (tests/fixtures/absent_library).
NEEDS_ABSENT_LIBRARY = harness.BUILD_DIR / "tests" / "qos-needs-absent-library"
# The steps an installation passes, in order, on a filesystem with the
# atomic exchange, then those of the relaunch that waits for the new version.
INSTALL_STEPS = ["locked", "extracted", "checked", "flushed", "exchanged", "kept", "touched"]
# The new version says it started once its window loads the panel; it is up
# once it has not failed for the rest of the watch.
RELAUNCH_STEPS = ["waiting", "started", "up"]
# The end of a start's update task that installed nothing.
UNCHANGED = "unchanged"
# Those of a relaunch whose new version does not start.
RESTORE_STEPS = ["waiting", "recorded", "put-back", "restarted"]
# Those of a relaunch whose new version started, then failed during the watch.
FAILED_AFTER_START_STEPS = ["waiting", "started", "recorded", "put-back", "restarted"]
# Beside the application once this desk refused a release.
REFUSED_RECORD = "quintara-refused-version"


def version_marker(version):
    """The 64 bytes every executable carries its version in."""
    return ("QOS-VERSION:" + version).ljust(64, "_").encode()


# Every installation locks this file beside the application; it stays.
INSTALL_LOCK = ".quintara-install.lock"


def beside(app):
    """What the application's parent holds apart from its install lock."""
    return sorted(p.name for p in Path(app).parent.iterdir() if p.name != INSTALL_LOCK)


def unswept(app):
    """What the application's parent holds apart from its install lock and
    what a kill may leave under the making-name (an empty or a marked
    directory), which a sweep removes only once it is a minute old."""
    def left_by_a_kill(p):
        return p.name.startswith("quintara-making-") and (
            (p / ".quintara-work").is_file() or not any(p.iterdir()))
    return sorted(p.name for p in Path(app).parent.iterdir()
                  if p.name != INSTALL_LOCK and not left_by_a_kill(p))


def work_dirs(place, since=0):
    """Working directories of installations in `place` (made after `since`)."""
    try:
        entries = list(Path(place).iterdir())
    except FileNotFoundError:
        return []
    return [p for p in entries if p.name.startswith(WORK_PREFIXES) and p.lstat().st_mtime >= since]


def read_steps(log):
    """(pid, step) pairs an install-steps shell has written so far."""
    try:
        lines = Path(log).read_text().splitlines()
    except FileNotFoundError:
        return []
    return [tuple(line.split(" ", 1)) for line in lines if " " in line]


class Tmpfs:
    """A small tmpfs mounted for the test: a filesystem other than the
    temporary directory's. Fails the test with its reason when it cannot."""

    def __init__(self, test, where):
        self.where = Path(where)
        self.where.mkdir(parents=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256m,mode=0755", "tmpfs",
                                  str(self.where)], capture_output=True, text=True)
        if mounted.returncode != 0:
            test.fail("a second filesystem is needed (mount -t tmpfs, as root): "
                      + mounted.stderr.strip())
        test.addCleanup(subprocess.run, ["umount", "-l", str(self.where)], check=False)


class UpdateTest(harness.ShellTestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="qos-update-e2e-"))
        keys = harness.keys_dir()
        # One 0.5.1 release for every case: the same install rules as the
        # installed shell, with the newer executable.
        new_executable = harness.variant_build("v0.5.1", QOS_VERSION="0.5.1")
        cls.stage = cls.work / "stage" / "quintara-os"
        install_into(cls.stage)
        shutil.copy2(new_executable, cls.stage / "quintara-os")
        cls.release = cls.work / "release"
        subprocess.run(
            [sys.executable, str(MAKE_RELEASE), "--app", str(cls.stage), "--version", "0.5.1",
             "--secret-key", str(keys / "minisign.key"), "--public-key", str(keys / "minisign.pub"),
             "--base-url", harness.panel_url() + "downloads/", "--out", str(cls.release),
             "--notes", "Prueba de actualización", "--package-name", PACKAGE],
            check=True, stdout=subprocess.DEVNULL, timeout=300)
        cls.manifest = json.loads((cls.release / "latest.json").read_text())
        # The same package signed with a key the shell does not trust.
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(cls.work / "other.pub"),
                        "-s", str(cls.work / "other.key")], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", str(cls.work / "other.key"),
                        "-m", str(cls.release / PACKAGE), "-x", str(cls.work / "other.minisig")],
                       check=True, stdout=subprocess.DEVNULL)
        cls.other_signature = base64.b64encode((cls.work / "other.minisig").read_bytes()).decode()

        # Validly signed packages that are no application of this version.
        no_executable = cls.work / "bad" / "no-executable" / "quintara-os"
        no_executable.mkdir(parents=True)
        (no_executable / "README").write_text("Nada que ejecutar\n")
        other_version = cls.work / "bad" / "other-version" / "quintara-os"
        shutil.copytree(cls.stage, other_version, symlinks=True)
        shutil.copy2(harness.BUILD_DIR / "tests" / "quintara-os-bad-version", other_version / "quintara-os")
        # A release built where the desktops cannot run it: it passes every
        # check, and its executable ends at once with status 1.
        cls.exits_at_once = cls.work / "bad" / "exits-at-once" / "quintara-os"
        shutil.copytree(cls.stage, cls.exits_at_once, symlinks=True)
        executable = cls.exits_at_once / "quintara-os"
        executable.write_bytes(Path("/bin/false").read_bytes() + version_marker("0.5.1"))
        executable.chmod(0o755)
        # A release built against a library the desks lack: the library was
        # linked and left out of the package.
        needs_absent = cls.work / "bad" / "needs-absent-library" / "quintara-os"
        shutil.copytree(cls.stage, needs_absent, symlinks=True)
        (needs_absent / "quintara-os").write_bytes(
            NEEDS_ABSENT_LIBRARY.read_bytes() + version_marker("0.5.1"))
        cls.hostile = {
            "no-executable": cls.signed_release(no_executable, "no-executable.tar.gz"),
            "other-version": cls.signed_release(other_version, "other-version.tar.gz"),
            "needs-absent-library": cls.signed_release(needs_absent, "needs-absent-library.tar.gz"),
        }
        cls.cannot_start = cls.signed_release(cls.exits_at_once, "exits-at-once.tar.gz")
        # A release that comes up, says so and then fails: the test shell
        # carrying 0.5.1, whose install-steps probe ends it with 101 once the
        # old process has seen it start (QOS_TEST_FAIL_AFTER_START).
        fails_once_up = cls.work / "bad" / "fails-once-up" / "quintara-os"
        shutil.copytree(cls.stage, fails_once_up, symlinks=True)
        shell_bytes = Path(STEPS_SHELL).read_bytes()
        assert shell_bytes.count(version_marker("0.5.0")) == 1, "the test shell's version marker"
        (fails_once_up / "quintara-os").write_bytes(
            shell_bytes.replace(version_marker("0.5.0"), version_marker("0.5.1")))
        cls.fails_once_up = cls.signed_release(fails_once_up, "fails-once-up.tar.gz")

        # An installed 0.5.0 whose steps can be watched, copied for each run.
        cls.steps_template = cls.work / "steps-template" / "quintara-os"
        install_into(cls.steps_template)
        shutil.copy2(STEPS_SHELL, cls.steps_template / "quintara-os")

    @classmethod
    def signed_release(cls, app_dir, name):
        """A package of `app_dir` made by the real tar and signed by the real
        minisign with the build's key: (name, bytes, manifest)."""
        package = cls.work / "bad" / name
        subprocess.run(["tar", "-C", str(app_dir.parent), "-czf", str(package), app_dir.name], check=True)
        subprocess.run(["minisign", "-S", "-s", str(harness.keys_dir() / "minisign.key"),
                        "-m", str(package), "-x", str(package) + ".minisig"],
                       check=True, stdout=subprocess.DEVNULL)
        manifest = json.loads(json.dumps(cls.manifest))
        manifest["platforms"]["linux-x86_64"] = {
            "url": harness.panel_url() + "downloads/" + name,
            "signature": base64.b64encode(Path(str(package) + ".minisig").read_bytes()).decode(),
        }
        return name, package.read_bytes(), manifest

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.require_display()
        self.apps = Path(tempfile.mkdtemp(prefix="qos-apps-"))
        self.addCleanup(shutil.rmtree, self.apps, True)
        self.installed = self.apps / "quintara-os"
        install_into(self.installed)
        self.before = tree(self.installed)

    def publish(self, panel, manifest):
        for name in (PACKAGE, PACKAGE + ".minisig"):
            panel.put_download(name, (self.release / name).read_bytes())
        panel.set_latest(manifest)

    def second_session_bus(self):
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(daemon.wait, 10)
        self.addCleanup(daemon.terminate)
        address = daemon.stdout.readline().strip()
        self.assertTrue(address, "the second session bus did not start")
        return {"DBUS_SESSION_BUS_ADDRESS": address}

    def start_installed_shell(self, installed=None, **kwargs):
        return self.start_shell(executable=(installed or self.installed) / "quintara-os", **kwargs)

    def install_steps_shell(self):
        """Makes the installed 0.5.0 one whose steps can be watched; answers
        the environment that has it write them to a log of its own."""
        shutil.copy2(STEPS_SHELL, self.installed / "quintara-os")
        self.before = tree(self.installed)
        log = Path(tempfile.mkdtemp(prefix="qos-steps-")) / "steps.log"
        self.addCleanup(shutil.rmtree, log.parent, True)
        return log, probe_shell.environment(STEPS_PROBE, QOS_TEST_INSTALL_STEPS=log)

    def wait_unchanged(self, log, shell, timeout=60):
        """Until `shell`'s update task has ended without installing."""
        harness.wait_until(lambda: (str(shell.pid), UNCHANGED) in read_steps(log), timeout, 0.1,
                           f"the update task did not end unchanged: {read_steps(log)}")

    def test_newer_release_replaces_the_directory_and_relaunches(self):
        self.update_and_relaunch(self.installed)

    def test_application_on_another_filesystem_updates_and_relaunches(self):
        # Its own filesystem, not the temporary directory's: every rename of
        # the installation must stay on it.
        mount = self.apps / "other-fs"
        Tmpfs(self, mount)
        installed = mount / "quintara-os"
        install_into(installed)
        self.update_and_relaunch(installed)

    def update_and_relaunch(self, installed):
        panel = self.start_panel()
        self.publish(panel, self.manifest)
        started = time.time()
        shell = self.start_installed_shell(installed)

        # The old process leaves with status 0 once the new one is started.
        self.assertEqual(shell.wait_exit(120), 0, shell.stderr())
        check = panel.requests("/downloads/latest.json")[0]
        self.assertEqual(check["headers"]["User-Agent"], "quintara-updater/0.5.0")
        self.assertEqual(len(panel.requests("/downloads/" + PACKAGE)), 1)

        # The new version runs and says so to the panel.
        report = panel.wait_for_report("panel", lambda seen: seen.get("version") == "0.5.1",
                                       timeout=60)
        self.assertIsNotNone(report)
        shell.wait_window(timeout=30, any_process=True)

        after = tree(installed)
        self.assertEqual(without_times(after), without_times(tree(self.stage)))
        # `touch` ran on the directory after it was put in place.
        self.assertGreaterEqual(after["."][2] / 1e9, started - 1)
        self.assertEqual(beside(installed), ["quintara-os"])
        # The lock is the parent group's alone where that group may write the
        # parent, else its user's alone.
        lock = os.lstat(installed.parent / INSTALL_LOCK)
        self.assertTrue(stat.S_ISREG(lock.st_mode))
        parent = installed.parent.stat()
        if parent.st_mode & stat.S_IWGRP:
            self.assertEqual((stat.S_IMODE(lock.st_mode), lock.st_gid), (0o660, parent.st_gid))
        else:
            self.assertEqual(stat.S_IMODE(lock.st_mode), 0o600)
        self.assertEqual(work_dirs(tempfile.gettempdir(), started - 1), [])

    def test_no_update_leaves_the_directory_untouched(self):
        other_platform = {key: value for key, value in self.manifest.items() if key != "platforms"}
        other_platform["platforms"] = {"darwin-x86_64": self.manifest["platforms"]["linux-x86_64"]}
        bad_signature = json.loads(json.dumps(self.manifest))
        bad_signature["platforms"]["linux-x86_64"]["signature"] = self.other_signature
        same_version = dict(self.manifest, version="0.5.0")

        def foreign_file(installed):
            (installed / "mis-notas.txt").write_text("del usuario\n")

        cases = [
            # (name, manifest or None for 204, the package fetched or None,
            #  a change to the installed directory before the start)
            ("signature by another key", bad_signature, PACKAGE, None),
            ("endpoint answers 204", None, None, None),
            ("same version", same_version, None, None),
            ("only another platform", other_platform, None, None),
            ("a signed package without the executable", self.hostile["no-executable"][2],
             self.hostile["no-executable"][0], None),
            ("a signed package whose executable has another version", self.hostile["other-version"][2],
             self.hostile["other-version"][0], None),
            ("a signed package whose executable needs a library this machine lacks",
             self.hostile["needs-absent-library"][2], self.hostile["needs-absent-library"][0], None),
            # Last: the foreign file stays.
            ("a file in the directory the manifest does not list", self.manifest, PACKAGE, foreign_file),
        ]
        log, steps_env = self.install_steps_shell()
        for name, manifest, fetched, prepare in cases:
            with self.subTest(name):
                if prepare:
                    prepare(self.installed)
                before = tree(self.installed)
                panel = self.start_panel()
                self.publish(panel, manifest)
                for hostile_name, data, _ in self.hostile.values():
                    panel.put_download(hostile_name, data)
                shell = self.start_installed_shell(extra_env=steps_env)
                shell.wait_window(timeout=60)
                panel.wait_for_requests("/downloads/latest.json", timeout=30)
                if fetched:
                    panel.wait_for_requests("/downloads/" + fetched, timeout=30)
                else:
                    self.assertEqual(panel.requests("/downloads/" + PACKAGE), [])
                # The page of this very process still reports the old version.
                panel.wait_for_report("panel", lambda seen: seen.get("version") == "0.5.0",
                                      timeout=30)
                # A wrongly accepted package would have been installed by the
                # task's end.
                self.wait_unchanged(log, shell)
                self.assertTrue(shell.running(), shell.stderr())
                self.assertEqual(tree(self.installed), before)
                self.assertEqual(beside(self.installed), ["quintara-os"])
                shell.terminate()
                panel.cleanup()

    def test_a_release_that_cannot_start_is_undone(self):
        self.assert_undone(self.cannot_start, {}, RESTORE_STEPS)

    def test_a_release_that_fails_once_up_is_undone(self):
        # It held both names, so it passed the old sign; it fails in the
        # watch that follows.
        self.assert_undone(self.fails_once_up, {"QOS_TEST_FAIL_AFTER_START": "0.5.1"},
                           FAILED_AFTER_START_STEPS)

    def assert_undone(self, release, extra_env, relaunch_steps):
        name, data, manifest = release
        log, steps_env = self.install_steps_shell()
        steps_env = dict(steps_env, **extra_env)
        panel = self.start_panel()
        panel.set_latest(manifest)
        panel.put_download(name, data)
        shell = self.start_installed_shell(extra_env=steps_env)

        # The old process put its version back, started it and left with 0.
        self.assertEqual(shell.wait_exit(120), 0, shell.stderr())
        old_steps = [step for pid, step in read_steps(log) if pid == str(shell.pid)]
        self.assertEqual([step for step in old_steps if step in RELAUNCH_STEPS + RESTORE_STEPS],
                         relaunch_steps)
        # Its own page, if it reported at all, did so before its window went.
        exited = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
        self.assertEqual(without_times(tree(self.installed)), without_times(self.before))
        self.assertEqual(beside(self.installed), ["quintara-os", REFUSED_RECORD])
        self.assertEqual((self.apps / REFUSED_RECORD).read_text(), "0.5.1\n")

        # The old version runs again and loads the panel; its own check does
        # not fetch the refused package.
        shell.wait_window(timeout=60, any_process=True)
        harness.wait_until(lambda: any(r["time"] >= exited and r["json"].get("version") == "0.5.0"
                                       for r in panel.reports("panel")),
                           60, 0.1, "the restarted old version never reported to the panel")
        panel.wait_for_requests("/downloads/latest.json", count=2, timeout=60)
        self.assertEqual(len(panel.requests("/downloads/" + name)), 1)
        shell.terminate()

        # Nor does the next start.
        with harness.Shell(executable=self.installed / "quintara-os", extra_env=steps_env) as again:
            panel.wait_for_requests("/downloads/latest.json", count=3, timeout=60)
            # A wrongly fetched package would have been asked for by the task's end.
            self.wait_unchanged(log, again)
            self.assertTrue(again.running(), again.stderr())
        self.assertEqual(len(panel.requests("/downloads/" + name)), 1)
        self.assertEqual(without_times(tree(self.installed)), without_times(self.before))

    def test_quitting_while_the_check_waits_ends_with_zero(self):
        # An update endpoint that accepts the connection and never answers
        # keeps the task waiting for as long as the shell runs.
        port = harness.panel_port() + 2
        silent = socket.socket()
        silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            silent.bind(("127.0.0.1", port))
        except OSError:
            self.skipTest(f"port {port} is taken")
        silent.listen(8)
        self.addCleanup(silent.close)
        # Built by CMake with its update endpoint on that port.
        executable = harness.BUILD_DIR / "tests" / "quintara-os-silent-endpoint"
        self.start_panel()
        shell = self.start_shell(executable=executable)
        shell.wait_window(timeout=60)
        silent.settimeout(30)
        connection, _ = silent.accept()
        self.addCleanup(connection.close)

        shell.request_close()
        self.assertEqual(shell.wait_exit(20), 0, shell.stderr())

    def start_updater_page(self):
        """The installed shell on the updater page. The startup task finds
        nothing; the page's own check then finds 0.5.1."""
        panel = self.start_panel()
        self.publish(panel, None)
        panel.write_page("actualizador.html", UPDATER_PAGE)
        panel.redirect_root("/test/actualizador.html")
        shell = self.start_installed_shell()
        shell.wait_window(timeout=60)
        panel.wait_for_requests("/downloads/latest.json", timeout=30)
        panel.set_latest(self.manifest)
        panel.write_page("listo.txt", "1")
        return panel, shell

    def test_page_commands_check_download_and_install(self):
        panel, shell = self.start_updater_page()

        r = panel.wait_for_report("actualizador", timeout=120)["json"]
        check = r["check"]["ok"]
        self.assertEqual((check["currentVersion"], check["version"], check["body"]),
                         ("0.5.0", "0.5.1", "Prueba de actualización"))
        self.assertEqual(check["rawJson"], self.manifest)
        self.assertIsInstance(r["download"]["ok"], int)

        size = (self.release / PACKAGE).stat().st_size
        events = r["events"]
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": size}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertTrue(progress and all(e["event"] == "Progress" for e in progress), events)
        self.assertEqual(sum(e["data"]["chunkLength"] for e in progress), size)
        # The download carries the headers given to the check.
        fetched = panel.requests("/downloads/" + PACKAGE)
        self.assertEqual(len(fetched), 1)
        self.assertEqual(fetched[0]["headers"].get("X-Channel"), "beta")

        self.assertEqual(r["install"], {"ok": None})
        self.assertEqual(r["again"], {"err": f"The resource id {r['download']['ok']} is invalid."})
        self.assertEqual(without_times(tree(self.installed)), without_times(tree(self.stage)))
        # Installing does not relaunch: the page that asked still runs 0.5.0,
        # and a later call is answered by the same process.
        self.assertEqual(r["version"], "0.5.0")
        panel.write_page("seguir.txt", "1")
        self.assertEqual(panel.wait_for_report("despues", timeout=30)["json"], {"ok": "0.5.0"})
        self.assertEqual(len(panel.reports("actualizador")), 1)
        self.assertTrue(shell.running(), shell.stderr())

    def test_page_install_fails_while_another_process_holds_the_lock(self):
        shutil.copy2(SHORT_WAIT_SHELL, self.installed / "quintara-os")
        before = tree(self.installed)
        # Another process of this user holds the install lock for the whole test.
        lock = os.open(self.apps / INSTALL_LOCK, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o660)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        panel, shell = self.start_updater_page()

        # Both installs settle, after the variant's two seconds each.
        r = panel.wait_for_report("actualizador", timeout=120)["json"]
        self.assertEqual(r["check"]["ok"]["version"], "0.5.1")
        self.assertIsInstance(r["download"]["ok"], int)
        self.assertEqual(r["install"], {"err": "Failed to move the new app into place"})
        # The failed install kept the package: the second one fails the same way.
        self.assertEqual(r["again"], {"err": "Failed to move the new app into place"})
        self.assertEqual(tree(self.installed), before)
        self.assertEqual(beside(self.installed), ["quintara-os"])
        self.assertTrue(shell.running(), shell.stderr())

    def test_server_down_leaves_the_directory_untouched(self):
        log, steps_env = self.install_steps_shell()
        shell = self.start_installed_shell(extra_env=steps_env)
        shell.wait_window(timeout=60)
        self.wait_unchanged(log, shell)
        self.assertTrue(shell.running(), shell.stderr())
        self.assertEqual(tree(self.installed), self.before)

    def test_leftovers_of_killed_installations_are_removed_at_start(self):
        temp = Path(tempfile.gettempdir())
        marker = ".quintara-work"
        planted = []
        for place, name in ((self.apps, "quintara-update-e2e001"), (self.apps, "quintara-backup-e2e002"),
                            (temp, "quintara-update-e2e003")):
            leftover = place / name
            shutil.rmtree(leftover, ignore_errors=True)
            (leftover / "app").mkdir(parents=True)
            (leftover / marker).write_text("")
            (leftover / "app" / "quintara-os").write_text("viejo")
            planted.append(leftover)
            self.addCleanup(shutil.rmtree, leftover, True)
        # Ours by name only, and a directory of someone else's: both stay.
        unmarked = self.apps / "quintara-update-sinmrc"
        unmarked.mkdir()
        foreign = self.apps / "otra-cosa"
        foreign.mkdir()
        (foreign / marker).write_text("")
        panel = self.start_panel()
        self.publish(panel, None)

        shell = self.start_installed_shell()
        panel.wait_for_requests("/downloads/latest.json", timeout=60)

        for leftover in planted:
            self.assertFalse(leftover.exists(), leftover)
        self.assertTrue(unmarked.is_dir())
        self.assertTrue((foreign / marker).exists())
        self.assertEqual(tree(self.installed), self.before)
        self.assertTrue(shell.running(), shell.stderr())

    def test_two_shells_install_one_at_a_time(self):
        installed = self.apps / "steps" / "quintara-os"
        shutil.copytree(self.steps_template, installed, symlinks=True)
        log = self.apps / "steps.log"
        panel = self.start_panel()
        self.publish(panel, self.manifest)

        # One session runs one shell, so the second one is in a session of
        # its own, as when the same user is logged in twice.
        shells = [self.start_installed_shell(installed, extra_env=probe_shell.environment(
                                                STEPS_PROBE, QOS_TEST_INSTALL_STEPS=log, **bus_env))
                  for bus_env in ({}, self.second_session_bus())]

        for shell in shells:
            self.assertEqual(shell.wait_exit(120), 0, shell.stderr())
        # The relaunch's own steps may come while the other one installs.
        steps = [(pid, step) for pid, step in read_steps(log) if step not in RELAUNCH_STEPS]
        pids = {str(shell.pid) for shell in shells}
        self.assertEqual({pid for pid, _ in steps}, pids, steps)
        # Each installation runs from its lock to its end before the other
        # one takes the lock.
        holder = None
        for pid, step in steps:
            if step == "locked":
                self.assertIsNone(holder, steps)
                holder = pid
            else:
                self.assertEqual(pid, holder, steps)
                if step == "touched":
                    holder = None
        self.assertEqual([s for _, s in steps].count("touched"), 2, steps)
        self.assertEqual(without_times(tree(installed)), without_times(tree(self.stage)))
        self.assertEqual(beside(installed), ["quintara-os"])

    def test_killed_at_any_moment_leaves_a_complete_application(self):
        panel = self.start_panel()
        self.publish(panel, self.manifest)
        old = without_times(tree(self.steps_template))
        new = without_times(tree(self.stage))
        log = self.apps / "steps.log"

        def run(stop, manifest=self.manifest):
            """Installs into a fresh copy, stopped by `stop(shell)`; answers
            the installed directory after the kill."""
            installed = self.apps / "run" / "quintara-os"
            shutil.rmtree(installed.parent, ignore_errors=True)
            shutil.copytree(self.steps_template, installed, symlinks=True)
            log.unlink(missing_ok=True)
            panel.set_latest(manifest)
            shell = harness.Shell(executable=installed / "quintara-os",
                                  extra_env=probe_shell.environment(
                                      STEPS_PROBE, QOS_TEST_INSTALL_STEPS=log, **stop.env))
            shell.start()
            try:
                stop(shell)
            finally:
                shell.process.kill()
                shell.cleanup()
                end_session(shell.process.pid)
            return installed

        def wait_step(step, timeout=90):
            return harness.wait_until(lambda: step in [s for _, s in read_steps(log)], timeout, 0.002,
                                      f"the installation never reached {step}")

        def check(installed, what, others=(new,), left=()):
            after = without_times(tree(installed))
            self.assertIn(after, (old, *others), f"{what}: the application is neither the old nor the new one")
            # The next start removes what the killed installation left.
            panel.set_latest(None)
            seen = len(panel.requests("/downloads/latest.json"))
            with harness.Shell(executable=installed / "quintara-os") as again:
                panel.wait_for_requests("/downloads/latest.json", count=seen + 1, timeout=60)
                self.assertEqual(unswept(installed), sorted(["quintara-os", *left]), what)
            self.assertEqual(without_times(tree(installed)), after, what)

        # A whole installation and relaunch first, to learn how long one takes
        # up to the new version's sign.
        def measure(shell):
            wait_step("locked")
            began = time.monotonic()
            wait_step("started")
            measure.took = time.monotonic() - began
            wait_step("up")
        measure.env = {}
        check(run(measure), "a whole installation")
        self.assertEqual(without_times(tree(self.apps / "run" / "quintara-os")), new)

        for step in INSTALL_STEPS + RELAUNCH_STEPS:
            def at_step(shell, step=step):
                wait_step(step)
            at_step.env = {"QOS_TEST_PAUSE_AT": step}
            with self.subTest(step=step):
                check(run(at_step), f"killed at {step}")

        # A release that cannot start, killed at each step of its undoing:
        # the application is whole; where the old one stands again, it starts.
        name, data, broken_manifest = self.cannot_start
        panel.put_download(name, data)
        broken = without_times(tree(self.exits_at_once))
        for step in RESTORE_STEPS:
            def at_restore_step(shell, step=step):
                wait_step(step)
            at_restore_step.env = {"QOS_TEST_PAUSE_AT": step}
            with self.subTest(restore_step=step):
                installed = run(at_restore_step, broken_manifest)
                after = without_times(tree(installed))
                self.assertIn(after, (old, broken), f"killed at {step}")
                recorded = installed.parent / REFUSED_RECORD
                if step != "waiting":
                    self.assertEqual(recorded.read_text(), "0.5.1\n")
                if after == old:
                    check(installed, f"killed at {step}", (), [REFUSED_RECORD])

        moments = random.Random(os.environ.get("QOS_KILL_SEED", "10")).sample(range(1000), 12)
        for moment in moments:
            delay = measure.took * 1.2 * moment / 1000

            def after_delay(shell, delay=delay):
                wait_step("locked")
                time.sleep(delay)
            after_delay.env = {}
            with self.subTest(delay=round(delay, 4)):
                check(run(after_delay), f"killed {delay:.4f} s after the lock")


def end_session(pgid):
    """Kills what is left of a killed shell's session (its web processes) and
    waits until none of it runs: a user's next start comes after all of it.
    Zombies hold nothing and may never be reaped here."""
    def live_members():
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] not in ("Z", "X"):
                found.append(int(entry))
        return found

    def gone():
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            return True
        return not live_members()
    harness.wait_until(gone, 10, 0.01, f"the killed shell's session {pgid} kept running")


DOWNLOAD_PROBE = harness.BUILD_DIR / "tests" / "qos-download-probe"


class PackageServer:
    """A plain HTTP server on 127.0.0.1 that answers every request with one
    hostile behaviour: a stall after a few bytes, a body larger than allowed
    (announced or not), or an endless stream."""

    def __init__(self, test, behaviour):
        import threading
        self.behaviour = behaviour
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/paquete.tar.gz"
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        test.addCleanup(self.close)

    def close(self):
        self.stop.set()
        self.listener.close()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(60)
            connection.recv(65536)
            try:
                self.behaviour(connection, self.stop)
            except OSError:
                pass


def stall(connection, stop):
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 10)
    stop.wait(30)


def announced_too_large(connection, stop):
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + b"x" * 2000)


def counted_too_large(connection, stop):
    connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b"x" * 2000)


def near_the_cap(announced):
    """An honest package of NEAR_CAP_BYTES, with its length announced or
    not (then the connection's close ends it)."""
    def behaviour(connection, stop):
        head = (f"Content-Length: {NEAR_CAP_BYTES}" if announced else "Connection: close")
        connection.sendall(f"HTTP/1.1 200 OK\r\n{head}\r\n\r\n".encode())
        block = b"\0" * (1 << 20)
        for _ in range(NEAR_CAP_BYTES >> 20):
            if stop.is_set():
                return
            connection.sendall(block)
    return behaviour


# A cap above the largest reservation of old (256 MiB), and a package just
# under it.
CAP_BYTES = 300 << 20
NEAR_CAP_BYTES = 290 << 20


def endless(connection, stop):
    connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
    block = b"\0" * (1 << 20)
    for _ in range(300):
        if stop.is_set():
            return
        connection.sendall(block)


class TransferLimitsTest(unittest.TestCase):
    """The package download of the shell against hostile servers, in a probe
    process of its own (tests/e2e/probe/download_probe.cpp)."""

    def download(self, behaviour, max_bytes, stall_seconds, address_space_mib=None):
        server = PackageServer(self, behaviour)
        command = [str(DOWNLOAD_PROBE), server.url, str(max_bytes), str(stall_seconds)]
        if address_space_mib:
            command.append(str(address_space_mib))
        # One malloc arena: each thread's own would add 64 MiB of address
        # space to the peak below, whatever the buffer does.
        done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                              env={**os.environ, "MALLOC_ARENA_MAX": "1"})
        self.assertEqual(done.returncode, 0, done.stderr)
        # Neither libsoup nor GLib has anything to say on any of these paths.
        self.assertEqual(done.stderr, "")
        outcome, peak = done.stdout.strip().split("\n")
        self.peak_growth_mib = int(peak.removeprefix("peak growth: ").removesuffix(" MiB"))
        return outcome, server.url

    def test_hostile_servers_end_the_download_with_an_error(self):
        body_error = "error: request or response body error for url ({})"
        cases = [
            # (name, behaviour, package limit, stall seconds)
            ("a transfer that stalls", stall, 1 << 30, 2),
            ("a package announced above the limit", announced_too_large, 1000, 60),
            ("a package counted above the limit", counted_too_large, 1000, 60),
        ]
        for name, behaviour, limit, stall_seconds in cases:
            with self.subTest(name):
                outcome, url = self.download(behaviour, limit, stall_seconds)
                self.assertEqual(outcome, body_error.format(url))

    def test_memory_running_out_ends_the_download_not_the_process(self):
        # With room for the package the download ends at the signature check;
        # with 256 MiB of address space the growing buffer cannot be had.
        outcome, _ = self.download(endless, 1 << 40, 60)
        self.assertTrue(outcome.startswith("error: ") and "body error" not in outcome, outcome)
        outcome, url = self.download(endless, 1 << 40, 60, address_space_mib=256)
        self.assertEqual(outcome, f"error: request or response body error for url ({url})")

    def test_the_buffer_stays_within_the_cap(self):
        # The whole package arrives (the download ends at its signature, the
        # fixture's zeros being unsigned). Announced, the buffer is reserved
        # once; unannounced, it doubles up to the cap, the last copy beside
        # its predecessor. Threads and the library take a few MiB more.
        slack = 64
        cap_mib = CAP_BYTES >> 20
        for announced, bound in ((True, cap_mib + slack), (False, 2 * cap_mib + slack)):
            with self.subTest(announced=announced):
                outcome, _ = self.download(near_the_cap(announced), CAP_BYTES, 60)
                self.assertTrue(outcome.startswith("error: ") and "body error" not in outcome,
                                outcome)
                self.assertLessEqual(self.peak_growth_mib, bound, f"announced: {announced}")


if __name__ == "__main__":
    unittest.main()
