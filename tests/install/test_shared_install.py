"""A system-wide installation shared by a group: install-desktop lays it out,
then two members update it one after the other without any administrator,
and someone outside the group is refused without a dialog."""

import os
import shutil
import stat
import subprocess
import sys
import unittest
from pathlib import Path

import harness
from install_fixtures import (LOCK, PROBE, Workspace, make_tree, package_of, sign, snapshot, write_manifest)
from waiting import end_process, read_line

ID = "com.zarvelin.quintaraos"
STAFF = 4444
FIRST, SECOND, OUTSIDER = 4242, 4243, 4545


def full_app(app, version):
    """An application directory install-desktop accepts."""
    make_tree(app, version)
    shutil.copy2(harness.SOURCE_DIR / "desktop" / "install-desktop", app / "install-desktop")
    share = app / "share"
    (share / "applications").mkdir(parents=True)
    shutil.copy2(harness.SOURCE_DIR / "desktop" / f"{ID}.desktop", share / "applications")
    (share / "metainfo").mkdir()
    shutil.copy2(harness.BUILD_DIR / "desktop" / f"{ID}.metainfo.xml", share / "metainfo")
    (share / "polkit-1" / "actions").mkdir(parents=True)
    shutil.copy2(harness.SOURCE_DIR / "desktop" / f"{ID}.policy", share / "polkit-1" / "actions")
    shutil.copytree(harness.SOURCE_DIR / "icons" / "hicolor", share / "icons" / "hicolor")
    write_manifest(app)
    return app


# A group member's attack on a root run of install-desktop, for a bounded
# time: links to the victim under the names the run would derive from its
# process id, and in place of anything else that appears in the parent.
PLANTER = """
import os, sys, time
parent, victim, pid, stop = sys.argv[1:]
names = [f"quintara-os.{kind}.{pid}" for kind in ("new", "old")]
def plant(name):
    try:
        os.symlink(victim, os.path.join(parent, name))
    except OSError:
        pass
for name in names:
    plant(name)
print("planted", flush=True)
deadline = time.monotonic() + 120
while not os.path.exists(stop) and time.monotonic() < deadline:
    for name in os.listdir(parent):
        path = os.path.join(parent, name)
        if name in ("quintara-os", ".quintara-install.lock") or name.endswith(".aside") or os.path.islink(path):
            continue
        try:
            os.rename(path, path + ".aside")
        except OSError:
            continue
        plant(name)
    for name in names:
        if not os.path.lexists(os.path.join(parent, name)):
            plant(name)
"""


def as_user(uid, groups, argv):
    ids = ["--reuid", str(uid), "--regid", str(uid)]
    ids += ["--groups", ",".join(map(str, groups))] if groups else ["--clear-groups"]
    return subprocess.run(["setpriv", *ids, "--", *argv], capture_output=True, text=True, timeout=120)


class SharedInstallTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.fail("the test runs steps as other users (setpriv): run it as root")
        self.ws = Workspace(self)
        self.probe = self.ws.root / "qos-install-probe"
        shutil.copy2(PROBE, self.probe)
        # pkexec's stand-in notes any call; nothing here may ask for rights.
        self.records = self.ws.fresh("records")
        self.records.chmod(0o777)
        self.pkexec = self.ws.root / "pkexec"
        self.pkexec.write_text(f"#!/bin/sh\necho \"$@\" >> {self.records}/calls\nexit 1\n")
        self.pkexec.chmod(0o755)
        self.releases = {}
        for version in ("0.5.1", "0.5.2"):
            where = self.ws.fresh("release-" + version)
            tree = full_app(where / "quintara-os", version)
            package = package_of(tree, where / f"quintara-os-{version}.tar.gz")
            sig = where / "signature"
            sig.write_text(sign(package))
            for path in (package, sig):
                path.chmod(0o644)
            self.releases[version] = (tree, package, sig)

    def update(self, uid, groups, app, version):
        _, package, sig = self.releases[version]
        return as_user(uid, groups, [str(self.probe), str(app), version, str(package), str(sig),
                                     str(self.pkexec)])

    def assert_shared(self, app, owner):
        for path in [app, *app.rglob("*")]:
            st = os.lstat(path)
            self.assertEqual(st.st_gid, STAFF, path)
            self.assertEqual(st.st_uid, owner, path)
            if stat.S_ISDIR(st.st_mode):
                self.assertEqual(st.st_mode & 0o2070, 0o2070, f"{path}: {oct(st.st_mode)}")
            if not stat.S_ISLNK(st.st_mode):
                self.assertEqual(st.st_mode & 0o002, 0, path)

    def test_members_of_the_group_update_one_after_the_other_without_rights(self):
        source = full_app(self.ws.fresh("unpacked") / "quintara-os", "0.5.0")
        stage = self.ws.fresh("stage")
        env = dict(os.environ, DESTDIR=str(stage))
        done = subprocess.run([str(source / "install-desktop"), "--system", "--group", str(STAFF)], env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"Every member of group {STAFF} can change the program every member runs;", done.stdout)
        self.assertIn("install with --system alone and allow the group the update action instead", done.stdout)
        parent = stage / "opt" / "quintara"
        app = parent / "quintara-os"
        st = os.stat(parent)
        self.assertEqual((st.st_gid, stat.S_IMODE(st.st_mode)), (STAFF, 0o2775))
        self.assertEqual(os.stat(stage / "opt").st_mode & 0o022, 0, "/opt stays closed")
        self.assert_shared(app, 0)
        self.assertFalse((stage / "usr" / "share" / "polkit-1" / "actions" / f"{ID}.policy").exists(),
                         "the installer never runs as root from a tree a group may change")

        first = self.update(FIRST, [STAFF], app, "0.5.1")
        self.assertEqual(first.stdout.strip(), "installed", first.stderr)
        self.assert_shared(app, FIRST)
        self.assertEqual((app / "quintara-os").read_bytes(),
                         (self.releases["0.5.1"][0] / "quintara-os").read_bytes())
        lock = os.stat(parent / LOCK)
        self.assertEqual((lock.st_gid, stat.S_IMODE(lock.st_mode)), (STAFF, 0o660))

        second = self.update(SECOND, [STAFF], app, "0.5.2")
        self.assertEqual(second.stdout.strip(), "installed", second.stderr)
        self.assert_shared(app, SECOND)
        self.assertEqual((app / "quintara-os").read_bytes(),
                         (self.releases["0.5.2"][0] / "quintara-os").read_bytes())

        # Outside the group: no right to change it, and the installer never
        # runs as root from this tree, so nothing is asked.
        before = sorted(p.name for p in parent.iterdir())
        outsider = self.update(OUTSIDER, [], app, "0.5.1")
        self.assertEqual(outsider.stdout.strip(), "error: Failed to move the new app into place", outsider.stderr)
        self.assert_shared(app, SECOND)
        self.assertEqual(sorted(p.name for p in parent.iterdir()), before)
        self.assertFalse((self.records / "calls").exists(), "nobody was asked for rights")

        gone = subprocess.run([str(source / "install-desktop"), "--system", "--group", str(STAFF), "--uninstall"],
                              env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(gone.returncode, 0, gone.stderr)
        self.assertFalse(app.exists())

    def test_a_member_planting_links_while_root_reinstalls_changes_nothing_outside(self):
        source = full_app(self.ws.fresh("unpacked") / "quintara-os", "0.5.0")
        stage = self.ws.fresh("stage")
        env = dict(os.environ, DESTDIR=str(stage))
        install = [str(source / "install-desktop"), "--system", "--group", str(STAFF)]
        done = subprocess.run(install, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        parent = stage / "opt" / "quintara"
        app = parent / "quintara-os"
        # Root's, where a link may lead it.
        victim = self.ws.fresh("victim")
        (victim / "kept").write_bytes(b"root's own")
        (victim / "kept").chmod(0o664)
        victim_before = snapshot(victim)

        # The re-run's process id is known before it starts, so a member can
        # plant links under every name it derives from that; while it runs,
        # the member moves aside anything new in the parent and links its name.
        rerun = subprocess.Popen(["/bin/sh", "-c", 'read go && exec "$0" "$@"', *install], env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        stop = self.ws.root / "stop"
        planter = subprocess.Popen(
            ["setpriv", "--reuid", str(FIRST), "--regid", str(FIRST), "--groups", str(STAFF), "--",
             sys.executable, "-c", PLANTER, str(parent), str(victim), str(rerun.pid), str(stop)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(end_process, planter)
        self.addCleanup(end_process, rerun)
        self.assertEqual(read_line(planter.stdout, timeout=60), "planted")
        out, err = rerun.communicate("go\n", timeout=120)
        stop.touch()
        _, planter_err = planter.communicate(timeout=60)
        self.assertEqual(planter.returncode, 0, planter_err)
        self.assertEqual(sorted(snapshot(victim)), sorted(victim_before))
        self.assertEqual(snapshot(victim), victim_before)
        self.assertEqual(rerun.returncode, 0, err)
        self.assert_shared(app, 0)
        self.assertEqual((app / "quintara-os").read_bytes(), (source / "quintara-os").read_bytes())
        st = os.stat(parent)
        self.assertEqual((st.st_gid, stat.S_IMODE(st.st_mode)), (STAFF, 0o2775))
        # Beside the application only the member's own links are left.
        self.assertEqual(sorted(p.name for p in parent.iterdir() if p.lstat().st_uid != FIRST), ["quintara-os"])
        self.assertTrue(all(p.is_symlink() for p in parent.iterdir() if p.name != "quintara-os"))

    def test_autostart_is_refused_for_a_group_installation(self):
        source = full_app(self.ws.fresh("unpacked") / "quintara-os", "0.5.0")
        stage = self.ws.fresh("stage")
        done = subprocess.run([str(source / "install-desktop"), "--system", "--group", str(STAFF), "--autostart"],
                              env=dict(os.environ, DESTDIR=str(stage)), capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"a program every member of {STAFF} can change", done.stderr)
        self.assertEqual(list(stage.iterdir()), [])

    def test_a_tree_the_user_owns_is_never_handed_to_root(self):
        parent = self.ws.fresh("home")
        os.chown(parent, FIRST, FIRST)
        app = make_tree(parent / "quintara-os", "0.5.0")
        for path in [app, *app.rglob("*")]:
            os.lchown(path, FIRST, FIRST)
        app.chmod(0o555)
        before = {p: p.read_bytes() for p in app.rglob("*") if p.is_file()}
        done = self.update(FIRST, [], app, "0.5.1")
        self.assertEqual(done.stdout.strip(), "error: " + os.strerror(13), done.stderr)
        self.assertEqual({p: p.read_bytes() for p in app.rglob("*") if p.is_file()}, before)
        self.assertFalse((self.records / "calls").exists())

    def test_a_system_install_registers_the_actions_and_takes_them_back(self):
        source = full_app(self.ws.fresh("unpacked") / "quintara-os", "0.5.0")
        stage = self.ws.fresh("stage")
        env = dict(os.environ, DESTDIR=str(stage))
        policy = stage / "usr" / "share" / "polkit-1" / "actions" / f"{ID}.policy"
        done = subprocess.run([str(source / "install-desktop"), "--system"], env=env, capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(policy.read_bytes(), (source / "share" / "polkit-1" / "actions" / f"{ID}.policy").read_bytes())
        app = stage / "opt" / "quintara-os"
        self.assertEqual(os.stat(app / "quintara-os-update").st_uid, 0)
        gone = subprocess.run([str(app / "install-desktop"), "--system", "--uninstall"], env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(gone.returncode, 0, gone.stderr)
        self.assertFalse(policy.exists())
        # A file of that name that is not ours stops the installation.
        policy.parent.mkdir(parents=True, exist_ok=True)
        policy.write_text("<policyconfig/>\n")
        refused = subprocess.run([str(source / "install-desktop"), "--system"], env=env, capture_output=True,
                                 text=True, timeout=120)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("not made by this installer", refused.stderr)
        self.assertEqual(policy.read_text(), "<policyconfig/>\n")


if __name__ == "__main__":
    unittest.main()
