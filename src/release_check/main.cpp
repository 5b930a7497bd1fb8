// check-release: what a shell of this deployment would do with the release
// published now. The administrator's first tool when a machine does not
// update; it uses the shell's own check, download and signature code, with
// the key and trusted certificate compiled into this build.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/deployment.h"
#include "release_check/release_check.h"
#include "shell/settings/shell_settings.h"
#include "update/build_platform.h"
#include "update/version_marker.h"

namespace {

// Must stay a string literal: `--help` prints it through its bare pointer and relies on the
// terminating null. Help goes to standard output with status 0, while a usage error prints the
// same text to standard error.
constexpr std::string_view kUsage =
    "usage: check-release [--app DIR [--user NAME]] [--version V] [--os OS] [--arch ARCH] [--kind "
    "KIND]\n"
    "                     [--endpoint URL] [--timeout S]\n"
    "  --app       the application directory installed on this desk: also check it as an\n"
    "              update of it would, one line per step before the verdict, and whether\n"
    "              its web pages can run sandboxed here\n"
    "  --user      with --app: the desk's user the shell runs as (default: who runs this)\n"
    "  --version   the installed shell's version (default: the one --app's executable\n"
    "              carries, else this build's)\n"
    "  --os        linux, darwin or windows (default: this machine's)\n"
    "  --arch      x86, x86_64, arm or aarch64 (default: this machine's)\n"
    "  --kind      deb, rpm, appimage, msi, nsis or app (default: app)\n"
    "  --endpoint  ask this address instead of the build's update endpoint\n"
    "  --timeout   seconds allowed for each request (default: no limit, like the shell)\n"
    "Prints one verdict line: install VERSION ..., nothing: ..., or error: TEXT (the text\n"
    "the panel's update check or the desk's installation would get). Exit status 0 for\n"
    "install and nothing, 1 for an error, 2 for a usage error.\n";

// Returns the exit status, so main can report a problem and leave in one statement. The precision
// in the format is needed because a string_view need not end in a null.
int usage_error(std::string_view problem) {
  std::fprintf(stderr, "check-release: %.*s\n%.*s", static_cast<int>(problem.size()),
               problem.data(), static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

// Compares with the names the update code itself gives its kinds, so the spelling is kept in one
// place. A new kind is accepted only once it joins this list. `kind` is left untouched when
// nothing matches.
bool kind_from_name(std::string_view name, qos::update::PackageKind& kind) {
  using qos::update::PackageKind;
  for (PackageKind candidate : {PackageKind::kDeb, PackageKind::kRpm, PackageKind::kAppImage,
                                PackageKind::kMsi, PackageKind::kNsis, PackageKind::kApp}) {
    if (qos::update::package_kind_name(candidate) == name) {
      kind = candidate;
      return true;
    }
  }
  return false;
}

// One line whatever a server or a file name put into a message.
void print_line(std::string line) {
  for (char& c : line) {
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative,
    // fall below 0x20 and be blanked. Newlines, tabs and escape characters each become one space.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const qos::shell::ShellSettings settings =
      qos::shell::make_shell_settings(qos::app::compiled_deployment());
  // The request starts out describing this build and this machine; the options below then
  // overwrite single fields.
  qos::release_check::ReleaseCheckRequest request;
  request.updater_settings = settings.service_settings.value("updater", qos::Json::object());
  request.version = settings.version;
  request.os = std::string(qos::update::compiled_os_name());
  request.arch = std::string(qos::update::compiled_arch_name());
  request.extra_trusted_pem = settings.deployment.extra_trusted_cert_pem;
  request.limits = qos::app::update_transfer_limits(settings.deployment);

  // request.version already holds the build's version, so its value cannot tell whether the option
  // was given.
  bool version_given = false;
  std::optional<std::string> user;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    // Every option from here on takes one value, so a missing one is reported before the option's
    // name is looked at.
    if (i + 1 >= argc) return usage_error("missing value after " + std::string(flag));
    const std::string value = argv[++i];
    if (flag == "--version") {
      request.version = value;
      version_given = true;
    } else if (flag == "--app") {
      // The path is made absolute so that its parent can be examined too. Normalising keeps a
      // trailing slash, and `/opt/desk/` has an empty file name whose parent path would be
      // `/opt/desk` again; stripping it makes the parent `/opt`. Symbolic links are not resolved.
      request.app = std::filesystem::absolute(value).lexically_normal();
      if (!request.app->has_filename()) request.app = request.app->parent_path();
    } else if (flag == "--user") {
      user = value;
    } else if (flag == "--os") {
      request.os = value;
    } else if (flag == "--arch") {
      request.arch = value;
    } else if (flag == "--kind") {
      if (!kind_from_name(value, request.kind)) return usage_error("unknown package kind " + value);
    } else if (flag == "--endpoint") {
      request.endpoint = value;
    } else if (flag == "--timeout") {
      // Only digits are let through, so a sign, a space or a fraction is refused. Six of them at
      // most keep the value to 999999, which std::stoi converts without overflow.
      if (value.empty() || value.size() > 6 ||
          value.find_first_not_of("0123456789") != std::string::npos || value == "0") {
        return usage_error("--timeout takes a whole number of seconds");
      }
      request.timeout = std::chrono::seconds(std::stoi(value));
    } else {
      return usage_error("unknown option " + std::string(flag));
    }
  }

  // Resolved after the loop, so `--user` may stand before or after `--app`.
  if (user) {
    if (!request.app) return usage_error("--user goes with --app");
    request.desk_user = qos::release_check::desk_user_named(*user);
    if (!request.desk_user) return usage_error("no user " + *user + " on this machine");
  }
  // An explicit `--version` wins over the marker in the installed executable. If the marker cannot
  // be read, the build's version stays and the check goes on.
  if (request.app && !version_given) {
    const qos::Result<std::string> installed = qos::update::read_version_marker(
        *request.app / std::string(qos::release_check::kExecutableName));
    if (installed) request.version = *installed;
  }

  const qos::release_check::ReleaseVerdict verdict = qos::release_check::check_release(request);
  // The steps come first, so the verdict is the last line on standard output.
  if (request.app) {
    for (const std::string& step : verdict.steps) print_line(step);
  }
  print_line(verdict.line);
  return verdict.outcome == qos::release_check::Outcome::kError ? 1 : 0;
}
