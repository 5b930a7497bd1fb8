"""Configure refuses deployment values that give a shell which cannot work:
the placeholder panel, no release key, a version the shell cannot read, an
update endpoint in clear (unless the build's updater is told to accept it)."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from release_fixtures import SOURCE_DIR

GOOD = {
    "QOS_PANEL_URL": "https://panel.zarvelin.test/",
    # Any non-empty text passes configure; the shell reads the key itself.
    "QOS_UPDATE_PUBKEY": "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkK",
    "QOS_VERSION": "0.5.1",
}


def configure(build_dir, testing=False, **values):
    args = ["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir)]
    if not testing:
        args.append("-DBUILD_TESTING=OFF")
    args += [f"-D{key}={value}" for key, value in {**GOOD, **values}.items()]
    return subprocess.run(args, capture_output=True, text=True, timeout=300)


class ConfigureRefusalTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="qos-configure-test-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def test_each_unusable_value_is_refused(self):
        cases = [
            ({"QOS_PANEL_URL": "https://panel.example.com/"}, "QOS_PANEL_URL is the placeholder"),
            ({"QOS_UPDATE_PUBKEY": ""}, "QOS_UPDATE_PUBKEY is empty"),
            ({"QOS_VERSION": "not-a-version"}, "QOS_VERSION 'not-a-version' is not a semantic version"),
            ({"QOS_VERSION": "0.5"}, "QOS_VERSION '0.5' is not a semantic version"),
            ({"QOS_VERSION": "v0.5.1"}, "QOS_VERSION 'v0.5.1' is not a semantic version"),
            ({"QOS_VERSION": "0.05.1"}, "QOS_VERSION '0.05.1' is not a semantic version"),
            ({"QOS_VERSION": "0.5.1-"}, "QOS_VERSION '0.5.1-' is not a semantic version"),
            # Refused whatever the refusal option says.
            ({"QOS_PANEL_URL": "http://panel.zarvelin.test/", "QOS_REFUSE_UNUSABLE": "OFF"},
             "QOS_PANEL_URL must be an https root address"),
            ({"QOS_UPDATE_ENDPOINT": "http://panel.zarvelin.test/downloads/latest.json",
              "QOS_REFUSE_UNUSABLE": "OFF"},
             "QOS_UPDATE_ENDPOINT must be an https address, got "
             "'http://panel.zarvelin.test/downloads/latest.json'"),
            ({"QOS_UPDATE_ENDPOINT": "ftp://panel.zarvelin.test/latest.json",
              "QOS_UPDATE_DANGEROUS_INSECURE_TRANSPORT": "OFF"},
             "QOS_UPDATE_ENDPOINT must be an https address"),
        ]
        for index, (values, message) in enumerate(cases):
            with self.subTest(values=values):
                result = configure(self.work / f"refused-{index}", **values)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(message, " ".join(result.stderr.split()))

    def test_a_usable_deployment_configures(self):
        # A deployer's configure, tests included as CMake has them by default:
        # the test shells built with unusable values on purpose must not stop
        # it, and a pre-release with build metadata is a semantic version.
        result = configure(self.work / "good", testing=True, QOS_VERSION="1.0.0-rc.1+build.7")
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        values = deployment_values(self.work / "good")
        self.assertIn("kUpdateInsecureTransport = false;", values)
        self.assertIn('kUpdateEndpoint = R"qosdv(https://panel.zarvelin.test/downloads/latest.json)qosdv";', values)

    def test_plain_endpoint_only_with_the_insecure_transport_option(self):
        endpoint = "http://127.0.0.1:8080/downloads/latest.json?from={{current_version}}"
        result = configure(self.work / "plain", QOS_UPDATE_ENDPOINT=endpoint,
                           QOS_UPDATE_DANGEROUS_INSECURE_TRANSPORT="ON")
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        values = deployment_values(self.work / "plain")
        self.assertIn("kUpdateInsecureTransport = true;", values)
        self.assertIn(f'kUpdateEndpoint = R"qosdv({endpoint})qosdv";', values)


def deployment_values(build_dir):
    return (Path(build_dir) / "generated" / "deployment" / "deployment_values.h").read_text()


if __name__ == "__main__":
    unittest.main()
