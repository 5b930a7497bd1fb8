/*
 * Builds the argument vector that opens an address, one rule per platform, both relying on the
 * same test of whether `with` names an application.
 */
#include "bridge/services/opener/open_command.h"

namespace qos::bridge::opener {

namespace {

// An absent `with` and "inAppBrowser" both give false, so either one leads to the default handler.
bool names_application(const std::optional<std::string>& with) {
  return with.has_value() && *with != kInAppBrowser;
}

}  // namespace

OpenArgv macos_open_argv(std::string_view url, const std::optional<std::string>& with) {
  if (!names_application(with)) return {std::string(kMacOpenProgram), "--", std::string(url)};
  return {std::string(kMacOpenProgram), "-a", *with, "--", std::string(url)};
}

Result<OpenArgv> linux_open_argv(std::string_view opener_program, std::string_view url,
                                 const std::optional<std::string>& with) {
  if (names_application(with))
    return make_error("Opening with a named application is not supported on this system");
  return OpenArgv{std::string(opener_program), std::string(url)};
}

}  // namespace qos::bridge::opener
