#pragma once

namespace qos::app {

// Assembles the shell and hands the main thread to the event loop; the
// process ends from inside the loop, so this never comes back.
[[noreturn]] void run();

}  // namespace qos::app
