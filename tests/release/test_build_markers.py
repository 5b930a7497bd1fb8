"""The built shells carry the key-id marker of the key they were configured
with, as the release tool reads it."""

import unittest

from release_fixtures import BUILD_DIR, key_id_of, load_release_tool


class BuildMarkerTest(unittest.TestCase):
    def test_every_shell_of_the_build_carries_the_build_key_id(self):
        tool = load_release_tool()
        expected = key_id_of(BUILD_DIR / "dev-keys" / "minisign.pub")
        for executable in (BUILD_DIR / "src" / "quintara-os", BUILD_DIR / "tests" / "quintara-os-0.5.1",
                           BUILD_DIR / "tests" / "quintara-os-bad-version"):
            with self.subTest(executable.name):
                self.assertEqual(tool.read_marker(executable.read_bytes(), tool.KEY_ID_MARKER), expected)


if __name__ == "__main__":
    unittest.main()
