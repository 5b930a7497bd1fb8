"""The shell's own update at start: an installed 0.5.0 finds 0.5.1 published
next to the panel, replaces its directory and starts the new version; every
way the update cannot happen leaves the directory exactly as it was."""

import base64
import hashlib
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness

MAKE_RELEASE = harness.SOURCE_DIR / "tools" / "release" / "make-release"
PACKAGE = "quintara-os-0.5.1.tar.gz"


# The panel's own update interface: waits for the test's go, then checks,
# downloads with progress events and installs through the page commands.
UPDATER_PAGE = """<!doctype html><html><body><script>
const B = () => window.__QUINTARA_BRIDGE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function outcome(p) { try { return {ok: await p}; } catch (e) { return {err: String(e)}; } }
addEventListener("load", async () => {
  while (!(await fetch("/test/listo.txt")).ok) await sleep(200);
  const r = {};
  r.check = await outcome(B().invoke("plugin:updater|check", {headers: [["X-Channel", "beta"]]}));
  const events = [];
  const onEvent = "__CHANNEL__:" + B().transformCallback((m) => { if (!m.end) events.push(m.message); });
  const rid = r.check.ok.rid;
  r.download = await outcome(B().invoke("plugin:updater|download", {rid, onEvent}));
  r.events = events;
  const install = {updateRid: rid, bytesRid: r.download.ok};
  r.install = await outcome(B().invoke("plugin:updater|install", install));
  r.again = await outcome(B().invoke("plugin:updater|install", install));
  r.version = window.__QUINTARA_APP__ && window.__QUINTARA_APP__.version;
  await fetch("/__report?pagina=actualizador", {method: "POST", body: JSON.stringify(r)});
});
</script></body></html>"""


