#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qos::update {

// `text` as one shell word: in single quotes, each embedded quote closed,
// escaped and reopened. No character inside can change the command.
std::string shell_quote(std::string_view text);

// `text` as the inside of an AppleScript string literal.
std::string applescript_escape(std::string_view text);

// The shell command that puts the new bundle in place with administrator
// rights: remove the bundle, and only if that worked, move the new one there.
std::string replace_bundle_command(const std::filesystem::path& bundle,
                                   const std::filesystem::path& new_bundle);

// macOS: the statement that runs `shell_command` with administrator
// privileges; the system asks for an administrator's credentials.
std::string administrator_applescript(std::string_view shell_command);

// Linux: the argument vector that runs `shell_command` as the administrator
// through polkit, which shows its own authentication dialog.
std::vector<std::string> administrator_pkexec_argv(std::string_view shell_command);

}  // namespace qos::update
