/*
 * Parses the list with libplist and copies one string out, giving nothing at the first check that
 * fails.
 */
#include "update/install/info_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace qos::update {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

}  // namespace

std::optional<std::string> bundle_executable_name(std::string_view property_list) {
  // The parser takes a 32-bit length: uncapped, 4 GiB plus 10 bytes would be cast to 10.
  if (property_list.empty() || property_list.size() > std::numeric_limits<uint32_t>::max())
    return std::nullopt;
  plist_t parsed = nullptr;
  plist_from_memory(property_list.data(), static_cast<uint32_t>(property_list.size()), &parsed);
  std::unique_ptr<void, PlistFree> root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  // Borrowed from the tree: it is freed with `root`.
  plist_t item = plist_dict_get_item(root.get(), "CFBundleExecutable");
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  // Allocates a copy that is freed separately from the tree.
  plist_get_string_val(item, &value);
  if (!value) return std::nullopt;
  std::string name = value;
  std::free(value);
  return name;
}

}  // namespace qos::update
