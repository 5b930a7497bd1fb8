#pragma once

#include <optional>
#include <string>

namespace qos::shell {

// One notification as the desktop's notification centre receives it.
struct DesktopNotification {
  std::string identity;  // the application identifier it is posted under
  std::string title;
  std::string body;
  std::optional<std::string> sound;  // a system sound name; none: silent
};

}  // namespace qos::shell
