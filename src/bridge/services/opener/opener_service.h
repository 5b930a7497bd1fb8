#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/service.h"
#include "bridge/services/opener/open_command.h"

namespace qos::bridge::opener {

// What the opener needs of the system.
struct OpenerSystem {
  // Builds the program and arguments that open an admitted address.
  std::function<Result<OpenArgv>(std::string_view url, const std::optional<std::string>& with)>
      open_argv;
  // Starts them without waiting; fails only when they cannot be started.
  std::function<Result<void>(const OpenArgv& argv)> launch;
  // Asks the file manager to show these `file://` items selected.
  std::function<Result<void>(const std::vector<std::string>& file_uris)> show_items;
};

// This system's opener: the configured opener program, started detached, and
// the given file-manager call.
OpenerSystem linux_opener_system(
    std::string opener_program,
    std::function<Result<void>(const std::vector<std::string>&)> show_items);

// `opener`: open_url (scope-checked), reveal_item_in_dir, open_path (which no
// grant admits; refused here too), and the click script for new-window links.
Service make_opener_service(OpenerSystem system);

}  // namespace qos::bridge::opener
