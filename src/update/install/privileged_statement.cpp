#include "update/install/privileged_statement.h"

namespace qos::update {

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string applescript_escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string replace_bundle_command(const std::filesystem::path& bundle,
                                   const std::filesystem::path& new_bundle) {
  return "rm -rf " + shell_quote(bundle.native()) + " && mv -f " +
         shell_quote(new_bundle.native()) + " " + shell_quote(bundle.native());
}

std::string administrator_applescript(std::string_view shell_command) {
  return "do shell script \"" + applescript_escape(shell_command) +
         "\" with administrator privileges";
}

std::vector<std::string> administrator_pkexec_argv(std::string_view shell_command) {
  return {"/usr/bin/pkexec", "/bin/sh", "-c", std::string(shell_command)};
}

}  // namespace qos::update
