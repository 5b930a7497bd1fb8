#pragma once

#include <exception>
#include <utility>

#include "base/fatal.h"

namespace qos::platform::gtk {

// Every GTK and GLib callback of the shell runs its body through this: no
// exception may unwind into the toolkit's C frames. An exception that gets
// this far is an unexpected fault on the main thread: the shell ends with one
// "error while running the application: ..." line and status 101. (The
// bridge's transports catch their own: a failing call never ends the shell.)
template <typename Body>
decltype(auto) guarded(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    fatal_fault(describe_exception(std::current_exception()));
  }
}

}  // namespace qos::platform::gtk
