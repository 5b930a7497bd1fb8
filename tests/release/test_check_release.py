"""check-release against the demo panel: a release published by the release
tool, then the same release spoiled in each way an administrator meets, and
the one line the checker prints for each."""

import base64
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

import harness
from release_fixtures import BUILD_DIR, MAKE_RELEASE, key_id_of, make_app, make_key_pair

CHECK_RELEASE = BUILD_DIR / "src" / "check-release"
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

    def publish(self, name, key=KEYS / "minisign.key", key_id=None):
        app = self.work / name / "quintara-os"
        if not app.exists():
            make_app(app, "0.5.1", key_id or self.build_key_id)
        result = subprocess.run(
            [sys.executable, str(MAKE_RELEASE), "--app", str(app), "--version", "0.5.1",
             "--secret-key", str(key), "--base-url", self.panel.url + "downloads/",
             "--out", str(self.downloads), "--pub-date", "2026-01-31T09:00:00Z"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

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
            (self.downloads / PACKAGE).write_bytes(data.getvalue())
            signature = self.downloads / (PACKAGE + ".minisig")
            subprocess.run(["minisign", "-S", "-s", str(KEYS / "minisign.key"), "-m", str(self.downloads / PACKAGE),
                            "-x", str(signature)], check=True, stdout=subprocess.DEVNULL)
            text = base64.b64encode(signature.read_bytes()).decode()
            self.edit_manifest(lambda d: d["platforms"]["linux-x86_64"].update(signature=text))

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

    def test_usage_errors(self):
        for args in (["--kind", "zip"], ["--timeout", "soon"], ["--bogus", "x"], ["--version"]):
            with self.subTest(args=args):
                result = subprocess.run([str(CHECK_RELEASE), *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: check-release", result.stderr)
                self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
