"""The shipped shell and the release checker carry one network stack, the
engine's: nothing of the other HTTP library's chain is linked or loaded."""

import re
import subprocess
import unittest

from release_fixtures import BUILD_DIR

# Libraries that only the other HTTP library brings (its TLS library and the
# protocols it speaks besides HTTP).
FOREIGN = re.compile(r"^lib(curl|ssl|crypto|rtmp|ssh2?|ldap|lber|sasl2)([-_.].*)?\.so")

EXECUTABLES = (BUILD_DIR / "src" / "quintara-os", BUILD_DIR / "src" / "check-release")


def needed(executable):
    """The executable's DT_NEEDED entries."""
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", str(executable)], capture_output=True,
                             text=True, check=True, timeout=60).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def loaded(executable):
    """Every library the loader maps for the executable, by name."""
    listing = subprocess.run(["ldd", str(executable)], capture_output=True, text=True, check=True,
                             timeout=60).stdout
    return [line.split()[0] for line in listing.splitlines() if ".so" in line]


class LinkedLibrariesTest(unittest.TestCase):
    def test_no_library_of_the_other_stack_is_needed_or_loaded(self):
        for executable in EXECUTABLES:
            with self.subTest(executable.name):
                direct = needed(executable)
                # The list was read: a shell without libraries would pass anything.
                self.assertTrue(any(name.startswith("libsoup-3.0") for name in direct), direct)
                self.assertEqual([name for name in direct if FOREIGN.match(name)], [])
                self.assertEqual([name for name in loaded(executable) if FOREIGN.match(name)], [])

    def test_the_pattern_knows_the_other_chain(self):
        for name in ("libcurl.so.4", "libssl.so.3", "libcrypto.so.3", "librtmp.so.1", "libssh2.so.1",
                     "libldap-2.5.so.0", "liblber-2.5.so.0", "libsasl2.so.2"):
            self.assertTrue(FOREIGN.match(name), name)
        for name in ("libsoup-3.0.so.0", "libgnutls.so.30", "libgio-2.0.so.0", "libsodium.so.23"):
            self.assertFalse(FOREIGN.match(name), name)


if __name__ == "__main__":
    unittest.main()
