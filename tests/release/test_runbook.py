"""The administrator's runbook (tools/release/README.md) runs as written: its
key creation and backup, publishing to the demo panel, withdrawing, and the
checker. The build step is left out: it is a whole release build."""

import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from release_fixtures import BUILD_DIR, SOURCE_DIR, key_id_of, make_app

RUNBOOK = SOURCE_DIR / "tools" / "release" / "README.md"
PASSWORD = "correcto caballo batería grapa"


def runbook_blocks():
    """The shell blocks marked `<!-- runbook-test: NAME -->`, by name."""
    text = RUNBOOK.read_text(encoding="utf-8")
    return {name: body for name, body in
            re.findall(r"<!-- runbook-test: ([\w-]+) -->\n```sh\n(.*?)```", text, re.S)}


class RunbookTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="qos-runbook-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.blocks = runbook_blocks()

    def run_block(self, name, env, stdin=None, cwd=SOURCE_DIR):
        self.assertIn(name, self.blocks)
        result = subprocess.run(["bash", "-euo", "pipefail", "-c", self.blocks[name]], cwd=cwd,
                                env={"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": str(self.work), **env},
                                input=stdin, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, f"{name}:\n{result.stdout}\n{result.stderr}")
        return result.stdout

    def test_the_runbook_names_its_steps(self):
        self.assertEqual(sorted(self.blocks), ["backup", "build", "check", "make-key", "publish", "withdraw"])

    def test_key_creation_and_backup(self):
        keys = self.work / "keys"
        env = {"KEYS": str(keys)}
        self.run_block("make-key", env, stdin=f"{PASSWORD}\n{PASSWORD}\n")
        self.assertEqual(keys.stat().st_mode & 0o777, 0o700)
        # The secret key is stored encrypted: signing needs the password.
        sample = self.work / "sample"
        sample.write_text("x")
        signed = subprocess.run(["minisign", "-S", "-s", str(keys / "quintara.key"), "-m", str(sample)],
                                input="wrong\n", capture_output=True, text=True, timeout=60)
        self.assertNotEqual(signed.returncode, 0)
        signed = subprocess.run(["minisign", "-S", "-s", str(keys / "quintara.key"), "-m", str(sample)],
                                input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        self.assertRegex(key_id_of(keys / "quintara.pub"), r"^[0-9A-F]{16}$")

        self.run_block("backup", env, cwd=self.work)
        backups = list(self.work.glob("quintara-keys-*.tar.gz"))
        self.assertEqual(len(backups), 1)
        listed = subprocess.run(["tar", "-tzf", str(backups[0])], capture_output=True, text=True, check=True)
        self.assertEqual(sorted(listed.stdout.split()), ["quintara.key", "quintara.pub"])

    def test_publish_check_and_withdraw_on_the_demo_panel(self):
        # The checker of this build trusts the build's own key, so the
        # release is signed with that pair, under the runbook's names.
        keys = self.work / "keys"
        keys.mkdir()
        shutil.copy(BUILD_DIR / "dev-keys" / "minisign.key", keys / "quintara.key")
        shutil.copy(BUILD_DIR / "dev-keys" / "minisign.pub", keys / "quintara.pub")
        stage = make_app(self.work / "stage" / "quintara-os", "0.5.1", key_id_of(keys / "quintara.pub"))
        # The build's own endpoint is the panel on the build's port.
        with harness.Panel() as panel:
            env = {"KEYS": str(keys), "STAGE": str(stage), "PANEL": panel.origin, "BUILD": str(BUILD_DIR),
                   "DOWNLOADS": str(panel.state_dir / "downloads")}
            self.run_block("publish", env)
            downloads = panel.state_dir / "downloads"
            self.assertTrue((downloads / "quintara-os-0.5.1.tar.gz").is_file())
            self.assertEqual([p.name for p in downloads.glob(".make-release-*")], [])

            line = self.run_block("check", env)
            self.assertRegex(line, rf"^install 0\.5\.1 from {re.escape(panel.origin)}/downloads/"
                                   rf"quintara-os-0\.5\.1\.tar\.gz \(\d+ bytes, signed by key "
                                   rf"{key_id_of(keys / 'quintara.pub')}\)\n$")

            self.run_block("withdraw", env)
            line = self.run_block("check", env)
            self.assertEqual(line, "nothing: no release other than 0.5.0 is published "
                                   "(or the endpoint answers 204)\n")


if __name__ == "__main__":
    unittest.main()
