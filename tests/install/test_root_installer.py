"""The administrator's installer program, run as root (as pkexec runs it) on
an installed application: it installs only what it verifies itself, and
every refusal leaves the application exactly as it was."""

import fcntl
import io
import os
import re
import shutil
import stat
import subprocess
import tarfile
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import harness
from install_fixtures import (LOCK, MAKING_PREFIX, MANIFEST, MARKER, PROGRAM, SHORT_WAIT_INSTALLER,
                              SHORT_WINDOW_INSTALLER_0_5_1, SHORT_WINDOW_SECONDS, Workspace, make_tree,
                              package_of, request, sign, snapshot, write_manifest)

POLICY = harness.SOURCE_DIR / "desktop" / "com.zarvelin.quintaraos.policy"
INSTALL_DESKTOP = harness.SOURCE_DIR / "desktop" / "install-desktop"
WORK_PREFIXES = ("quintara-update-", "quintara-backup-", "quintara-previous-")


def hostile_package(out, members):
    """A gzip tar written member by member: (name, kind, data or target)."""
    with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for name, kind, data in members:
            info = tarfile.TarInfo(name)
            info.mode = 0o755
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif kind == "link":
                info.type = tarfile.SYMTYPE
                info.linkname = data
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return out


class RootInstallerTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.fail("the installer runs as root: run the test as root")
        self.ws = Workspace(self)
        # One signed 0.5.1 release for most cases.
        src = self.ws.fresh("release")
        self.new_tree = make_tree(src / "quintara-os", "0.5.1",
                                  extra={"open-to-all": (b"world-writable in the package", 0o777)})
        self.package = package_of(self.new_tree, src / "quintara-os-0.5.1.tar.gz")
        self.signature = sign(self.package)

    def installed(self, version="0.5.0", installer=None):
        apps = self.ws.fresh("apps")
        return make_tree(apps / "quintara-os", version, installer)

    def run_installer(self, app, operation, data=b""):
        return subprocess.run([str(app / PROGRAM), operation], input=data, capture_output=True, timeout=120)

    def assert_no_work_dirs(self, app, kept_at_most=0):
        """No working directory is left but, after an installation, the one
        that keeps the replaced tree until the user's shell saw the new start,
        and what a kill may leave under the making-name for a later sweep: an
        empty directory or a marked one."""
        left = [p.name for p in app.parent.iterdir() if p.name.startswith(WORK_PREFIXES)]
        kept = [name for name in left if name.startswith("quintara-previous-")]
        self.assertEqual(sorted(set(left) - set(kept)), [])
        self.assertLessEqual(len(kept), kept_at_most)
        for making in app.parent.glob(MAKING_PREFIX + "*"):
            self.assertTrue((making / MARKER).is_file() or not any(making.iterdir()),
                            f"{making.name} holds {sorted(p.name for p in making.iterdir())}")
        return [app.parent / name for name in kept]

    def test_installs_a_newer_signed_release_as_root_alone(self):
        app = self.installed()
        old_executable = (app / "quintara-os").read_bytes()
        done = self.run_installer(app, "install", request("0.5.1", self.signature, self.package.read_bytes()))
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        for rel, (mode, uid, gid, content) in snapshot(app).items():
            self.assertEqual(uid, 0, rel)
            if not stat.S_ISLNK(mode):
                self.assertEqual(mode & 0o022, 0, f"{rel} is writable by others: {oct(mode)}")
            if content is not None:
                self.assertEqual(content, (self.new_tree / rel).read_bytes() if rel else None, rel)
        self.assertEqual(sorted(p.relative_to(app) for p in app.rglob("*")),
                         sorted(p.relative_to(self.new_tree) for p in self.new_tree.rglob("*")))
        [kept] = self.assert_no_work_dirs(app, kept_at_most=1)
        self.assertEqual(kept.stat().st_uid, 0)
        self.assertEqual(kept.stat().st_mode & 0o077, 0)
        self.assertEqual((kept / "app" / "quintara-os").read_bytes(), old_executable)
        probe = subprocess.run([str(app / PROGRAM), "probe"], capture_output=True, timeout=30)
        self.assertEqual(probe.stdout, b"quintara-os-update 1\n")
        # The installed 0.5.1 refuses the same release a second time.
        again = self.run_installer(app, "install", request("0.5.1", self.signature, self.package.read_bytes()))
        self.assertEqual(again.returncode, 1)
        self.assertIn(b"not newer", again.stderr)

    def test_hostile_input_changes_nothing(self):
        ws = self.ws.fresh("hostile")
        good = self.package.read_bytes()
        altered = bytearray(good)
        altered[len(altered) // 2] ^= 0x01
        other_key = ws / "other.key"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(ws / "other.pub"), "-s", str(other_key)],
                       check=True, stdout=subprocess.DEVNULL)
        other_signed = ws / "other-signed.tar.gz"
        shutil.copy2(self.package, other_signed)

        def signed_hostile(name, members):
            package = hostile_package(ws / name, members)
            return request("0.5.1", sign(package), package.read_bytes())

        exe = (self.new_tree / "quintara-os").read_bytes()
        same = self.ws.fresh("same")
        same_tree = make_tree(same / "quintara-os", "0.5.0")
        same_package = package_of(same_tree, same / "same.tar.gz")
        no_installer = self.ws.fresh("no-installer") / "quintara-os"
        make_tree(no_installer, "0.5.1")
        (no_installer / PROGRAM).write_bytes(b"#!/bin/sh\nexit 1\n")
        no_installer_package = package_of(no_installer, no_installer.parent / "p.tar.gz")

        cases = [
            ("signed with another key", "install", request("0.5.1", sign(other_signed, other_key), good),
             b"signature"),
            ("altered after signing", "install", request("0.5.1", self.signature, bytes(altered)), b""),
            ("a member that climbs out", "install",
             signed_hostile("escape.tar.gz", [("quintara-os/", "dir", None), ("quintara-os/../escape", "file", b"x"),
                                              ("quintara-os/quintara-os", "file", exe)]), b"escape"),
            ("an absolute member", "install",
             signed_hostile("absolute.tar.gz", [("quintara-os/", "dir", None), ("/tmp/qos-absolute", "file", b"x")]),
             b""),
            ("a link out of the tree and a file through it", "install",
             signed_hostile("link.tar.gz", [("quintara-os/", "dir", None), ("quintara-os/etc", "link", "/etc"),
                                            ("quintara-os/etc/qos-written", "file", b"x")]), b""),
            ("a name with a line break and a quote", "install",
             signed_hostile("names.tar.gz", [("quintara-os/", "dir", None), ("quintara-os/a\n'b", "file", b"x"),
                                             ("quintara-os/quintara-os", "file", exe)]), b""),
            ("the installed version again", "install",
             request("0.5.0", sign(same_package), same_package.read_bytes()), b"not newer"),
            ("an older version announced as newer", "install",
             request("0.5.2", sign(same_package), same_package.read_bytes()), b""),
            ("a release whose installer cannot start", "install",
             request("0.5.1", sign(no_installer_package), no_installer_package.read_bytes()),
             b"installer does not start"),
            ("input cut short", "install", request("0.5.1", self.signature, good)[:-10], b"malformed"),
            ("no operation the actions know", "remove", b"", b"usage"),
        ]
        for what, operation, data, text in cases:
            with self.subTest(what):
                app = self.installed()
                before = snapshot(app.parent)
                done = self.run_installer(app, operation, data)
                self.assertEqual(done.returncode, 1, done.stderr.decode())
                self.assertIn(text, done.stderr)
                self.assertEqual({k: v for k, v in snapshot(app.parent).items() if k != LOCK},
                                 {k: v for k, v in before.items() if k != LOCK})
        self.assertFalse(Path("/tmp/qos-absolute").exists())
        self.assertFalse(Path("/etc/qos-written").exists())
        self.assertFalse((ws / "escape").exists())

    def test_the_new_installer_runs_only_for_a_release_that_passed_the_checks(self):
        """The release's own installer runs as root (its probe): never before
        the release proved to be a complete application of the announced
        version for this machine."""
        record = self.ws.fresh("probe-record") / "uids"

        def recording_release(name, announced, spoil=lambda tree: None):
            tree = make_tree(self.ws.fresh(name) / "quintara-os", "0.5.1")
            (tree / PROGRAM).write_text(f"#!/bin/sh\nid -u >> {record}\necho 'quintara-os-update 1'\n")
            (tree / PROGRAM).chmod(0o755)
            write_manifest(tree)
            spoil(tree)
            package = package_of(tree, tree.parent / "p.tar.gz")
            return request(announced, sign(package), package.read_bytes())

        def unlisted(tree):
            (tree / "stray").write_bytes(b"not in the manifest")

        def not_a_program(tree):
            (tree / "quintara-os").write_bytes(b"#!/bin/sh\n")
            write_manifest(tree)

        for what, data in [("announced as another version", recording_release("other", "0.5.2")),
                           ("holding what its manifest does not list", recording_release("stray", "0.5.1", unlisted)),
                           ("without a program for this machine", recording_release("script", "0.5.1", not_a_program))]:
            with self.subTest(what):
                app = self.installed()
                done = self.run_installer(app, "install", data)
                self.assertEqual(done.returncode, 1, done.stderr.decode())
                self.assertFalse(record.exists(), "the release's installer ran")
        # The same installer in a release that passes runs, as root.
        app = self.installed()
        done = self.run_installer(app, "install", recording_release("good", "0.5.1"))
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(record.read_text(), "0\n")

    def test_a_fifo_where_the_installer_reads_is_refused_at_once(self):
        """A FIFO opened for reading would wait for a writer forever; each
        place is opened without waiting and refused (the run's time limit
        ends a hang as a failure)."""
        def fifo_for(path):
            if path.exists():
                path.unlink()
            os.mkfifo(path, 0o600)

        def leftover_with_fifo(app):
            work = app.parent / "quintara-update-Fifo00"
            work.mkdir(mode=0o700)
            fifo_for(work / MARKER)
            return work

        data = request("0.5.1", self.signature, self.package.read_bytes())
        cases = [
            ("the application's manifest", "install", data,
             lambda app: fifo_for(app / MANIFEST), 1, b"not a regular file"),
            ("the marker of the kept tree", "restore", b"",
             lambda app: fifo_for(self.kept_previous(app) / MARKER), 1, b"no previous version"),
            ("the marker of a leftover", "install", data, leftover_with_fifo, 0, b""),
        ]
        for what, operation, data, plant, status, text in cases:
            with self.subTest(what):
                app = self.installed("0.5.1" if operation == "restore" else "0.5.0")
                plant(app)
                done = self.run_installer(app, operation, data)
                self.assertEqual(done.returncode, status, done.stderr.decode())
                self.assertIn(text, done.stderr)
        # The leftover whose marker is no file is not ours: left alone.
        self.assertTrue((app.parent / "quintara-update-Fifo00" / MARKER).is_fifo())

    def test_refuses_an_application_someone_else_could_change(self):
        spoil = [
            ("application writable by its group", lambda app: app.chmod(0o2775)),
            ("parent writable by others", lambda app: app.parent.chmod(0o1777)),
            ("application owned by a user", lambda app: os.chown(app, 4242, 4242)),
            ("installer owned by a user", lambda app: os.chown(app / PROGRAM, 4242, 4242)),
        ]
        for what, change in spoil:
            with self.subTest(what):
                app = self.installed()
                change(app)
                before = snapshot(app)
                done = self.run_installer(app, "install", request("0.5.1", self.signature,
                                                                  self.package.read_bytes()))
                self.assertEqual(done.returncode, 1)
                self.assertIn(b"not root's alone", done.stderr)
                self.assertEqual(snapshot(app), before)

    def test_a_second_installer_waits_for_the_first_and_gives_up(self):
        app = self.installed(installer=SHORT_WAIT_INSTALLER)
        before = snapshot(app)
        lock = os.open(app.parent / LOCK, os.O_RDWR | os.O_CREAT, 0o660)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        data = request("0.5.1", self.signature, self.package.read_bytes())
        held = self.run_installer(app, "install", data)
        self.assertEqual(held.returncode, 1)
        self.assertIn(b"Failed to move the new app into place", held.stderr)
        self.assertEqual(snapshot(app), before)
        fcntl.flock(lock, fcntl.LOCK_UN)
        free = self.run_installer(app, "install", data)
        self.assertEqual(free.returncode, 0, free.stderr.decode())

    def test_killed_at_any_moment_leaves_a_complete_application(self):
        app = self.installed()
        old = snapshot(app)
        data = request("0.5.1", self.signature, self.package.read_bytes())
        outcomes = set()
        # Moments spread over the installer's run; what matters is that every
        # one of them leaves one of the two applications, never a mixture.
        for delay in [0, 0.005, 0.01, 0.02, 0.04, 0.08, 0.15, 0.3, 0.6]:
            with self.subTest(delay=delay):
                app = self.installed()
                installer = subprocess.Popen([str(app / PROGRAM), "install"], stdin=subprocess.PIPE,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    installer.stdin.write(data)
                    installer.stdin.close()
                except BrokenPipeError:
                    pass
                time.sleep(delay)
                installer.kill()
                installer.wait()
                now = snapshot(app)
                if now == old:
                    outcomes.add("old")
                else:
                    self.assertEqual({rel: entry[3] for rel, entry in now.items()},
                                     {rel: entry[3] for rel, entry in snapshot(self.new_tree).items()})
                    outcomes.add("new")
                # The next run cleans up what the killed one left.
                again = self.run_installer(app, "install", data)
                self.assertIn(again.returncode, (0, 1), again.stderr.decode())
                self.assertEqual((app / "quintara-os").read_bytes(), (self.new_tree / "quintara-os").read_bytes())
                self.assert_no_work_dirs(app, kept_at_most=1)
        self.assertIn("old", outcomes)

    def test_downgrade_is_an_operation_of_its_own(self):
        app = self.installed("0.5.1")
        old = self.ws.fresh("old")
        old_tree = make_tree(old / "quintara-os", "0.5.0")
        package = package_of(old_tree, old / "old.tar.gz")
        data = request("0.5.0", sign(package), package.read_bytes())
        refused = self.run_installer(app, "install", data)
        self.assertEqual(refused.returncode, 1)
        done = self.run_installer(app, "downgrade", data)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual((app / "quintara-os").read_bytes(), (old_tree / "quintara-os").read_bytes())

    def kept_previous(self, app, tree_version="0.4.9", name="quintara-previous-Ab12Cd"):
        """A previous tree kept beside the application, as an installation leaves it."""
        work = app.parent / name
        work.mkdir(mode=0o700)
        (work / ".quintara-work").write_bytes(b"")
        make_tree(work / "app", "0.5.0")
        (work / "app" / "icons" / "app.png").write_bytes(b"icon " + tree_version.encode())
        return work

    def test_restore_puts_back_the_kept_previous_tree(self):
        app = self.installed("0.5.1")
        work = self.kept_previous(app)
        previous = snapshot(work / "app")
        done = self.run_installer(app, "restore")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(snapshot(app), previous)
        self.assert_no_work_dirs(app)

    def test_an_installed_release_that_cannot_start_is_put_back_and_refused(self):
        app = self.installed()
        old = snapshot(app)
        data = request("0.5.1", self.signature, self.package.read_bytes())
        self.assertEqual(self.run_installer(app, "install", data).returncode, 0)
        # The restore runs from the refused release's own installer.
        done = self.run_installer(app, "restore")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(snapshot(app), old)
        self.assertEqual((app.parent / "quintara-refused-version").read_text().strip(), "0.5.1")
        self.assert_no_work_dirs(app)
        # Nothing is left to put back a second time.
        self.assertEqual(self.run_installer(app, "restore").returncode, 1)

    def test_a_restore_later_than_the_window_finds_no_way_back(self):
        """Only the installation just made can be undone: a restore asked
        after the window (a page's install relaunched later, say) is refused,
        the kept tree swept, and the installed release stays, unrecorded."""
        src = self.ws.fresh("short-window")
        tree = make_tree(src / "quintara-os", "0.5.1", installer=SHORT_WINDOW_INSTALLER_0_5_1)
        package = package_of(tree, src / "p.tar.gz")
        app = self.installed()
        done = self.run_installer(app, "install", request("0.5.1", sign(package), package.read_bytes()))
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        [kept] = self.assert_no_work_dirs(app, kept_at_most=1)
        installed = snapshot(app)
        time.sleep(SHORT_WINDOW_SECONDS + 1)

        late = self.run_installer(app, "restore")

        self.assertEqual(late.returncode, 1)
        self.assertIn(b"too long ago", late.stderr)
        self.assertEqual(snapshot(app), installed)
        self.assertFalse(kept.exists())
        self.assertFalse((app.parent / "quintara-refused-version").exists())
        self.assertIn(b"no previous version", self.run_installer(app, "restore").stderr)

    def test_another_run_leaves_a_way_back_that_is_still_due(self):
        """A run refused for its version, or one that installs nothing new,
        does not take the tree another shell may still put back."""
        app = self.installed()
        data = request("0.5.1", self.signature, self.package.read_bytes())
        self.assertEqual(self.run_installer(app, "install", data).returncode, 0)
        [kept] = self.assert_no_work_dirs(app, kept_at_most=1)
        refused = self.run_installer(app, "install", data)
        self.assertIn(b"not newer", refused.stderr)
        downgrade = self.run_installer(app, "downgrade", b"garbage")
        self.assertEqual(downgrade.returncode, 1)
        self.assertTrue(kept.exists())
        self.assertEqual(self.run_installer(app, "restore").returncode, 0)

    def test_leftovers_are_swept_only_under_the_lock(self):
        app = self.installed(installer=SHORT_WAIT_INSTALLER)
        leftover = app.parent / "quintara-update-Old000"
        leftover.mkdir(mode=0o700)
        (leftover / MARKER).write_bytes(b"")
        lock = os.open(app.parent / LOCK, os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        data = request("0.5.1", self.signature, self.package.read_bytes())
        held = self.run_installer(app, "install", data)
        self.assertIn(b"Failed to move the new app into place", held.stderr)
        self.assertTrue(leftover.exists(), "swept without the lock")
        fcntl.flock(lock, fcntl.LOCK_UN)
        self.assertEqual(self.run_installer(app, "install", data).returncode, 0)
        self.assertFalse(leftover.exists())

    def test_restore_refuses_anything_but_one_kept_tree_of_roots(self):
        def two(app):
            self.kept_previous(app)
            self.kept_previous(app, name="quintara-previous-Zz99Yy")

        def users(app):
            work = self.kept_previous(app)
            os.chown(work / "app", 4242, 4242)

        def unmarked(app):
            (self.kept_previous(app) / ".quintara-work").unlink()

        def foreign(app):
            (self.kept_previous(app) / "app" / "stray").write_bytes(b"x")

        def held(app):
            work = self.kept_previous(app)
            fd = os.open(work / ".quintara-work", os.O_RDONLY)
            self.addCleanup(os.close, fd)
            fcntl.flock(fd, fcntl.LOCK_EX)

        def other_prefix(app):
            self.kept_previous(app, name="quintara-backup-Ab12Cd")

        for what, arrange in [("none", lambda app: None), ("two", two), ("a user's tree", users),
                              ("no marker", unmarked), ("not an application", foreign),
                              ("held by a running process", held), ("another prefix", other_prefix)]:
            with self.subTest(what):
                app = self.installed("0.5.1")
                arrange(app)
                before = snapshot(app.parent)
                done = self.run_installer(app, "restore")
                self.assertEqual(done.returncode, 1)
                self.assertEqual({k: v for k, v in snapshot(app.parent).items() if k != LOCK},
                                 {k: v for k, v in before.items() if k != LOCK})


def protocol_constant(name):
    """One of the names the installer program and the shell share."""
    header = (harness.SOURCE_DIR / "src" / "update" / "install" / "root_installer_protocol.h").read_text()
    return re.search(rf'{name} =\s*"([^"]+)"', header).group(1)


class AuthorisationActionsTest(unittest.TestCase):
    """The actions as files; tests/install/test_real_authority.py asks the
    real authority."""

    def test_one_action_per_operation_each_naming_its_first_argument(self):
        subprocess.run(["xmllint", "--noout", "--dtdvalid", "/usr/share/polkit-1/policyconfig-1.dtd", str(POLICY)],
                       check=True)
        root = ET.parse(POLICY).getroot()
        actions = {a.get("id"): a for a in root.findall("action")}
        # An action without a first argument would take every operation
        # that no other action names, and pkexec's choice among actions
        # that match follows no order the file sets.
        expected = {
            "com.zarvelin.quintaraos.update": (protocol_constant("kInstall"), "auth_admin_keep"),
            "com.zarvelin.quintaraos.downgrade": (protocol_constant("kDowngrade"), "auth_admin"),
            "com.zarvelin.quintaraos.restore": (protocol_constant("kRestore"), "yes"),
        }
        self.assertEqual(set(actions), set(expected))
        self.assertEqual(protocol_constant("kUpdateAction"), "com.zarvelin.quintaraos.update")
        self.assertEqual(protocol_constant("kDowngradeAction"), "com.zarvelin.quintaraos.downgrade")
        for action_id, (operation, allow_active) in expected.items():
            with self.subTest(action_id):
                action = actions[action_id]
                annotations = {a.get("key"): a.text for a in action.findall("annotate")}
                self.assertEqual(annotations, {"org.freedesktop.policykit.exec.path": "/opt/quintara-os/" + PROGRAM,
                                               "org.freedesktop.policykit.exec.argv1": operation})
                self.assertIn("Quintara OS", action.findtext("message"))
                defaults = {d.tag: d.text for d in action.find("defaults")}
                self.assertEqual(defaults, {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                                            "allow_active": allow_active})


if __name__ == "__main__":
    unittest.main()
