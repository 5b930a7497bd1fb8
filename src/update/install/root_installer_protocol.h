#pragma once

#include <cstddef>
#include <string_view>

namespace qos::update::root_installer {

// The administrator's installer of one application directory: a program of
// ours inside that directory, root-owned, run through pkexec. It acts only
// on the directory that holds it.
inline constexpr std::string_view kProgramName = "quintara-os-update";

// Its first argument: the operation, which is also what the authorisation
// rules tell apart.
inline constexpr std::string_view kInstall = "install";  // a newer version only
inline constexpr std::string_view kDowngrade =
    "downgrade";                                         // any other version (asked by the page)
inline constexpr std::string_view kRestore = "restore";  // puts the kept previous tree back
inline constexpr std::string_view kProbe = "probe";      // prints kProbeAnswer and exits 0

inline constexpr std::string_view kProbeAnswer = "quintara-os-update 1";

// The authorisation actions, one per operation that changes the tree.
inline constexpr std::string_view kUpdateAction = "com.zarvelin.quintaraos.update";
inline constexpr std::string_view kDowngradeAction = "com.zarvelin.quintaraos.downgrade";

// The working directory beside the application that holds the previous tree
// (under `kPreviousTreeName`, with the working-directory marker) until the new
// version has started. Followed by 6 random letters or digits.
inline constexpr std::string_view kPreviousTreePrefix = "quintara-previous-";
inline constexpr std::string_view kPreviousTreeName = "app";

// Standard input of install and downgrade, in this order:
//   "quintara-os-update 1\n"
//   the announced version, "\n"
//   the signature (the base64 text the update manifest carries), "\n"
//   the package's length in decimal, "\n"
//   the package's bytes, and nothing after them.
inline constexpr std::string_view kInputHeader = "quintara-os-update 1";
// No line of the header is longer than this.
inline constexpr std::size_t kMaxInputLine = 64 * 1024;

// Exit statuses: 0 done; kRefused for a refusal (the error text goes to
// standard error); pkexec's own statuses (126, 127) for a dismissed or
// refused authorisation.
inline constexpr int kRefused = 1;

}  // namespace qos::update::root_installer
