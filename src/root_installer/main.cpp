// The administrator's installer: run by pkexec as root, it replaces the
// application directory that holds it and nothing else. The user's process
// hands it only the package and its signature; everything else it decides
// from what is compiled into it and what it finds on disk.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/deployment.h"
#include "update/install/bundle_installer.h"
#include "update/install/root_install.h"
#include "update/install/root_installer_protocol.h"

namespace {

namespace fs = std::filesystem;
namespace proto = qos::update::root_installer;

int refuse(std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", std::string(proto::kProgramName).c_str(),
               static_cast<int>(text.size()), text.data());
  return proto::kRefused;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view operation = argc == 2 ? argv[1] : "";
  if (operation == proto::kProbe) {
    std::printf("%s\n", std::string(proto::kProbeAnswer).c_str());
    return 0;
  }
  if (operation != proto::kInstall && operation != proto::kDowngrade &&
      operation != proto::kRestore)
    return refuse("usage: install | downgrade | restore (the package on standard input)");
  // Nothing of the caller's environment reaches what runs as root.
  ::clearenv();
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  ::umask(022);
  if (::geteuid() != 0) return refuse("must run as root");
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return refuse(ec.message());
  auto application = qos::update::application_of_installer(program);
  if (!application) return refuse(application.error().message);

  const qos::shell::Deployment deployment = qos::app::compiled_deployment();
  qos::update::RootInstallerConfig config;
  config.installed_version = deployment.version;
  config.pubkey_base64 = deployment.update_pubkey;
  config.lock_wait = std::chrono::seconds(deployment.update_lock_wait_seconds);
  config.max_package_bytes = deployment.update_max_package_bytes;
  config.restore_window = std::chrono::seconds(deployment.update_restore_window_seconds);
  qos::update::InstallSystem system;

  if (operation == proto::kRestore) {
    auto restored = qos::update::restore_previous_tree(*application, config, system);
    return restored ? 0 : refuse(restored.error().message);
  }
  auto request = qos::update::read_root_install_request(STDIN_FILENO, config.max_package_bytes);
  if (!request) return refuse(request.error().message);
  auto installed = qos::update::root_install(operation, *application, *request, config, system);
  return installed ? 0 : refuse(installed.error().message);
}
