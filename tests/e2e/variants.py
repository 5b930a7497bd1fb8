"""The shell built from the same sources with other deployment values."""

import json
import os
import subprocess
import time
from pathlib import Path

from build_info import BUILD_DIR, SOURCE_DIR


def variant_cache_keys(build_dir=None):
    """The cache entries a variant copies: the build's own choices and every
    deployment value, as configure lists them (cmake/deployment_values.cmake)."""
    listed = Path(build_dir or BUILD_DIR) / "generated" / "deployment" / "values.json"
    values = json.loads(listed.read_text(encoding="utf-8"))["cache_variables"]
    return ("CMAKE_BUILD_TYPE", "QOS_REFUSE_UNUSABLE", *values)


# Variants `make build` links already (tests/CMakeLists.txt): same libraries,
# other deployment values.
PREBUILT_VARIANTS = {
    (("QOS_VERSION", "0.5.1"),): "quintara-os-0.5.1",
    (("QOS_VERSION", "0.5.2"),): "quintara-os-0.5.2",
    (("QOS_VERSION", "not-a-version"),): "quintara-os-bad-version",
}


def variant_build(name, build_dir=None, timeout=1500, **overrides):
    """The shell built from the same sources with some deployment values
    changed (`QOS_VERSION="0.5.1"`). A variant the main build links already is
    answered at once; any other gets a build directory of its own under
    BUILD/variants/NAME, configured with the main build's values and the
    overrides, building the executable only. Answers the executable's path."""
    build = Path(build_dir or BUILD_DIR)
    prebuilt = PREBUILT_VARIANTS.get(tuple(sorted(overrides.items())))
    if prebuilt and (build / "tests" / prebuilt).is_file():
        return build / "tests" / prebuilt
    cache = {}
    keys = variant_cache_keys(build)
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        key, sep, value = line.partition("=")
        key = key.split(":")[0]
        if sep and key in keys:
            cache[key] = value
    cache.update(overrides)
    variant = build / "variants" / name
    args = ["cmake", "-S", str(SOURCE_DIR), "-B", str(variant), "-DBUILD_TESTING=OFF"]
    args += [f"-D{key}={value}" for key, value in sorted(cache.items())]
    deadline = time.monotonic() + timeout
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, timeout=timeout)
    jobs = str(os.cpu_count() or 2)
    subprocess.run(["cmake", "--build", str(variant), "--target", "quintara-os", "-j", jobs],
                   check=True, stdout=subprocess.DEVNULL,
                   timeout=max(1, deadline - time.monotonic()))
    return variant / "src" / "quintara-os"
