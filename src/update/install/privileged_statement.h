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
// then removes the old one, or leaves it in `old_dir` when `keep_old` is
// set. Never a moment without an application.
std::string replace_bundle_command(const std::filesystem::path& bundle, const std::filesystem::path& new_tree,
                                   const std::filesystem::path& new_dir, const std::filesystem::path& old_dir,
                                   bool keep_old = false);

// The shell command that puts back the application kept in `kept_dir`/app:
// writes `version` to `record`, renames the application into
// `kept_dir`/refused and the kept one in (putting the first back if that
// fails), then removes `kept_dir`.
std::string restore_bundle_command(const std::filesystem::path& bundle, const std::filesystem::path& kept_dir,
                                   const std::filesystem::path& record, std::string_view version);

// The shell command that removes a kept application once the new one runs.
std::string remove_kept_dir_command(const std::filesystem::path& kept_dir);

// macOS: the statement that runs `shell_command` with administrator
// privileges; the system asks for an administrator's credentials.
std::string administrator_applescript(std::string_view shell_command);

// Linux: the argument vector that runs `shell_command` as the administrator
// through polkit, which shows its own authentication dialog.
std::vector<std::string> administrator_pkexec_argv(std::string_view pkexec_program,
                                                   std::string_view shell_command);

}  // namespace qos::update
