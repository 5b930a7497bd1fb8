"""The authorisation actions as the system's real authority and pkexec apply
them to a root installation: the runbook's staff rule lets a member install
a newer release without a password and nothing else; each operation is asked
under its own action, and any other first argument under the system's
generic one. The authority runs on a private system bus in private mount and
process namespaces, which take everything the test started with them."""

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
from pathlib import Path

import harness
from install_fixtures import INSTALLERS, PROGRAM, Workspace, make_tree, package_of, request, sign, snapshot

HERE = Path(__file__).resolve().parent
POLICY = harness.SOURCE_DIR / "desktop" / "com.zarvelin.quintaraos.policy"
RUNBOOK = harness.SOURCE_DIR / "tools" / "release" / "README.md"
SYSTEM_ACTIONS = Path("/usr/share/polkit-1/actions")
STAFF, MEMBER, OUTSIDER = "qos-authority-staff", "qos-authority-member", "qos-authority-outsider"
STAFF_GID, MEMBER_UID, OUTSIDER_UID = 4761, 4762, 4763
UPDATE, DOWNGRADE, RESTORE = (f"com.zarvelin.quintaraos.{name}" for name in ("update", "downgrade", "restore"))
GENERIC = "org.freedesktop.policykit.exec"
PR_SET_PDEATHSIG = 1

# Logs every question before any other rule answers it.
RECORDING_RULE = """polkit.addRule(function (action, subject) {
  polkit.log("asked " + action.id + " by " + subject.user + " for " + action.lookup("command_line"));
});
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="false"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def staff_rule(rules, group):
    """The runbook's rule, written by its own block, without the session
    conditions: no login manager runs here, so no caller has a session."""
    block = re.search(r"<!-- runbook-test: authorise -->\n```sh\n(.*?)```", RUNBOOK.read_text(), re.S).group(1)
    subprocess.run(["bash", "-euo", "pipefail", "-c", block], check=True, timeout=60,
                   env={"PATH": "/usr/bin:/bin", "RULES": str(rules), "STAFF": group})
    (rule,) = rules.iterdir()
    text = rule.read_text()
    without_session = text.replace(" && subject.local && subject.active", "")
    if without_session == text:
        raise AssertionError(f"the runbook's rule has changed its session conditions:\n{text}")
    rule.write_text(without_session)


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def mount_points():
    return {line.split()[4] for line in Path("/proc/self/mountinfo").read_text().splitlines()}


def namespace_processes(namespace):
    """Processes still in the given process namespace."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "ns" / "pid") == namespace:
                    found.append(entry.name)
            except OSError:
                pass
    return found


class RealAuthorityTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.fail("the test starts the authorisation daemon and mounts in a namespace: run it as root")
        for tool in ("/usr/lib/polkit-1/polkitd", "/usr/bin/pkexec"):
            self.assertTrue(os.access(tool, os.X_OK), f"{tool} is missing: run tools/install-deps")
        self.ws = Workspace(self)

    def prepare(self):
        """The directories mounted over the system's, and the cases' inputs."""
        ws = self.ws
        actions = ws.fresh("actions")
        for policy in SYSTEM_ACTIONS.glob("*.policy"):
            shutil.copy(policy, actions)
        shutil.copy(POLICY, actions)
        rules = ws.fresh("rules")
        staff_rule(rules, STAFF)
        (rules / "00-record.rules").write_text(RECORDING_RULE)
        for rule in rules.iterdir():
            rule.chmod(0o644)
        passwd, group = ws.root / "passwd", ws.root / "group"
        passwd.write_text(Path("/etc/passwd").read_text() +
                          f"{MEMBER}:x:{MEMBER_UID}:{MEMBER_UID}::/nonexistent:/usr/sbin/nologin\n"
                          f"{OUTSIDER}:x:{OUTSIDER_UID}:{OUTSIDER_UID}::/nonexistent:/usr/sbin/nologin\n")
        group.write_text(Path("/etc/group").read_text() + f"{MEMBER}:x:{MEMBER_UID}:\n{OUTSIDER}:x:{OUTSIDER_UID}:\n"
                         f"{STAFF}:x:{STAFF_GID}:{MEMBER}\n")
        for path in (passwd, group):
            path.chmod(0o644)
        opt = ws.fresh("opt")
        make_tree(opt / "quintara-os", "0.5.0")
        bus_config = ws.root / "bus.conf"
        bus_config.write_text(BUS_CONFIG)
        binds = [(ws.fresh("run-dbus"), "/run/dbus"),
                 (actions, str(SYSTEM_ACTIONS)),
                 (rules, "/etc/polkit-1/rules.d"),
                 (ws.fresh("no-rules"), "/usr/share/polkit-1/rules.d"),
                 (opt, "/opt"),
                 (passwd, "/etc/passwd"),
                 (group, "/etc/group")]
        requests = {}
        for version in ("0.5.0", "0.5.1", "0.5.2"):
            where = ws.fresh("release-" + version)
            package = package_of(make_tree(where / "quintara-os", version), where / "package.tar.gz")
            requests[version] = where / "request"
            requests[version].write_bytes(request(version, sign(package), package.read_bytes()))
        return binds, bus_config, opt / "quintara-os", requests

    def ask(self, binds, bus_config, cases):
        config = self.ws.root / "config.json"
        config.write_text(json.dumps({
            # A /run of its own: no login manager's sessions either, on any host.
            "tmpfs": ["/run"], "binds": [[str(source), target] for source, target in binds],
            "bus_config": str(bus_config), "log": str(self.ws.root / "authority.log"),
            "cases": [{"uid": uid, "argv": ["/opt/quintara-os/" + PROGRAM, operation],
                       "stdin": str(stdin) if stdin else None} for _, uid, operation, stdin, _, _ in cases]}))
        # A session of its own: no terminal a textual agent could ask on.
        # The namespace ends with unshare, and unshare with this test.
        done = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                               "--propagation", "private", sys.executable, str(HERE / "authority_namespace.py"),
                               str(config)], capture_output=True, text=True, timeout=400, start_new_session=True,
                              preexec_fn=die_with_parent,
                              env=dict(os.environ, PYTHONPATH=str(harness.SOURCE_DIR / "tests" / "e2e")))
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_each_operation_is_asked_under_its_own_action(self):
        binds, bus_config, app, requests = self.prepare()
        passwd, group = Path("/etc/passwd").read_bytes(), Path("/etc/group").read_bytes()
        mounts = mount_points()
        # In this order: (what, caller, operation, input, action asked,
        # allowed). Without a session, the restore's default for active
        # sessions does not apply.
        cases = [
            ("a member installs a newer release without a password", MEMBER_UID, "install", requests["0.5.1"],
             UPDATE, True),
            ("a member's downgrade asks an administrator", MEMBER_UID, "downgrade", requests["0.5.0"], DOWNGRADE,
             False),
            ("a member's restore is asked as a restore", MEMBER_UID, "restore", None, RESTORE, False),
            ("an operation no action names", MEMBER_UID, "probe", None, GENERIC, False),
            ("an operation spelled like one", MEMBER_UID, "install ", requests["0.5.2"], GENERIC, False),
            ("outside the group", OUTSIDER_UID, "install", requests["0.5.2"], UPDATE, False),
        ]
        answers = self.ask(binds, bus_config, cases)
        for (what, uid, operation, _, action, allowed), result in zip(cases, answers["results"], strict=True):
            with self.subTest(what):
                user = MEMBER if uid == MEMBER_UID else OUTSIDER
                asked = [line for line in result["logged"] if line.startswith("asked ")]
                self.assertEqual(asked, [f"asked {action} by {user} for /opt/quintara-os/{PROGRAM} {operation}"],
                                 result["logged"])
                # A refusal is pkexec's own: no agent could ask for a password.
                self.assertIn(result["status"], (0,) if allowed else (126, 127), result)
        # Only the member's update ran, as root: a downgrade or a restore
        # would have put 0.5.0 back, the outsider's update 0.5.2 in.
        self.assertEqual((app / "quintara-os").read_bytes(), INSTALLERS["0.5.1"].read_bytes())
        self.assertEqual({entry[1] for entry in snapshot(app).values()}, {0})

        # Nothing is left: no process of the namespace, no mount, no user.
        self.assertEqual(namespace_processes(answers["pid_namespace"]), [])
        targets = {"/run"} | {target for _, target in binds}
        self.assertEqual(mount_points() & targets, mounts & targets)
        self.assertEqual((Path("/etc/passwd").read_bytes(), Path("/etc/group").read_bytes()), (passwd, group))


if __name__ == "__main__":
    unittest.main()
