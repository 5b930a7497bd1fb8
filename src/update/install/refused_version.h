#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// The file beside the application that names the one release this desk
// refused because it could not start; the startup task does not install
// that version again. It carries the working directories' prefix.
inline constexpr std::string_view kRefusedVersionName = "quintara-refused-version";

// The path of the record for the application at `bundle`.
std::filesystem::path refused_version_path(const std::filesystem::path& bundle);

// Records `version` as refused, in place of any earlier one.
Result<void> record_refused_version(const std::filesystem::path& bundle, std::string_view version);

// The refused version, or nothing when no readable record is there.
std::optional<std::string> refused_version(const std::filesystem::path& bundle);

// Removes the record; nothing when there is none.
void clear_refused_version(const std::filesystem::path& bundle);

// Whether an update to `offered` is the refused one; an offer of another
// version ends the refusal.
bool offer_is_refused(const std::filesystem::path& bundle, std::string_view offered);

}  // namespace qos::update
