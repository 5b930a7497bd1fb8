// The id of the release-signing key this build trusts, written into the
// executable as a marker the release tool reads without running it: a
// release whose signing key the build does not carry would strand every
// machine that installs it. Compiled with each variant's deployment values.

#include <array>
#include <string_view>

#include "app/key_id.h"
#include "deployment/deployment_values.h"

namespace qos::app {
namespace {

constexpr size_t kKeyIdMarkerSize = 27;
constexpr std::string_view kKeyIdPrefix = "QOS-KEY-ID:";

struct KeyIdMarker {
  char text[kKeyIdMarkerSize + 1];
};

constexpr KeyIdMarker make_marker() {
  KeyIdMarker marker{};
  size_t at = 0;
  for (char c : kKeyIdPrefix) marker.text[at++] = c;
  // No key (or one the shell could not read either): sixteen zeros.
  const std::array<char, 16> id =
      key_id::key_id_of<deployment::kUpdatePubkey.size() + 1>(deployment::kUpdatePubkey)
          .value_or(std::array<char, 16>{'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                                         '0', '0', '0', '0'});
  for (char c : id) marker.text[at++] = c;
  marker.text[at] = '\0';
  return marker;
}

static_assert(kKeyIdPrefix.size() + 16 == kKeyIdMarkerSize);

// `used` keeps the bytes in the executable although nothing reads them.
[[gnu::used]] constexpr KeyIdMarker kKeyIdMarker = make_marker();

}  // namespace
}  // namespace qos::app
