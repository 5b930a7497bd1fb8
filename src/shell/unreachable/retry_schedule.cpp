/*
 * Supplies the standard retry waits and picks a wait by index.
 */
#include "shell/unreachable/retry_schedule.h"

namespace qos::shell {

using std::chrono::milliseconds;
using std::chrono::seconds;

RetrySchedule RetrySchedule::standard() {
  return {{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30)}};
}

milliseconds RetrySchedule::delay(std::size_t index) const {
  // back() on an empty vector is undefined; the standard steps are not empty, so this recurses
  // once at most.
  if (steps.empty()) return standard().delay(index);
  return index < steps.size() ? steps[index] : steps.back();
}

}  // namespace qos::shell
