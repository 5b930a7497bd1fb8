"""Application trees, signed packages and installed copies for the
installation tests. No window and no shell build are needed: the executable
of a fixture tree is a copy of the administrator's installer of the same
version, which carries the version marker an update checks."""

import base64
import os
import shutil
import subprocess
import tarfile
import tempfile
from pathlib import Path

import harness

BUILD = harness.BUILD_DIR
INSTALLER = BUILD / "src" / "quintara-os-update"
INSTALLERS = {
    "0.5.0": INSTALLER,
    "0.5.1": BUILD / "tests" / "quintara-os-update-0.5.1",
    "0.5.2": BUILD / "tests" / "quintara-os-update-0.5.2",
}
SHORT_WAIT_INSTALLER = BUILD / "tests" / "quintara-os-update-short-lock-wait"
SHORT_WINDOW_INSTALLER_0_5_1 = BUILD / "tests" / "quintara-os-update-0.5.1-short-restore-window"
SHORT_WINDOW_SECONDS = 2
PROBE = BUILD / "tests" / "qos-install-probe"
MANIFEST = "quintara-os.manifest"
MANIFEST_HEADER = "quintara-os application manifest 1"
LOCK = ".quintara-install.lock"
MARKER = ".quintara-work"
MAKING_PREFIX = "quintara-making-"
PROGRAM = "quintara-os-update"


def write_manifest(app):
    """The manifest cmake --install writes: every entry, directories with
    a trailing slash, sorted bytewise."""
    entries = [MANIFEST]
    for dirpath, dirnames, filenames in os.walk(app):
        for name in dirnames:
            entries.append(str((Path(dirpath) / name).relative_to(app)) + "/")
        for name in filenames:
            entries.append(str((Path(dirpath) / name).relative_to(app)))
    entries = sorted(set(entries), key=lambda e: e.encode())
    (app / MANIFEST).write_text(MANIFEST_HEADER + "\n" + "".join(e + "\n" for e in entries))
    (app / MANIFEST).chmod(0o644)


def make_tree(app, version, installer=None, extra=None):
    """An application directory of `version`: executable, installer,
    an icon, and its manifest. `extra` adds files (name -> (bytes, mode))."""
    app.mkdir(parents=True)
    app.chmod(0o755)
    shutil.copy2(INSTALLERS[version], app / "quintara-os")
    shutil.copy2(installer or INSTALLERS[version], app / PROGRAM)
    (app / "icons").mkdir()
    (app / "icons" / "app.png").write_bytes(b"icon " + version.encode())
    for name, (content, mode) in (extra or {}).items():
        (app / name).write_bytes(content)
        (app / name).chmod(mode)
    write_manifest(app)
    return app


def sign(package, key=None):
    """The package's signature, base64 of the real minisign's file."""
    key = key or harness.keys_dir() / "minisign.key"
    sig = Path(str(package) + ".minisig")
    subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(package), "-x", str(sig)],
                   check=True, stdout=subprocess.DEVNULL)
    return base64.b64encode(sig.read_bytes()).decode()


def package_of(app, out):
    """A release package of `app` made by the real tar."""
    subprocess.run(["tar", "-C", str(app.parent), "-czf", str(out), app.name], check=True)
    return out


def request(version, signature, package_bytes):
    return (f"quintara-os-update 1\n{version}\n{signature}\n{len(package_bytes)}\n").encode() + package_bytes


def snapshot(root):
    """Kind, mode, owner, group and content of everything below `root`."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in ([""] if dirpath == str(root) else []) + dirnames + filenames:
            path = Path(dirpath) / name
            st = os.lstat(path)
            rel = str(path.relative_to(root))
            content = os.readlink(path) if os.path.islink(path) else (
                None if os.path.isdir(path) else path.read_bytes())
            found[rel] = (st.st_mode, st.st_uid, st.st_gid, content)
    return found


class Workspace:
    """A root-owned scratch directory every test user may pass through."""

    def __init__(self, test):
        self.root = Path(tempfile.mkdtemp(prefix="qos-install-"))
        self.root.chmod(0o755)
        test.addCleanup(shutil.rmtree, self.root, True)
        self.count = 0

    def fresh(self, name):
        self.count += 1
        path = self.root / f"{self.count}-{name}"
        path.mkdir()
        path.chmod(0o755)
        return path
