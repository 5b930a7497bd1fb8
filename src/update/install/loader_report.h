#pragma once

#include <string_view>

#include "base/result.h"

namespace qos::update {

// Reads what the system's loader prints, in trace mode with immediate
// binding and warnings on, about a program it was given (standard output and
// error as they came) and the status it ended with. Fails with a text that
// names the first library, symbol version or symbol the program needs and
// this machine lacks (libraries before versions before symbols), or the
// loader's own complaint; `program` is how the text names the program. The
// report is the loader's, but the names in it are the program's: every name
// a text carries is cut short and made printable.
Result<void> judge_loader_report(std::string_view report, int exit_status,
                                 std::string_view program);

}  // namespace qos::update
