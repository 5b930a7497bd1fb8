"""The test shell (tests/e2e/probe/shell/): the shipped shell's code plus
test-only behaviours, one chosen per start by QOS_TEST_PROBE:

- `install-steps`: each installation step is appended, with the process id,
  to the file QOS_TEST_INSTALL_STEPS names; at the step QOS_TEST_PAUSE_AT
  names the installation stops for good; an executable carrying the version
  QOS_TEST_FAIL_AFTER_START names ends with 101 once its start was seen;
- `channel`: the `probe` service, whose `stream` command sends channel
  messages of a chosen size and whose `hold` command waits for a file;
- `local-page`: a page script that drives the shell's own local page and
  reports what it saw, and `plugin:localprobe|page_address`;
- `fault`: the `fault` service, whose commands throw where nothing expects it;
- `echo`: the keyless raw echo path `qbridge://localhost/__echo`.

Without QOS_TEST_PROBE it runs as the shipped shell; a name it does not know
ends it with status 2."""

from pathlib import Path

from harness import BUILD_DIR

NAME = "quintara-os-probe"


def executable(build_dir=None):
    return Path(build_dir or BUILD_DIR) / "tests" / NAME


def environment(probe, **extra):
    """The variables that choose `probe`, and any others."""
    return {"QOS_TEST_PROBE": probe, **extra}


def shell_options(probe, build_dir=None, **extra_env):
    """Keyword arguments of harness.Shell (and of start_shell, open_test_page)
    that start the test shell with `probe`."""
    return {"executable": executable(build_dir), "extra_env": environment(probe, **extra_env)}
