"""The built shells carry the key-id marker of the key they were configured
with, as the release tool reads it."""

import importlib.machinery
import importlib.util
import unittest

from release_fixtures import BUILD_DIR, MAKE_RELEASE, key_id_of


def release_tool():
    loader = importlib.machinery.SourceFileLoader("make_release", str(MAKE_RELEASE))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("make_release", loader))
    loader.exec_module(module)
    return module


class BuildMarkerTest(unittest.TestCase):
    def test_every_shell_of_the_build_carries_the_build_key_id(self):
        tool = release_tool()
        expected = key_id_of(BUILD_DIR / "dev-keys" / "minisign.pub")
        for executable in (BUILD_DIR / "src" / "quintara-os", BUILD_DIR / "tests" / "quintara-os-0.5.1",
                           BUILD_DIR / "tests" / "quintara-os-bad-version"):
            with self.subTest(executable.name):
                self.assertEqual(tool.read_marker(executable.read_bytes(), tool.KEY_ID_MARKER), expected)


if __name__ == "__main__":
    unittest.main()
