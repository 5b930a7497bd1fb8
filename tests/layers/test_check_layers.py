"""tools/dev/check-layers on small source trees: a clean one passes, and each
way of reaching a higher layer (or round in a cycle) fails, naming the include."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(os.environ["QOS_SOURCE_DIR"]) / "tools" / "dev" / "check-layers"

# A tree that keeps to the layers, one file per layer and an include of each
# allowed kind: own layer, the layers below, generated headers, the wiring.
CLEAN = {
    "base/text.h": "#pragma once\n#include <string>\n",
    "base/text.cpp": '#include "base/text.h"\n',
    "shell/platform.h": '#pragma once\n#include "base/text.h"\n',
    "update/http.h": '#pragma once\n#include "base/text.h"\n',
    "bridge/page_bridge.h": '#include "shell/platform.h"\n#include "update/http.h"\n'
                            '#include "embedded/bootstrap.h"\n',
    "platform/soup/soup_transport.cpp": '#include "update/http.h"\n#include <libsoup/soup.h>\n',
    "platform/gtk/gtk_platform.h": '#include "shell/platform.h"\n#include <gtk/gtk.h>\n',
    "app/run.h": '#include "bridge/page_bridge.h"\n',
    "app/run.cpp": '#include "app/run.h"\n#include "platform/gtk/gtk_platform.h"\n',
    "app/deployment.cpp": '#include "deployment/deployment_values.h"\n',
    "release_check/release_check.h": '#include "update/http.h"\n',
    "release_check/main.cpp": '#include "release_check/release_check.h"\n#include "app/run.h"\n',
    "root_installer/main.cpp": '#include "app/run.h"\n',
}

# (what the case shows, the files it adds to the clean tree, text the
# checker must print for it)
BREAKS = [
    ("base includes the core",
     {"base/json.h": '#include "shell/platform.h"\n'},
     'base/json.h:1: includes "shell/platform.h": base may not include core'),
    ("the core includes the application",
     {"update/check.cpp": '#include "base/text.h"\n#include "app/run.h"\n'},
     'update/check.cpp:2: includes "app/run.h": core may not include app'),
    ("the core includes the platform, in angle brackets",
     {"shell/menu.h": "#include <platform/gtk/gtk_platform.h>\n"},
     "shell/menu.h:1: includes <platform/gtk/gtk_platform.h>: core may not include platform/gtk"),
    ("an application header names the platform",
     {"app/bridge_setup.h": '#include "platform/gtk/gtk_platform.h"\n'},
     'app/bridge_setup.h:1: includes "platform/gtk/gtk_platform.h": app may not include platform/gtk'),
    ("the platform includes the application",
     {"platform/gtk/window.cpp": '#include "app/run.h"\n'},
     'platform/gtk/window.cpp:1: includes "app/run.h": platform/gtk may not include app'),
    ("one platform includes the other",
     {"platform/soup/soup.h": '#include "platform/gtk/gtk_platform.h"\n'},
     'platform/soup/soup.h:1: includes "platform/gtk/gtk_platform.h": '
     "platform/soup may not include platform/gtk"),
    ("one program includes another",
     {"root_installer/check.h": '#include "release_check/release_check.h"\n'},
     'root_installer/check.h:1: includes "release_check/release_check.h": '
     "root_installer may not include release_check"),
    ("the core sees the application's generated values",
     {"shell/values.cpp": '#include "deployment/deployment_values.h"\n'},
     'shell/values.cpp:1: includes "deployment/deployment_values.h": core may not include app'),
    ("a relative path out of the layer",
     {"base/url.cpp": '#include "../app/run.h"\n'},
     'base/url.cpp:1: includes "../app/run.h": a path that leaves its include root'),
    ("a header of no layer",
     {"shell/menu.cpp": '#include "vendor/thing.h"\n'},
     'shell/menu.cpp:1: includes "vendor/thing.h": names no layer'),
    ("a folder of no layer",
     {"tools/helper.cpp": '#include "base/text.h"\n'},
     "tools/helper.cpp: in no layer"),
    ("two core folders include each other",
     {"shell/bridge_use.h": '#include "bridge/page_bridge.h"\n'},
     "core folders include each other in a cycle: bridge -> shell (bridge/page_bridge.h:1), "
     "shell -> bridge (shell/bridge_use.h:1)"),
]


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run_checker(src):
    return subprocess.run([str(CHECKER), str(src)], capture_output=True, text=True, timeout=60)


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(Path(tmp), CLEAN)
            done = run_checker(tmp)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # Every quoted include of the tree was weighed, none skipped.
        self.assertIn("16 includes of our headers follow the layers", done.stdout)

    def test_each_break_fails_naming_the_include(self):
        for what, files, expected in BREAKS:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                write_tree(Path(tmp), {**CLEAN, **files})
                done = run_checker(tmp)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(expected, done.stdout)
                # Only the added files break the layers.
                self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)


if __name__ == "__main__":
    unittest.main()
