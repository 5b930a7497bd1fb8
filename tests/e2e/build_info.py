"""What the end-to-end tests know of the build under test: its source and
build directories, the panel address compiled into it, and its throwaway keys.
QOS_BUILD_DIR and QOS_SOURCE_DIR name the directories (see tests/CMakeLists.txt)."""

import os
import re
import ssl
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("QOS_SOURCE_DIR") or Path(__file__).resolve().parents[2])
BUILD_DIR = Path(os.environ.get("QOS_BUILD_DIR") or SOURCE_DIR / "build")
WINDOW_TITLE = "Quintara OS"
DEFAULT_PANEL_URL = "https://127.0.0.1:47443/"
SERVE = SOURCE_DIR / "tools" / "demo-panel" / "serve"


def keys_dir(build_dir=None):
    return Path(build_dir or BUILD_DIR) / "dev-keys"


def panel_url(build_dir=None):
    """The panel address compiled into the build under test."""
    cache = Path(build_dir or BUILD_DIR) / "CMakeCache.txt"
    try:
        for line in cache.read_text(encoding="utf-8").splitlines():
            if line.startswith("QOS_PANEL_URL:"):
                return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return DEFAULT_PANEL_URL


def panel_port(build_dir=None):
    match = re.match(r"https://[^/]*:(\d+)/", panel_url(build_dir))
    return int(match.group(1)) if match else 443


def tls_context(build_dir=None):
    """A client context that trusts the throwaway CA of the build."""
    return ssl.create_default_context(cafile=str(keys_dir(build_dir) / "ca.pem"))