def tree(root):
    """Everything in a directory: kind, mode, content digest or link target,
    and modification time, so "unchanged" means byte for byte."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in ([""] if dirpath == str(root) else []) + dirnames + filenames:
            path = Path(dirpath) / name
            st = os.lstat(path)
            rel = str(path.relative_to(root))
            if stat.S_ISLNK(st.st_mode):
                found[rel] = ("link", os.readlink(path), st.st_mtime_ns)
            elif stat.S_ISDIR(st.st_mode):
                found[rel] = ("dir", stat.S_IMODE(st.st_mode), st.st_mtime_ns)
            else:
                digest = hashlib.sha256(path.read_bytes()).hexdigest()
                found[rel] = ("file", stat.S_IMODE(st.st_mode), digest, st.st_mtime_ns)
    return found


def without_times(snapshot):
    return {rel: entry[:-1] for rel, entry in snapshot.items()}


def install_into(prefix):
    subprocess.run(["cmake", "--install", str(harness.BUILD_DIR), "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)


class UpdateTest(harness.ShellTestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="qos-update-e2e-"))
        keys = harness.keys_dir()
        # One 0.5.1 release for every case: the same install rules as the
        # installed shell, with the newer executable.
        new_executable = harness.variant_build("v0.5.1", QOS_VERSION="0.5.1")
        cls.stage = cls.work / "stage" / "quintara-os"
        install_into(cls.stage)
        shutil.copy2(new_executable, cls.stage / "quintara-os")
        cls.release = cls.work / "release"
        subprocess.run(
            [sys.executable, str(MAKE_RELEASE), "--app", str(cls.stage), "--version", "0.5.1",
             "--secret-key", str(keys / "minisign.key"), "--public-key", str(keys / "minisign.pub"),
             "--base-url", harness.panel_url() + "downloads/", "--out", str(cls.release),
             "--notes", "Prueba de actualización", "--package-name", PACKAGE],
            check=True, stdout=subprocess.DEVNULL, timeout=300)
        cls.manifest = json.loads((cls.release / "latest.json").read_text())
        # The same package signed with a key the shell does not trust.
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(cls.work / "other.pub"),
                        "-s", str(cls.work / "other.key")], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", str(cls.work / "other.key"),
                        "-m", str(cls.release / PACKAGE), "-x", str(cls.work / "other.minisig")],
                       check=True, stdout=subprocess.DEVNULL)
        cls.other_signature = base64.b64encode((cls.work / "other.minisig").read_bytes()).decode()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.require_display()
        self.apps = Path(tempfile.mkdtemp(prefix="qos-apps-"))
        self.addCleanup(shutil.rmtree, self.apps, True)
        self.installed = self.apps / "quintara-os"
        install_into(self.installed)
        self.before = tree(self.installed)

    def publish(self, panel, manifest):
        for name in (PACKAGE, PACKAGE + ".minisig"):
            panel.put_download(name, (self.release / name).read_bytes())
        panel.set_latest(manifest)

    def start_installed_shell(self):
        return self.start_shell(executable=self.installed / "quintara-os")

    def test_newer_release_replaces_the_directory_and_relaunches(self):
        panel = self.start_panel()
        self.publish(panel, self.manifest)
        started = time.time()
        shell = self.start_installed_shell()

        # The old process leaves with status 0 once the new one is started.
        self.assertEqual(shell.wait_exit(120), 0, shell.stderr())
        check = panel.requests("/downloads/latest.json")[0]
        self.assertEqual(check["headers"]["User-Agent"], "quintara-updater/0.5.0")
        self.assertEqual(len(panel.requests("/downloads/" + PACKAGE)), 1)

        # The new version runs and says so to the panel.
        report = panel.wait_for_report("panel", lambda seen: seen.get("version") == "0.5.1",
                                       timeout=60)
        self.assertIsNotNone(report)
        shell.wait_window(timeout=30, any_process=True)

        after = tree(self.installed)
        self.assertEqual(without_times(after), without_times(tree(self.stage)))
        # `touch` ran on the directory after it was put in place.
        self.assertGreaterEqual(after["."][2] / 1e9, started - 1)
        leftovers = [p for p in Path(tempfile.gettempdir()).iterdir()
                     if p.name.startswith(("quintara-update-", "quintara-backup-"))
                     and p.stat().st_mtime >= started - 1]
        self.assertEqual(leftovers, [])

    def test_no_update_leaves_the_directory_untouched(self):
        other_platform = {key: value for key, value in self.manifest.items() if key != "platforms"}
        other_platform["platforms"] = {"darwin-x86_64": self.manifest["platforms"]["linux-x86_64"]}
        bad_signature = json.loads(json.dumps(self.manifest))
        bad_signature["platforms"]["linux-x86_64"]["signature"] = self.other_signature
        same_version = dict(self.manifest, version="0.5.0")
        cases = [
            # (name, manifest or None for 204, whether the package is fetched)
            ("signature by another key", bad_signature, True),
            ("endpoint answers 204", None, False),
            ("same version", same_version, False),
            ("only another platform", other_platform, False),
        ]
        for name, manifest, downloads in cases:
            with self.subTest(name):
                panel = self.start_panel()
                self.publish(panel, manifest)
                shell = self.start_installed_shell()
                shell.wait_window(timeout=60)
                panel.wait_for_requests("/downloads/latest.json", timeout=30)
                if downloads:
                    panel.wait_for_requests("/downloads/" + PACKAGE, timeout=30)
                else:
                    self.assertEqual(panel.requests("/downloads/" + PACKAGE), [])
                # The page of this very process still reports the old version.
                panel.wait_for_report("panel", lambda seen: seen.get("version") == "0.5.0",
                                      timeout=30)
                # Give a wrongly accepted package time to be installed.
                time.sleep(3)
                self.assertTrue(shell.running(), shell.stderr())
                self.assertEqual(tree(self.installed), self.before)
                shell.terminate()
                panel.cleanup()

    def test_quitting_while_the_check_waits_ends_with_zero(self):
        # An update endpoint that accepts the connection and never answers
        # keeps the task waiting for as long as the shell runs.
        port = harness.panel_port() + 2
        silent = socket.socket()
        silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            silent.bind(("127.0.0.1", port))
        except OSError:
            self.skipTest(f"port {port} is taken")
        silent.listen(8)
        self.addCleanup(silent.close)
        executable = harness.variant_build(
            "silent-endpoint", QOS_UPDATE_ENDPOINT=f"https://127.0.0.1:{port}/downloads/latest.json")
        self.start_panel()
        shell = self.start_shell(executable=executable)
        shell.wait_window(timeout=60)
        silent.settimeout(30)
        connection, _ = silent.accept()
        self.addCleanup(connection.close)

        shell.request_close()
        self.assertEqual(shell.wait_exit(20), 0, shell.stderr())

    def test_page_commands_check_download_and_install(self):
        panel = self.start_panel()
        # Nothing for the startup task; the page's own check finds 0.5.1.
        self.publish(panel, None)
        panel.write_page("actualizador.html", UPDATER_PAGE)
        panel.redirect_root("/test/actualizador.html")
        shell = self.start_installed_shell()
        shell.wait_window(timeout=60)
        panel.wait_for_requests("/downloads/latest.json", timeout=30)
        panel.set_latest(self.manifest)
        panel.write_page("listo.txt", "1")

        r = panel.wait_for_report("actualizador", timeout=120)["json"]
        check = r["check"]["ok"]
        self.assertEqual((check["currentVersion"], check["version"], check["body"]),
                         ("0.5.0", "0.5.1", "Prueba de actualización"))
        self.assertEqual(check["rawJson"], self.manifest)
        self.assertIsInstance(r["download"]["ok"], int)

        size = (self.release / PACKAGE).stat().st_size
        events = r["events"]
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": size}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertTrue(progress and all(e["event"] == "Progress" for e in progress), events)
        self.assertEqual(sum(e["data"]["chunkLength"] for e in progress), size)
        # The download carries the headers given to the check.
        fetched = panel.requests("/downloads/" + PACKAGE)
        self.assertEqual(len(fetched), 1)
        self.assertEqual(fetched[0]["headers"].get("X-Channel"), "beta")

        self.assertEqual(r["install"], {"ok": None})
        self.assertEqual(r["again"], {"err": f"The resource id {r['download']['ok']} is invalid."})
        self.assertEqual(without_times(tree(self.installed)), without_times(tree(self.stage)))
        # Installing does not relaunch: the page that asked still runs 0.5.0.
        self.assertEqual(r["version"], "0.5.0")
        time.sleep(2)
        self.assertTrue(shell.running(), shell.stderr())

    def test_server_down_leaves_the_directory_untouched(self):
        shell = self.start_installed_shell()
        shell.wait_window(timeout=60)
        time.sleep(5)
        self.assertTrue(shell.running(), shell.stderr())
        self.assertEqual(tree(self.installed), self.before)


if __name__ == "__main__":
    unittest.main()
