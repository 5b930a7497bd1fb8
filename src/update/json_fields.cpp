/*
 * Reads typed members out of a JSON object and words the failures alike. The readers look the
 * member up through find_member, settle absence and null first, and only then check the type, so
 * the final get cannot meet a wrong type.
 */
#include "update/json_fields.h"

namespace qos::update {
namespace {

// Scalars are shown with their value, containers by kind only, which keeps a message short however
// large the value is.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // dump() adds the quotes and escapes itself, so the text abc reads as string "abc" and needs
    // no backticks.
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

const Json* find_member(const Json& object, std::string_view name) {
  // A value that is not an object counts as lacking the member, so required_string on an array
  // reports a missing field.
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  // The pointer refers into `object` and is good only while that object lives and the member stays
  // in place.
  return it == object.end() ? nullptr : &*it;
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

Result<std::string> required_string(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (!member) return make_error("missing field `" + std::string(name) + "`");
  // Null is not absence here: it gives "invalid type: null, expected a string".
  if (!member->is_string()) return make_error(invalid_type_text(*member, "a string"));
  return member->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (!member || member->is_null()) return std::optional<std::string>{};
  if (!member->is_string()) return make_error(invalid_type_text(*member, "a string"));
  return std::optional<std::string>(member->get<std::string>());
}

Result<bool> optional_flag(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (!member || member->is_null()) return false;
  if (!member->is_boolean()) return make_error(invalid_type_text(*member, "a boolean"));
  return member->get<bool>();
}

}  // namespace qos::update
