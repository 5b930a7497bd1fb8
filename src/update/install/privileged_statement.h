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

// The shell command that puts the new application in place with
// administrator rights. `new_dir` and `old_dir` are fresh names beside the
// application. It moves the extracted tree into `new_dir` (a rename on the
// same filesystem, a copy otherwise), gives it to root with no write access
// for group or others, flushes it, renames the application into `old_dir`,
// renames the new one in (putting the old one back if that fails), and only
// then removes the old one. Never a moment without an application.
std::string replace_bundle_command(const std::filesystem::path& bundle,
                                   const std::filesystem::path& new_tree,
                                   const std::filesystem::path& new_dir,
                                   const std::filesystem::path& old_dir);

// macOS: the statement that runs `shell_command` with administrator
// privileges; the system asks for an administrator's credentials. Nothing
// calls it on this desktop: the macOS rule is kept as portable logic, tested
// everywhere, for the macOS platform layer.
std::string administrator_applescript(std::string_view shell_command);

}  // namespace qos::update
