#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/grants/label_pattern.h"
#include "shell/grants/url_pattern.h"

namespace qos::shell {

// The pages a remote grant admits: the pattern text as written, and compiled.
struct RemoteOriginRule {
  std::string text;
  UrlPattern pattern;
};

// One admission of one command for one kind of calling page.
struct PermissionGrant {
  std::string command;                     // "plugin:<service>|<command>"
  std::optional<RemoteOriginRule> remote;  // absent: pages of the shell's own local scheme
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;  // tried before the window labels

  bool is_local() const { return !remote.has_value(); }
};

}  // namespace qos::shell
