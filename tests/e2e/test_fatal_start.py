"""A shell that cannot build its compiled-in context stops with 101 before
any window exists, and says so last on standard error."""

import subprocess
import unittest

from harness import ShellTestCase, variant_build


class FatalStartTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def test_unparseable_version_stops_the_shell_with_101(self):
        panel = self.start_panel()
        shell = self.start_shell(executable=variant_build("bad-version", QOS_VERSION="not-a-version"))
        self.assertEqual(shell.wait_exit(20), 101)
        lines = shell.stderr().strip().splitlines()
        self.assertGreaterEqual(len(lines), 2, shell.stderr())
        self.assertEqual(lines[-1], "the generated context failed during its creation")
        self.assertIn("not-a-version", lines[-2])
        visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Quintara OS"],
                                 capture_output=True, text=True, timeout=10).stdout.split()
        self.assertEqual(visible, [])
        self.assertEqual(panel.requests(), [])


if __name__ == "__main__":
    unittest.main()
