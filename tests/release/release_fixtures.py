"""Small application directories shaped like an installed build, for the
release tool and the release checker: an executable carrying the version and
key-id markers, an icon, and the application manifest."""

import base64
import importlib.machinery
import importlib.util
import os
import subprocess
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("QOS_SOURCE_DIR") or Path(__file__).resolve().parents[2])
BUILD_DIR = Path(os.environ.get("QOS_BUILD_DIR") or SOURCE_DIR / "build")
MAKE_RELEASE = SOURCE_DIR / "tools" / "release" / "make-release"
MANIFEST_NAME = "quintara-os.manifest"


def make_key_pair(directory, name="key"):
    """A minisign key pair without a password; answers (public, secret, key id)."""
    public, secret = Path(directory) / f"{name}.pub", Path(directory) / f"{name}.sec"
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(public), "-s", str(secret)],
                   check=True, stdout=subprocess.DEVNULL)
    return public, secret, key_id_of(public)


def key_id_of(public_key_file):
    """The key id minisign prints for a public key file."""
    record = base64.b64decode(Path(public_key_file).read_text().splitlines()[1])
    return record[2:10][::-1].hex().upper()


def marker(prefix, text, size):
    return (prefix + text).ljust(size, "_").encode("ascii")


# An executable header for this machine, as the installer checks it: that of
# a program every test machine has.
NATIVE_ELF_HEADER = Path("/bin/true").read_bytes()[:64]


def executable_bytes(version, key_id):
    # The bare prefixes come first, as the marker reader's own code would
    # carry them, followed by a NUL.
    return (NATIVE_ELF_HEADER + b"QOS-VERSION:\0QOS-KEY-ID:\0" + marker("QOS-VERSION:", version, 64)
            + b"\0\0" + marker("QOS-KEY-ID:", key_id, 27) + b"\0tail")


def write_manifest(app_dir):
    """What `cmake --install` writes: every entry, directories with `/`."""
    app_dir = Path(app_dir)
    entries = [MANIFEST_NAME]
    for root, dirs, files in os.walk(app_dir):
        rel_root = Path(root).relative_to(app_dir)
        for name in dirs + files:
            rel = (rel_root / name).as_posix()
            entries.append(rel + "/" if (Path(root) / name).is_dir() and not (Path(root) / name).is_symlink()
                           else rel)
    lines = sorted({e.encode() for e in entries})
    (app_dir / MANIFEST_NAME).write_bytes(
        b"quintara-os application manifest 1\n" + b"".join(line + b"\n" for line in lines))


def make_app(app_dir, version, key_id):
    """An application directory of version `version` carrying key `key_id`."""
    app_dir = Path(app_dir)
    (app_dir / "icons").mkdir(parents=True)
    (app_dir / "quintara-os").write_bytes(executable_bytes(version, key_id))
    os.chmod(app_dir / "quintara-os", 0o755)
    (app_dir / "icons" / "icon.png").write_bytes(b"png")
    write_manifest(app_dir)
    return app_dir


def load_release_tool():
    """tools/release/make-release as a module, to test its readers directly."""
    loader = importlib.machinery.SourceFileLoader("make_release", str(MAKE_RELEASE))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("make_release", loader))
    loader.exec_module(module)
    return module
