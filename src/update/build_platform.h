#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// The operating system and processor a build runs on, as platform keys name
// them (`linux`/`darwin`/`windows`, `x86`/`x86_64`/`arm`/`aarch64`).
struct BuildPlatform {
  std::string target;
  std::string arch;

  // Refuses names the update endpoint has no keys for.
  static Result<BuildPlatform> from_names(std::string_view os, std::string_view arch);
};

// The running build's own names, fixed when it was compiled.
Result<BuildPlatform> running_build_platform();

// The compile-time names behind running_build_platform(); an unknown system
// or processor gives its own name, which from_names then refuses.
std::string_view compiled_os_name();
std::string_view compiled_arch_name();

}  // namespace qos::update
