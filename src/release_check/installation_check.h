#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/install/write_access.h"

namespace qos::release_check {

// Who the desk's shell runs as, for the questions of permission.
struct DeskUser {
  std::string name;
  update::Caller caller;
};

// The user this process runs as.
DeskUser current_desk_user();

// A local account by name, with its groups as a login would give them.
std::optional<DeskUser> desk_user_named(const std::string& name);

// What an installation on this desk would meet before it touches anything.
struct InstallationFindings {
  // One line per step ("manifest: …", "foreign files: …", "ownership: …",
  // "elevation: …", "lock: …").
  std::vector<std::string> lines;
  // The error the desk's installation would end with, when one is certain.
  std::optional<std::string> refusal;
};

// Examines the installed application `app` (its manifest, what it holds
// beside it, the ownership and permissions of it and its parent, whether the
// update would need the administrator, and the install lock) as `user` would
// meet them, an installation waiting `lock_wait` for another. Reads only; the
// lock is tested, never created.
InstallationFindings check_installation(const std::filesystem::path& app, const DeskUser& user,
                                        std::chrono::milliseconds lock_wait);

}  // namespace qos::release_check
