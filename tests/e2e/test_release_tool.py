"""The release tool: what it packs, signs and announces. Needs minisign only;
the shell's side of the same files is covered by test_update."""

import base64
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

import harness

MAKE_RELEASE = harness.SOURCE_DIR / "tools" / "release" / "make-release"


class ReleaseToolTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="qos-release-test-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.work)])
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(self.work / "key.pub"),
                        "-s", str(self.work / "key.sec")], check=True, stdout=subprocess.DEVNULL)
        self.app = self.work / "Quintara OS"
        (self.app / "icons").mkdir(parents=True)
        (self.app / "quintara-os").write_bytes(b"\x7fELF new")
        os.chmod(self.app / "quintara-os", 0o755)
        (self.app / "icons" / "icon.png").write_bytes(b"png")
        os.chmod(self.app / "icons" / "icon.png", 0o640)
        os.link(self.app / "icons" / "icon.png", self.app / "icons" / "same.png")
        os.symlink("icons/icon.png", self.app / "current-icon")
        self.out = self.work / "out"

    def make_release(self, *extra, app=None):
        return subprocess.run(
            [sys.executable, str(MAKE_RELEASE), "--app", str(app or self.app), "--version", "0.5.1",
             "--secret-key", str(self.work / "key.sec"), "--public-key", str(self.work / "key.pub"),
             "--base-url", "https://127.0.0.1:47443/downloads/", "--out", str(self.out), *extra],
            capture_output=True, text=True, timeout=60)

    def test_packs_the_directory_under_its_own_name(self):
        result = self.make_release("--pub-date", "2026-01-31T09:00:00Z", "--notes", "Mejoras")
        self.assertEqual(result.returncode, 0, result.stderr)
        package = self.out / "Quintara OS-0.5.1.tar.gz"
        with tarfile.open(package, "r:gz") as tar:
            members = {m.name: m for m in tar.getmembers()}
            self.assertEqual(sorted(members), [
                "Quintara OS", "Quintara OS/current-icon", "Quintara OS/icons",
                "Quintara OS/icons/icon.png", "Quintara OS/icons/same.png", "Quintara OS/quintara-os"])
            self.assertTrue(members["Quintara OS"].isdir())
            self.assertEqual(members["Quintara OS/quintara-os"].mode, 0o755)
            self.assertEqual(members["Quintara OS/icons/icon.png"].mode, 0o640)
            # The shell refuses hard links: the second name is a file of its own.
            self.assertTrue(members["Quintara OS/icons/same.png"].isreg())
            self.assertEqual(tar.extractfile("Quintara OS/icons/same.png").read(), b"png")
            self.assertTrue(members["Quintara OS/current-icon"].issym())
            self.assertEqual(members["Quintara OS/current-icon"].linkname, "icons/icon.png")
            self.assertEqual({(m.uid, m.gid) for m in members.values()}, {(0, 0)})

        manifest = json.loads((self.out / "latest.json").read_text())
        signature = (self.out / "Quintara OS-0.5.1.tar.gz.minisig").read_bytes()
        self.assertEqual(manifest, {
            "version": "0.5.1",
            "notes": "Mejoras",
            "pub_date": "2026-01-31T09:00:00Z",
            "platforms": {"linux-x86_64": {
                "url": "https://127.0.0.1:47443/downloads/Quintara%20OS-0.5.1.tar.gz",
                "signature": base64.b64encode(signature).decode()}},
        })
        verified = subprocess.run(["minisign", "-V", "-p", str(self.work / "key.pub"),
                                   "-m", str(package), "-x", str(self.out / (package.name + ".minisig"))],
                                  capture_output=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)

    def test_single_shape_and_several_platforms(self):
        result = self.make_release("--shape", "single")
        self.assertEqual(result.returncode, 0, result.stderr)
        manifest = json.loads((self.out / "latest.json").read_text())
        self.assertEqual(sorted(manifest), ["pub_date", "signature", "url", "version"])
        self.assertRegex(manifest["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

        result = self.make_release("--platform", "linux-x86_64-app", "--platform", "linux-x86_64")
        self.assertEqual(result.returncode, 0, result.stderr)
        manifest = json.loads((self.out / "latest.json").read_text())
        self.assertEqual(sorted(manifest["platforms"]), ["linux-x86_64", "linux-x86_64-app"])
        self.assertNotIn("url", manifest)

    def test_refusals_leave_published_files_alone(self):
        self.assertEqual(self.make_release().returncode, 0)
        published = {p.name: p.read_bytes() for p in self.out.iterdir()}
        cases = {
            "absolute link": lambda: os.symlink("/etc", self.app / "escape"),
            "climbing link": lambda: os.symlink("../../outside", self.app / "icons" / "escape"),
            "fifo": lambda: os.mkfifo(self.app / "pipe"),
        }
        for name, spoil in cases.items():
            with self.subTest(name):
                spoil()
                result = self.make_release()
                self.assertEqual(result.returncode, 1)
                self.assertIn("make-release: ", result.stderr)
                self.assertEqual({p.name: p.read_bytes() for p in self.out.iterdir()}, published)
                for leftover in ("escape", "icons/escape", "pipe"):
                    if os.path.lexists(self.app / leftover):
                        os.unlink(self.app / leftover)

        for flag, value in (("--version", "0.5"), ("--pub-date", "yesterday"),
                            ("--base-url", "downloads/")):
            with self.subTest(flag):
                args = ["--pub-date", "2026-01-31T09:00:00Z"]
                result = subprocess.run(
                    [sys.executable, str(MAKE_RELEASE), "--app", str(self.app), "--version", "0.5.1",
                     "--secret-key", str(self.work / "key.sec"),
                     "--base-url", "https://x/", "--out", str(self.out), *args, flag, value],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual({p.name: p.read_bytes() for p in self.out.iterdir()}, published)

    def test_wrong_public_key_is_caught(self):
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(self.work / "other.pub"),
                        "-s", str(self.work / "other.sec")], check=True, stdout=subprocess.DEVNULL)
        result = subprocess.run(
            [sys.executable, str(MAKE_RELEASE), "--app", str(self.app), "--version", "0.5.1",
             "--secret-key", str(self.work / "key.sec"), "--public-key", str(self.work / "other.pub"),
             "--base-url", "https://x/", "--out", str(self.out)],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("does not verify", result.stderr)
        self.assertFalse((self.out / "latest.json").exists())


if __name__ == "__main__":
    unittest.main()
