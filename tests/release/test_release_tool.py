"""The release tool: what it packs, signs and announces, and the builds it
refuses to release. Needs minisign only; the shell's side of the same files is
covered by the update tests."""

import base64
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

from release_fixtures import (MAKE_RELEASE, SOURCE_DIR, executable_bytes, load_release_tool,
                              make_key_pair, write_manifest)

DATE = "2026-01-31T09:00:00Z"


class ReleaseToolTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="qos-release-test-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.work)])
        self.public, self.secret, self.key_id = make_key_pair(self.work)
        self.app = self.work / "Quintara OS"
        (self.app / "icons").mkdir(parents=True)
        (self.app / "quintara-os").write_bytes(executable_bytes("0.5.1", self.key_id))
        os.chmod(self.app / "quintara-os", 0o755)
        (self.app / "icons" / "icon.png").write_bytes(b"png")
        os.chmod(self.app / "icons" / "icon.png", 0o640)
        os.link(self.app / "icons" / "icon.png", self.app / "icons" / "same.png")
        os.symlink("icons/icon.png", self.app / "current-icon")
        write_manifest(self.app)
        self.out = self.work / "out"

    def run_tool(self, *args):
        return subprocess.run([sys.executable, str(MAKE_RELEASE), *args],
                              capture_output=True, text=True, timeout=60)

    def make_release(self, *extra, app=None, secret=None):
        return self.run_tool(
            "--app", str(app or self.app), "--version", "0.5.1",
            "--secret-key", str(secret or self.secret), "--public-key", str(self.public),
            "--base-url", "https://127.0.0.1:47443/downloads/", "--out", str(self.out), *extra)

    def published(self):
        return {p.name: p.read_bytes() for p in self.out.iterdir()} if self.out.exists() else {}

    def test_packs_the_directory_under_its_own_name(self):
        result = self.make_release("--pub-date", DATE, "--notes", "Mejoras")
        self.assertEqual(result.returncode, 0, result.stderr)
        package = self.out / "Quintara OS-0.5.1.tar.gz"
        with tarfile.open(package, "r:gz") as tar:
            members = {m.name: m for m in tar.getmembers()}
            self.assertEqual(sorted(members), [
                "Quintara OS", "Quintara OS/current-icon", "Quintara OS/icons",
                "Quintara OS/icons/icon.png", "Quintara OS/icons/same.png", "Quintara OS/quintara-os",
                "Quintara OS/quintara-os.manifest"])
            self.assertTrue(members["Quintara OS"].isdir())
            self.assertEqual(members["Quintara OS/quintara-os"].mode, 0o755)
            self.assertEqual(members["Quintara OS/icons/icon.png"].mode, 0o640)
            # The shell refuses hard links: the second name is a file of its own.
            self.assertTrue(members["Quintara OS/icons/same.png"].isreg())
            self.assertEqual(tar.extractfile("Quintara OS/icons/same.png").read(), b"png")
            self.assertTrue(members["Quintara OS/current-icon"].issym())
            self.assertEqual(members["Quintara OS/current-icon"].linkname, "icons/icon.png")
            self.assertEqual({(m.uid, m.gid) for m in members.values()}, {(0, 0)})
            self.assertEqual(tar.extractfile("Quintara OS/quintara-os.manifest").read(),
                             (self.app / "quintara-os.manifest").read_bytes())

        manifest = json.loads((self.out / "latest.json").read_text())
        signature = (self.out / "Quintara OS-0.5.1.tar.gz.minisig").read_bytes()
        self.assertEqual(manifest, {
            "version": "0.5.1",
            "notes": "Mejoras",
            "pub_date": DATE,
            "platforms": {"linux-x86_64": {
                "url": "https://127.0.0.1:47443/downloads/Quintara%20OS-0.5.1.tar.gz",
                "signature": base64.b64encode(signature).decode()}},
        })
        verified = subprocess.run(["minisign", "-V", "-p", str(self.public),
                                   "-m", str(package), "-x", str(self.out / (package.name + ".minisig"))],
                                  capture_output=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(sorted(self.published()), [
            "Quintara OS-0.5.1.tar.gz", "Quintara OS-0.5.1.tar.gz.minisig", "latest.json"])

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
        published = self.published()
        cases = {
            "absolute link": lambda: os.symlink("/etc", self.app / "escape"),
            "climbing link": lambda: os.symlink("../../outside", self.app / "icons" / "escape"),
            "fifo": lambda: os.mkfifo(self.app / "pipe"),
        }
        for name, spoil in cases.items():
            with self.subTest(name):
                spoil()
                write_manifest(self.app)
                result = self.make_release()
                self.assertEqual(result.returncode, 1)
                self.assertIn("make-release: ", result.stderr)
                self.assertEqual(self.published(), published)
                for leftover in ("escape", "icons/escape", "pipe"):
                    if os.path.lexists(self.app / leftover):
                        os.unlink(self.app / leftover)
                write_manifest(self.app)

        for flag, value in (("--version", "0.5"), ("--pub-date", "yesterday"),
                            ("--base-url", "downloads/"), ("--rotate-from", "12345")):
            with self.subTest(flag):
                result = self.run_tool(
                    "--app", str(self.app), "--version", "0.5.1", "--secret-key", str(self.secret),
                    "--base-url", "https://x/", "--out", str(self.out), "--pub-date", DATE, flag, value)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(self.published(), published)

    def test_base_url_must_be_https_unless_for_tests(self):
        cases = [
            # (base URL, extra flags, published or not)
            ("http://127.0.0.1:47443/downloads/", [], False),
            ("HTTP://panel.example.com/downloads/", [], False),
            ("ftp://panel.example.com/downloads/", [], False),
            ("http://127.0.0.1:47443/downloads/", ["--plain-http-for-tests"], True),
            ("HTTPS://panel.example.com/downloads/", [], True),
        ]
        for base_url, extra, published in cases:
            with self.subTest(base_url=base_url, extra=extra):
                subprocess.run(["rm", "-rf", str(self.out)], check=True)
                result = self.run_tool(
                    "--app", str(self.app), "--version", "0.5.1", "--secret-key", str(self.secret),
                    "--base-url", base_url, "--out", str(self.out), "--pub-date", DATE, *extra)
                if published:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    manifest = json.loads((self.out / "latest.json").read_text())
                    self.assertTrue(manifest["platforms"]["linux-x86_64"]["url"].startswith(base_url),
                                    manifest)
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(self.published(), {})
                    if base_url.lower().startswith("http://"):
                        self.assertIn("is not https", result.stderr)

    def test_pub_date_is_read_as_the_shell_reads_it(self):
        cases = json.loads((SOURCE_DIR / "tests" / "fixtures" / "update" / "rfc3339_cases.json").read_text())
        self.assertIn("2026-13-45T25:61:61Z", cases["refused"])
        # The reader itself, against the table the shell's reader is held to.
        tool = load_release_tool()
        for text in cases["accepted"]:
            self.assertIsNone(tool.parse_rfc3339(text), text)
        for text in cases["refused"]:
            self.assertIsInstance(tool.parse_rfc3339(text), str, text)
        # And one refusal through the whole tool.
        result = self.make_release("--pub-date", "2026-13-45T25:61:61Z")
        self.assertEqual(result.returncode, 1)
        self.assertIn("'month' component is out of range", result.stderr)
        self.assertEqual(self.published(), {})

    def test_refuses_a_build_that_is_not_the_release(self):
        """Each mistake that would strand or loop the fleet stops the tool
        before anything is written."""
        other_public, other_secret, other_id = make_key_pair(self.work, "other")

        def executable(version="0.5.1", key_id=self.key_id):
            return lambda: (self.app / "quintara-os").write_bytes(executable_bytes(version, key_id))

        def manifest_text(text):
            return lambda: (self.app / "quintara-os.manifest").write_bytes(text)

        header = b"quintara-os application manifest 1\n"
        cases = [
            ("older build", executable("0.5.0"), {}, "is version 0.5.0, not 0.5.1"),
            ("pre-release build", executable("0.5.1-rc.1"), {}, "is version 0.5.1-rc.1, not 0.5.1"),
            ("no version marker", lambda: (self.app / "quintara-os").write_bytes(b"\x7fELF"), {},
             "carries no version marker"),
            ("two versions", lambda: (self.app / "quintara-os").write_bytes(
                executable_bytes("0.5.1", self.key_id) + executable_bytes("0.5.2", self.key_id)), {},
             "several QOS-VERSION: markers"),
            ("no key compiled in", executable(key_id="0000000000000000"), {}, "carries no release-signing key"),
            ("other key compiled in", executable(key_id=other_id), {},
             f"but the build carries key {other_id}"),
            ("signed with another key", lambda: None, {"secret": other_secret},
             f"signed with key {other_id}, but the build carries key {self.key_id}"),
            ("manifest missing", lambda: (self.app / "quintara-os.manifest").unlink(), {},
             "quintara-os.manifest: missing"),
            ("file not listed", lambda: (self.app / "icons" / "new.png").write_bytes(b"x"), {},
             "not listed: icons/new.png"),
            ("entry without a file", lambda: (self.app / "icons" / "same.png").unlink(), {},
             "listed but missing: icons/same.png"),
            ("directory without its slash", manifest_text(
                (self.app / "quintara-os.manifest").read_bytes().replace(b"icons/\n", b"icons\n")), {},
             "not listed: icons/"),
            ("lines out of order", manifest_text(header + b"".join(sorted(
                (self.app / "quintara-os.manifest").read_bytes().splitlines(True)[1:], reverse=True))), {},
             "out of order"),
            ("another header", manifest_text(
                (self.app / "quintara-os.manifest").read_bytes().replace(b"manifest 1", b"manifest 2")), {},
             "not an application manifest"),
        ]
        pristine_exe = (self.app / "quintara-os").read_bytes()
        pristine_manifest = (self.app / "quintara-os.manifest").read_bytes()
        for name, spoil, options, message in cases:
            with self.subTest(name):
                spoil()
                result = self.make_release(**options) if "secret" not in options else self.run_tool(
                    "--app", str(self.app), "--version", "0.5.1", "--secret-key", str(options["secret"]),
                    "--base-url", "https://x/", "--out", str(self.out))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.published(), {})
                (self.app / "quintara-os").write_bytes(pristine_exe)
                (self.app / "icons" / "new.png").unlink(missing_ok=True)
                if not (self.app / "icons" / "same.png").exists():
                    (self.app / "icons" / "same.png").write_bytes(b"png")
                (self.app / "quintara-os.manifest").write_bytes(pristine_manifest)
        self.assertEqual(self.make_release().returncode, 0)

    def test_key_rotation_is_said_out_loud(self):
        """A bridge release signed with the old key carries the new one."""
        new_public, new_secret, new_id = make_key_pair(self.work, "new")
        (self.app / "quintara-os").write_bytes(executable_bytes("0.5.1", new_id))
        args = ["--app", str(self.app), "--version", "0.5.1", "--secret-key", str(self.secret),
                "--base-url", "https://x/", "--out", str(self.out)]
        cases = [
            ([], 1, f"--rotate-from {self.key_id}"),
            (["--rotate-from", new_id], 1, f"but the release was signed with key {self.key_id}"),
            (["--rotate-from", self.key_id.lower()], 0, f"signed with {self.key_id}; shells that install it "
                                                         f"will trust {new_id}"),
        ]
        for extra, status, message in cases:
            with self.subTest(extra=extra):
                result = self.run_tool(*args, *extra)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr if status else result.stdout)
        # Naming the build's own key as the old one is not a rotation.
        (self.app / "quintara-os").write_bytes(executable_bytes("0.5.1", self.key_id))
        result = self.run_tool(*args, "--rotate-from", self.key_id)
        self.assertEqual(result.returncode, 1)
        self.assertIn("the build still carries that key", result.stderr)

    def test_failed_signing_publishes_nothing(self):
        self.assertEqual(self.make_release("--pub-date", DATE).returncode, 0)
        published = self.published()
        broken = self.work / "broken.sec"
        broken.write_text("untrusted comment: not a key\nAAAA\n")
        for name, extra in (("unreadable key", {"secret": broken}),
                            ("signing program fails", {"extra": ["--minisign", "false"]})):
            with self.subTest(name):
                result = self.make_release(*extra.get("extra", []), secret=extra.get("secret"))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("signing failed", result.stderr)
                self.assertEqual(self.published(), published)

    def test_wrong_public_key_is_caught(self):
        other_public, _, _ = make_key_pair(self.work, "other")
        result = self.run_tool(
            "--app", str(self.app), "--version", "0.5.1", "--secret-key", str(self.secret),
            "--public-key", str(other_public), "--base-url", "https://x/", "--out", str(self.out))
        self.assertEqual(result.returncode, 1)
        self.assertIn("does not verify", result.stderr)
        self.assertFalse((self.out / "latest.json").exists())
        self.assertEqual(self.published(), {})


if __name__ == "__main__":
    unittest.main()
