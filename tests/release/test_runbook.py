"""The administrator's runbook (tools/release/README.md) runs as written: its
key creation and backup, tagging, publishing through staging to the demo
panel, the staged rollout by version, reading versions from the access log,
the authorisation rule, withdrawing, and the checker on the administrator's
machine and on a desk. The build step is left out: it is a whole release
build."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from release_fixtures import BUILD_DIR, SOURCE_DIR, key_id_of, make_app, write_manifest

RUNBOOK = SOURCE_DIR / "tools" / "release" / "README.md"
PASSWORD = "correcto caballo batería grapa"
PACKAGE = "quintara-os-0.5.1.tar.gz"
NOGROUP = 65534


def runbook_blocks():
    """The shell blocks marked `<!-- runbook-test: NAME -->`, by name."""
    text = RUNBOOK.read_text(encoding="utf-8")
    return {name: body for name, body in
            re.findall(r"<!-- runbook-test: ([\w-]+) -->\n```sh\n(.*?)```", text, re.S)}


def protocol_constant(name):
    """A name the administrator's installer is known by, as the code has it."""
    header = (SOURCE_DIR / "src" / "update" / "install" / "root_installer_protocol.h").read_text()
    return re.search(rf'{name} = "([^"]+)"', header).group(1)


def combined_log_line(record):
    """One request the demo panel saw, as a web server's combined log has it."""
    agent = record["headers"].get("User-Agent") or "-"
    return f'127.0.0.1 - - [31/Jan/2026:09:00:00 +0000] "{record["method"]} {record["path"]} HTTP/1.1" ' \
           f'200 512 "-" "{agent}"'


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
        self.assertEqual(sorted(self.blocks), ["authorise", "backup", "build", "check", "check-desk",
                                               "check-staging", "go-live", "make-key", "repository", "rollout",
                                               "stage", "tag", "versions", "withdraw"])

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

    def test_tagging_marks_the_built_commit_where_a_rollback_finds_it(self):
        origin, checkout = self.work / "origin.git", self.work / "checkout"

        def git(*args, cwd=checkout):
            return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True,
                                  timeout=60, env={"PATH": "/usr/bin:/bin", "HOME": str(self.work)}).stdout.strip()

        git("init", "--bare", "-q", str(origin), cwd=self.work)
        git("clone", "-q", str(origin), str(checkout), cwd=self.work)
        git("config", "user.name", "Release Desk")
        git("config", "user.email", "releases@zarvelin.test")
        (checkout / "VERSION").write_text("0.5.1\n")
        git("add", "VERSION")
        git("commit", "-q", "-m", "Release 0.5.1")
        git("push", "-q", "origin", "HEAD")
        self.run_block("tag", {}, cwd=checkout)
        self.assertEqual(git("cat-file", "-t", "v0.5.1", cwd=origin), "tag")
        self.assertEqual(git("rev-parse", "v0.5.1^{commit}", cwd=origin), git("rev-parse", "HEAD"))

    def test_authorisation_rule_allows_the_group_newer_releases_only(self):
        rules = self.work / "rules.d"
        rules.mkdir()
        self.run_block("authorise", {"RULES": str(rules), "STAFF": "quintara"})
        (rule,) = rules.iterdir()
        self.assertEqual(rule.stat().st_mode & 0o777, 0o644)
        update, downgrade = protocol_constant("kUpdateAction"), protocol_constant("kDowngradeAction")
        # The rule as the authority runs it: a script that registers a
        # function, asked about each request.
        cases = [
            (update, ["quintara"], True, True, "yes"),
            (update, ["users", "quintara"], True, True, "yes"),
            (update, ["users"], True, True, None),
            (update, ["quintara"], False, True, None),
            (update, ["quintara"], True, False, None),
            (downgrade, ["quintara"], True, True, None),
            ("com.zarvelin.quintaraos.restore", ["quintara"], True, True, None),
            ("org.freedesktop.login1.reboot", ["quintara"], True, True, None),
        ]
        script = """
const fs = require("fs");
const rules = [];
const polkit = { Result: { YES: "yes", NO: "no", AUTH_ADMIN: "auth_admin" },
                 addRule(rule) { rules.push(rule); } };
new Function("polkit", fs.readFileSync(process.argv[1], "utf8"))(polkit);
const answers = JSON.parse(process.argv[2]).map(([id, groups, local, active]) => {
  const subject = { local, active, isInGroup: (g) => groups.includes(g) };
  for (const rule of rules) {
    const answer = rule({ id }, subject);
    if (answer !== undefined) return answer;
  }
  return null;
});
console.log(JSON.stringify(answers));
"""
        asked = [[action, groups, local, active] for action, groups, local, active, _ in cases]
        done = subprocess.run(["node", "-e", script, str(rule), json.dumps(asked)], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout), [answer for *_, answer in cases])

    def test_the_package_repository_is_accepted_by_its_key_alone(self):
        gnupg = self.work / ".gnupg"
        gnupg.mkdir(mode=0o700)
        env = {"GNUPGHOME": str(gnupg)}

        def gpg(*args):
            return subprocess.run(["gpg", "--batch", "--quiet", *args], env={**os.environ, **env},
                                  capture_output=True, check=True, timeout=120).stdout

        for uid in ("packages@example.com", "someone@example.org"):
            gpg("--passphrase", "", "--quick-generate-key", f"Packages <{uid}>", "ed25519", "sign", "never")
            (self.work / f"{uid}.gpg").write_bytes(gpg("--export", uid))
        repo = self.work / "repo"
        package = self.work / "package"
        (package / "DEBIAN").mkdir(parents=True)
        (package / "DEBIAN" / "control").write_text(
            "Package: quintara-os\nVersion: 0.5.1\nArchitecture: all\nMaintainer: Desks <desks@example.com>\n"
            "Description: test\n test\n")
        (repo / "pool").mkdir(parents=True)
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(package),
                        str(repo / "pool" / "quintara-os_0.5.1_all.deb")], check=True, capture_output=True)
        self.run_block("repository", {**env, "REPO": str(repo)})

        def apt_candidate(keyring):
            state = Path(tempfile.mkdtemp(dir=self.work))
            for name in ("lists/partial", "cache/archives/partial", "parts"):
                (state / name).mkdir(parents=True)
            (state / "sources.list").write_text(f"deb [signed-by={keyring}] file:{repo} ./\n")
            options = [f"-oDir::Etc::SourceList={state / 'sources.list'}", f"-oDir::Etc::SourceParts={state / 'parts'}",
                       f"-oDir::State::Lists={state / 'lists'}", f"-oDir::Cache={state / 'cache'}",
                       f"-oDir::Etc::TrustedParts={state / 'parts'}", "-oAPT::Sandbox::User=root"]
            subprocess.run(["apt-get", *options, "update"], capture_output=True, text=True, timeout=120)
            policy = subprocess.run(["apt-cache", *options, "policy", "quintara-os"], capture_output=True,
                                    text=True, timeout=60).stdout
            found = re.search(r"Candidate: (\S+)", policy)
            return found.group(1) if found else None

        self.assertEqual(apt_candidate(self.work / "packages@example.com.gpg"), "0.5.1")
        self.assertIn(apt_candidate(self.work / "someone@example.org.gpg"), (None, "(none)"))

    def test_publish_through_staging_roll_out_and_check_on_the_demo_panel(self):
        # The checker of this build trusts the build's own key, so the
        # release is signed with that pair, under the runbook's names.
        keys = self.work / "keys"
        keys.mkdir()
        shutil.copy(BUILD_DIR / "dev-keys" / "minisign.key", keys / "quintara.key")
        shutil.copy(BUILD_DIR / "dev-keys" / "minisign.pub", keys / "quintara.pub")
        key_id = key_id_of(keys / "quintara.pub")
        stage = make_app(self.work / "stage" / "quintara-os", "0.5.1", key_id)
        # A desk on 0.5.0 in the group layout, with the build's checker.
        desk = self.work / "desk" / "quintara"
        desk.mkdir(parents=True)
        app = make_app(desk / "quintara-os", "0.5.0", key_id)
        shutil.copy(BUILD_DIR / "src" / "check-release", app / "check-release")
        write_manifest(app)
        for directory in (desk, app):
            os.chown(directory, 0, NOGROUP)
            directory.chmod(0o2775)
        # The build's own endpoint is the panel on the build's port.
        with harness.Panel() as panel:
            downloads = panel.state_dir / "downloads"
            env = {"KEYS": str(keys), "STAGE": str(stage), "PANEL": panel.origin, "BUILD": str(BUILD_DIR),
                   "DOWNLOADS": str(downloads), "APP": str(app), "DESK_USER": "nobody",
                   "ACCESS_LOG": str(self.work / "access.log")}
            install = (rf"^install 0\.5\.1 from {re.escape(panel.origin)}/downloads/{re.escape(PACKAGE)} "
                       rf"\(\d+ bytes, signed by key {key_id}\)\n$")
            nothing = "nothing: no release other than 0.5.0 is published (or the endpoint answers 204)\n"

            self.run_block("stage", env)
            self.assertTrue((downloads / "staging" / "latest.json").is_file())
            self.assertEqual((downloads / PACKAGE).read_bytes(), (downloads / "staging" / PACKAGE).read_bytes())
            self.assertEqual([p.name for p in (downloads / "staging").glob(".make-release-*")], [])
            # Staged, not live: the desks are offered nothing yet.
            self.assertEqual(self.run_block("check", env), nothing)
            self.assertRegex(self.run_block("check-staging", env), install)

            self.run_block("go-live", env)
            self.assertEqual((downloads / "latest.json").read_bytes(),
                             (downloads / "staging" / "latest.json").read_bytes())
            self.assertEqual(sorted(p.name for p in downloads.iterdir() if p.is_file()),
                             ["latest.json", PACKAGE])
            self.assertRegex(self.run_block("check", env), install)

            lines = self.run_block("check-desk", env).splitlines()
            self.assertEqual(lines[0], f"application: {app} carries version 0.5.0")
            self.assertIn("foreign files: none", lines)
            self.assertIn(f"elevation: not needed: nobody may replace `{app}` directly as a member of the "
                          f"group nogroup", lines)
            self.assertRegex(lines[-1] + "\n", install)

            self.assertRegex(self.run_block("rollout", env), install)
            self.assertIn("/downloads/0.5.0/latest.json", [r["path"] for r in panel.requests()])

            # A desk still on 0.4.9 asks as well; the log is written as the
            # panel's host would, from the requests the demo panel saw.
            subprocess.run([str(BUILD_DIR / "src" / "check-release"), "--version", "0.4.9"],
                           capture_output=True, timeout=60, check=True)
            seen = panel.requests()
            records = [r for r in seen if r["path"].endswith("latest.json")]
            # Package downloads carry the same agent but are no start of a desk.
            self.assertIn(f"/downloads/{PACKAGE}", [r["path"] for r in seen])
            browser = {"method": "GET", "path": "/", "headers": {"User-Agent": "Mozilla/5.0 (X11; Linux)"}}
            Path(env["ACCESS_LOG"]).write_text(
                "".join(combined_log_line(r) + "\n" for r in [browser, *seen]))
            per_version = {}
            for record in records:
                version = record["headers"]["User-Agent"].removeprefix("quintara-updater/")
                per_version[version] = per_version.get(version, 0) + 1
            self.assertEqual(set(per_version), {"0.5.0", "0.4.9"})
            counted = self.run_block("versions", env).splitlines()
            self.assertEqual(sorted(counted[:-1]),
                             sorted(f"{count:7d} {version}" for version, count in per_version.items()))
            self.assertEqual(counted[-1], "127.0.0.1 0.4.9")

            self.run_block("withdraw", env)
            self.assertEqual(self.run_block("check", env), nothing)


if __name__ == "__main__":
    unittest.main()
