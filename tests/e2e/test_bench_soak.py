"""The week-in-minutes soak of `make bench`, run for a handful of documents,
so the driver keeps working: its page, the crash of the web process and the
reloads the shell makes after it."""

import re
import subprocess
import sys
import unittest

from harness import BUILD_DIR, SOURCE_DIR


class SoakDriverTest(unittest.TestCase):
    def test_a_few_documents_of_the_soak_run_to_the_end(self):
        done = subprocess.run([sys.executable, str(SOURCE_DIR / "bench" / "soak" / "run"),
                               "--build", str(BUILD_DIR), "--scale", "0.005"],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        summary = re.search(r": (\d+) notices polls \((\d+) notifications shown\), (\d+) reloads "
                            r"\((\d+) stale-page, (\d+) reload key\), (\d+) bridge calls, (\d+) "
                            r"channel messages of 100 KB, (\d+) web process", done.stdout)
        self.assertIsNotNone(summary, done.stdout)
        polls, shown, reloads, stale, keys, calls, messages, killed = map(int, summary.groups())
        # 0.005 of a week: 50 polls, 4 reloads, 500 calls, 4 messages.
        self.assertEqual((polls, shown, reloads, stale, keys, calls, messages),
                         (50, 50, 4, 2, 2, 500, 4))
        self.assertGreaterEqual(killed, 1)
        for process in ("shell process", "web process", "network process"):
            for kind in ("PSS", "private dirty"):
                self.assertRegex(done.stdout,
                                 process + " +" + kind + r" +at start +\d+\.\d MiB +at end +\d+\.\d MiB")
        # Read at the first document, on both sides of the crash and at the end.
        readings = re.findall(r"(\d+): \d+\.\d / (\d+\.\d) / \d+\.\d", done.stdout)
        self.assertEqual([int(doc) for doc, _ in readings], [1, 2, 3, 4, 5], done.stdout)
        self.assertTrue(all(float(web) > 0 for _, web in readings), done.stdout)
        self.assertRegex(done.stdout, r"by what it holds, start -> end: .*anonymous \d+\.\d -> \d+\.\d MiB")


if __name__ == "__main__":
    unittest.main()
