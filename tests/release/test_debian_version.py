"""The Debian package's versions: the name the release tool gives a release
(dpkg must order them as the releases are ordered) and the comparison the
package's configure step makes between the installed application and its
own release; and the releases the tool will not make a package of."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from release_fixtures import MAKE_RELEASE, SOURCE_DIR, load_release_tool, make_app, make_key_pair

COMPARE = SOURCE_DIR / "tools" / "release" / "debian" / "compare-versions.awk"

# Each lower than the next (Semantic Versioning 2.0.0, section 11, and
# numbers longer than a machine word).
ORDERED = ["0.5.0", "0.5.1", "0.5.2", "0.5.10", "1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-alpha",
           "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
           "1.0.0-rc.1", "1.0.0", "1.4.0-beta.2", "1.4.0", "9.99.99", "10.0.0",
           "18446744073709551615.0.0", "18446744073709551616.0.0"]


def compare(a, b):
    done = subprocess.run(["awk", "-f", str(COMPARE)], input=f"{a}\n{b}\n", capture_output=True, text=True,
                          env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}, timeout=30, check=True)
    return int(done.stdout)


class DebianVersionTest(unittest.TestCase):
    def test_configure_compares_as_semantic_versioning_does(self):
        for lower, higher in zip(ORDERED, ORDERED[1:]):
            with self.subTest(lower=lower, higher=higher):
                self.assertEqual((compare(lower, higher), compare(higher, lower), compare(lower, lower)),
                                 (-1, 1, 0))
        # Build metadata does not count.
        self.assertEqual(compare("1.0.0+build.1", "1.0.0+build.2"), 0)
        self.assertEqual(compare("1.0.0-rc.1+x", "1.0.0"), -1)

    def test_package_versions_order_as_the_releases(self):
        tool = load_release_tool()
        self.assertEqual(tool.debian_version("1.4.0-beta.2"), "1.4.0~beta.2")
        self.assertEqual(tool.debian_version("1.0.0+build.5"), "1.0.0+build.5")
        for lower, higher in zip(ORDERED, ORDERED[1:]):
            with self.subTest(lower=lower, higher=higher):
                done = subprocess.run(["dpkg", "--compare-versions", tool.debian_version(lower), "lt",
                                       tool.debian_version(higher)])
                self.assertEqual(done.returncode, 0)

    def test_refusals_publish_nothing(self):
        work = Path(tempfile.mkdtemp(prefix="qos-deb-version-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(work)])
        public, secret, key_id = make_key_pair(work)
        cases = [
            # dpkg reads the last `-` as the start of a Debian revision.
            ("1.0.0-rc-1", "cannot carry the `-` inside the pre-release"),
            # No launcher, icons or metadata: not a whole installed build.
            ("0.5.1", "share/applications/com.zarvelin.quintaraos.desktop: missing"),
        ]
        for version, text in cases:
            with self.subTest(version):
                app = make_app(work / version / "quintara-os", version, key_id)
                out, debs = work / version / "out", work / version / "debs"
                done = subprocess.run(
                    [sys.executable, str(MAKE_RELEASE), "--app", str(app), "--version", version,
                     "--secret-key", str(secret), "--base-url", "https://127.0.0.1:47443/downloads/",
                     "--out", str(out), "--deb-out", str(debs)], capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 1)
                self.assertIn(text, done.stderr)
                self.assertEqual(list(out.iterdir()) if out.exists() else [], [])
                self.assertFalse(debs.exists() and any(debs.iterdir()))


if __name__ == "__main__":
    unittest.main()
