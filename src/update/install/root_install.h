#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/install/bundle_installer.h"

namespace qos::update {

// What the user's process hands the administrator's installer.
struct RootInstallRequest {
  std::string version;    // the version the update announced
  std::string signature;  // base64 of the signature file, as the manifest carries it
  std::string package;
};

// The request as the installer reads it on standard input (see
// root_installer_protocol.h).
std::string encode_root_install_request(const RootInstallRequest& request);

// Reads and checks a request from `fd` up to its end: a package over
// `max_package_bytes`, a line over the protocol's limit, a length that does
// not match, or anything after the package is refused.
Result<RootInstallRequest> read_root_install_request(int fd, std::uint64_t max_package_bytes);

// What the installed version compiled into the installer.
struct RootInstallerConfig {
  std::string installed_version;
  std::string pubkey_base64;
  std::chrono::milliseconds lock_wait = kDefaultInstallLockWait;
  std::uint64_t max_package_bytes = 0;
  // How long after an installation `restore` still puts the replaced tree back.
  std::chrono::seconds restore_window = kRestoreWindow;
};

// Succeeds when `path` is, not through a link, a directory (or with
// `regular_file`, a file) owned by root that neither group nor others may
// write; a sticky directory of root's (such as /tmp) counts for the ancestors.
Result<void> check_root_owned(const std::filesystem::path& path, bool regular_file = false);

// The application directory the installer at `program` (its canonical path)
// belongs to: the directory holding it, when the program carries its name,
// is root's alone, and the directory, its parent and all their ancestors are
// root's too. Nothing else is ever replaced.
Result<std::filesystem::path> application_of_installer(const std::filesystem::path& program);

// Install or downgrade (`operation`) the request's package into
// `application` as root: signature with the compiled key, the version rule,
// then the unelevated installation's own lock (under which the leftovers
// beside the application are swept), extraction limits, checks and exchange.
// The new tree belongs to root and nobody else may write it; its own
// installer must start, and is run only once the tree passed the checks.
Result<void> root_install(std::string_view operation, const std::filesystem::path& application,
                          const RootInstallRequest& request, const RootInstallerConfig& config,
                          InstallSystem& system);

// Puts back the previous tree kept beside `application` in the one root-owned
// working directory with the previous-tree prefix and our marker, exchanging
// it with the application, then removes that working directory. Anything else
// (none, several, not root's, not an application) is refused, and so is a
// tree kept longer than `config.restore_window` ago, which is swept instead.
Result<void> restore_previous_tree(const std::filesystem::path& application,
                                   const RootInstallerConfig& config, InstallSystem& system);

}  // namespace qos::update
