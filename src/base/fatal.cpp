/*
 * Ends the process with one diagnostic line and a fixed status, whether a caller reports the
 * failure or std::terminate does.
 */
#include "base/fatal.h"

#include <unistd.h>

#include <cstdio>

namespace qos {

void fatal(std::string_view line) {
  // A string_view need not end in a null byte, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  // No exit handlers: the toolkit's may still talk to a half-built shell.
  _exit(kFatalExitStatus);
}

void fatal_fault(std::string_view what) {
  fatal("error while running the application: " + std::string(what));
}

std::string describe_exception(const std::exception_ptr& exception) {
  // std::terminate can run with no exception in flight, and rethrowing a null pointer is
  // undefined.
  if (!exception) return "the program ended without an exception";
  try {
    // Rethrowing is how the stored exception's type is recovered.
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void install_terminate_handler() {
  std::set_terminate([] { fatal_fault(describe_exception(std::current_exception())); });
}

}  // namespace qos
