#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::bridge::path {

// The page names directories by number, as its path module defines them.
enum class BaseDirectory {
  kAudio = 1,
  kCache,
  kConfig,
  kData,
  kLocalData,
  kDocument,
  kDownload,
  kPicture,
  kPublic,
  kVideo,
  kResource,
  kTemp,
  kAppConfig,
  kAppData,
  kAppLocalData,
  kAppCache,
  kAppLog,
  kDesktop,
  kExecutable,
  kFont,
  kHome,
  kRuntime,
  kTemplate,
};

// What the directories are made of; tests give their own.
struct DirectoryEnvironment {
  std::function<std::optional<std::string>(std::string_view name)> variable;
  // Content of `$XDG_CONFIG_HOME/user-dirs.dirs`, or none.
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  std::string executable_dir;
  std::string identifier;  // names the per-application directories
};

DirectoryEnvironment system_directory_environment(std::string identifier);

// The absolute directory, or "unknown path" when the system has none.
Result<std::string> resolve_base_directory(int directory, const DirectoryEnvironment& env);

}  // namespace qos::bridge::path
