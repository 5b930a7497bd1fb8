#pragma once

#include "app/run.h"

// What each probe adds to the shell; main.cpp starts the shell with the one
// the test names. Each lives in the file of its name.
namespace qos::test_shell {

// Every installation step, with the process id, appended to the file
// QOS_TEST_INSTALL_STEPS names; at the step QOS_TEST_PAUSE_AT names the
// installing thread stops for good, so a test can kill the process there.
app::ShellAdditions install_steps_probe();

// A `probe` service that streams channel messages of a chosen size.
app::ShellAdditions channel_probe();

// A page script that drives the shell's own local page and reports it.
app::ShellAdditions local_page_probe();

// A `fault` service whose commands throw where nothing expects it.
app::ShellAdditions fault_probe();

// The keyless raw echo path the bridge benchmark measures against.
app::ShellAdditions echo_probe();

// A retry schedule from QOS_TEST_RETRY_SCHEDULE, and a page script that
// counts the looks at and the settings of the page scripts' guard flags.
app::ShellAdditions retries_probe();

}  // namespace qos::test_shell
