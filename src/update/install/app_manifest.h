#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos::update {

// `cmake --install` writes this list of the application directory's own
// entries into it; the updater replaces only a directory that holds nothing
// else.
inline constexpr std::string_view kAppManifestName = "quintara-os.manifest";
inline constexpr std::string_view kAppManifestHeader = "quintara-os application manifest 1";

// Every entry below `dir` as the manifest names it: relative path with `/`
// separators, directories with a trailing `/`, sorted bytewise. Links are
// entries of their own and never followed.
Result<std::vector<std::string>> application_entries(const std::filesystem::path& dir);

// The manifest's text for `entries`.
std::string application_manifest_text(const std::vector<std::string>& entries);

// Succeeds when `dir` holds a manifest and nothing the manifest does not
// list; the error says which entry or what is missing ("it holds …").
Result<void> check_manifest_lists_everything(const std::filesystem::path& dir);

// How `dir` and its manifest differ: what it holds that the manifest does
// not list, and what the manifest lists that is not there. Fails as above
// when the manifest is missing or unreadable.
struct ManifestDifferences {
  size_t listed = 0;
  std::vector<std::string> unlisted;
  std::vector<std::string> missing;
};
Result<ManifestDifferences> compare_with_manifest(const std::filesystem::path& dir);

// The same check on the directory an update would replace; the error starts
// with "Refusing to replace `DIR`: ".
Result<void> check_application_dir(const std::filesystem::path& dir);

}  // namespace qos::update
