"""Page bridge calls and answers while the panel's document changes: a call
the page sends again as its document goes away runs once, and what the
shell sends a document (answers, channel messages, events) reaches a later
document of the same origin as before and never one of another origin."""

import json
import shutil
import tempfile
import unittest
from collections import Counter
from pathlib import Path

import probe_shell
from harness import ShellTestCase, wait_until
from pages import page


# Twenty notifications, and the panel navigates away while they are on their
# way: the navigation aborts requests the shell already has, and the
# bootstrap sends those calls again through the message handler.
NOTIFY_PAGE = page("bridge_documents/notify.html")

AFTER_PAGE = page("bridge_documents/after.html")

# Every call of these pages goes through the message handler.

# The panel leaves three things under way, each to arrive after it is gone:
# the answer of a held call, a message on that call's channel and an event
# for its listener. First it reloads (a page of its own origin receives
# them), then it goes to a page of another origin (which must not).
HELD_PAGE = "bridge_documents/held.html"

# A page of another origin that takes over every function the shell's
# scripts call, as a hostile page would, and records what they are given.
ELSEWHERE_PAGE = page("bridge_documents/elsewhere.html")


class BridgeDocumentsTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def test_a_call_sent_again_as_the_panel_navigates_away_runs_once(self):
        recorder = self.start_notification_recorder()
        panel = self.start_panel()
        panel.write_page("after.html", AFTER_PAGE)
        panel.write_page("notify.html", NOTIFY_PAGE)
        panel.redirect_root("/test/notify.html")
        shell = self.start_shell()
        panel.wait_for_report("after", timeout=40)
        wait_until(lambda: {f"done{i}" for i in range(4)} <=
                   {n["summary"] for n in recorder.notifications()}, timeout=20,
                   message=f"the markers were not all shown: {recorder.notifications()}")
        titles = Counter(n["summary"] for n in recorder.notifications())
        twice = {title: count for title, count in titles.items() if count > 1}
        self.assertEqual(twice, {}, "a call ran more than once")
        self.assertLessEqual(set(titles), {f"n{i}" for i in range(20)} | {f"done{i}" for i in range(4)})
        self.assertTrue(shell.running(), shell.stderr())

    def test_what_the_shell_sends_a_document_reaches_its_origin_only(self):
        files = Path(tempfile.mkdtemp(prefix="qos-held-"))
        self.addCleanup(shutil.rmtree, files, True)
        release_one, release_two = files / "one", files / "two"
        panel = self.start_panel()
        other = self.start_panel(port=0)
        panel.write_page("held.html", page(HELD_PAGE, RELEASE_ONE=json.dumps(str(release_one)),
                                           RELEASE_TWO=json.dumps(str(release_two)),
                                           OTHER_ORIGIN=json.dumps(other.url)))
        other.write_page("elsewhere.html", ELSEWHERE_PAGE)
        panel.redirect_root("/test/held.html")
        shell = self.start_shell(**probe_shell.shell_options("channel"))

        # A reload of the panel: the late answer, channel message and event
        # reach it, and find no callback or listener of theirs there.
        one = panel.wait_for_report("held-one", timeout=40)["json"]
        panel.wait_for_report("reload-ready", timeout=20)
        wait_until(lambda: Path(str(release_one) + ".held").exists(), timeout=20)
        release_one.write_text("go")
        wait_until(lambda: Path(str(release_one) + ".fired").exists(), timeout=20)
        panel.write_page("fired-one.txt", "go")
        seen = panel.wait_for_report("reload-seen", timeout=20)["json"]
        self.assertEqual(seen["own"], {"ok": "0.5.0"})
        warned = " ".join(seen["warnings"])
        for name in ("ok", "channel"):
            with self.subTest(name):
                self.assertIn(f"No callback with id {one[name]}.", warned)
        self.assertIn({"event": "probe-late", "ids": [one["listener"]]}, seen["dispatched"])

        # A page of another origin in its place gets none of them.
        two = panel.wait_for_report("held-two", timeout=20)["json"]
        other.wait_for_report("elsewhere-ready", timeout=20)
        wait_until(lambda: Path(str(release_two) + ".held").exists(), timeout=20)
        release_two.write_text("go")
        wait_until(lambda: Path(str(release_two) + ".fired").exists(), timeout=20)
        other.write_page("fired-two.txt", "go")
        elsewhere = other.wait_for_report("elsewhere-seen", timeout=20)["json"]
        self.assertEqual(elsewhere["own"],
                         {"err": "Command plugin:app|version not allowed by ACL"})
        panel_ids = {two[k] for k in ("ok", "error", "channel", "handler", "listener")} | \
                    {one[k] for k in ("ok", "error", "channel", "handler", "listener")}
        # Only the page's own answers (its refused calls) went through its
        # functions: no channel message, no event, nothing for the panel's ids.
        self.assertTrue(elsewhere["seen"])
        for call in elsewhere["seen"]:
            self.assertEqual(call["name"], "runCallback", elsewhere["seen"])
            self.assertNotIn(call["args"][0], panel_ids, elsewhere["seen"])
            self.assertRegex(call["args"][1], r"^Command plugin:\S+ not allowed by ACL$")
        self.assertEqual(elsewhere["warnings"], [])
        self.assertTrue(shell.running(), shell.stderr())


if __name__ == "__main__":
    unittest.main()
