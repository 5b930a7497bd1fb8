#include "app/fatal.h"

#include <cstdio>
#include <unistd.h>

namespace qos::app {

void fatal(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  // No exit handlers: the toolkit's may still talk to a half-built shell.
  _exit(kFatalExitStatus);
}

}  // namespace qos::app
