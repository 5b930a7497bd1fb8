// The shell's update pipeline, alone in a process so that bench/update/run
// can time it and read its peak memory: check, download and verify, install.
//
//   update_pipeline_bench ENDPOINT PUBKEY_BASE64 APP_DIR VERSION TRUSTED_PEM_FILE
//
// Exits 0 once APP_DIR holds the new release, 2 when no update is offered,
// 1 on any error (its message on stderr).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "update/install/bundle_installer.h"
#include "update/package_download.h"
#include "update/update_checker.h"

namespace {

using namespace qos;
using namespace qos::update;

constexpr int kNoUpdate = 2;

struct Arguments {
  std::string endpoint;
  std::string pubkey;
  std::filesystem::path app_dir;
  std::string version;
  std::filesystem::path trusted_pem;
};

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(path.string() + ": cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when an update was installed, false when none was offered.
Result<bool> run_pipeline(const Arguments& args) {
  QOS_TRY_ASSIGN(
      UpdaterSettings settings,
      UpdaterSettings::from_json(Json{{"endpoints", {args.endpoint}}, {"pubkey", args.pubkey}}));
  QOS_TRY_ASSIGN(BuildPlatform platform, running_build_platform());
  QOS_TRY_ASSIGN(std::string trusted_pem, read_file(args.trusted_pem));
  CheckEnvironment environment{
      .platform = std::move(platform),
      .package_kind = PackageKind::kApp,
      .bundle_path = args.app_dir,
      .extra_trusted_pem = std::move(trusted_pem),
      .limits = {},
  };
  CheckOptions options;
  options.timeout = std::chrono::seconds(120);
  options.no_proxy = true;  // loopback only, whatever the environment says
  QOS_TRY_ASSIGN(
      UpdateChecker checker,
      UpdateChecker::create(settings, args.version, std::move(options), std::move(environment)));

  QOS_TRY_ASSIGN(std::optional<AvailableUpdate> update, checker.check());
  if (!update) return false;
  QOS_TRY_ASSIGN(PackageBytes package, download_update(*update, {}, {}));
  // The bench installs into a directory the user owns: elevation is never due.
  const InstallTarget target{
      .bundle = args.app_dir, .executable = "quintara-os", .version = update->version};
  QOS_TRY(install_package(package, target, [](const ElevatedCall&) { return false; }));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ENDPOINT PUBKEY_BASE64 APP_DIR VERSION TRUSTED_PEM_FILE\n",
                 argv[0]);
    return 1;
  }
  const Arguments args{argv[1], argv[2], argv[3], argv[4], argv[5]};
  Result<bool> outcome = run_pipeline(args);
  if (!outcome) {
    std::fprintf(stderr, "update failed: %s\n", outcome.error().message.c_str());
    return 1;
  }
  return *outcome ? 0 : kNoUpdate;
}
