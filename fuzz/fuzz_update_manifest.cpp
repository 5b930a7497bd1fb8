// Bytes as the update endpoint's answer: JSON text read as the check reads it,
// then copied, compared and written out as the page's answer carries it (the
// depth bound must keep every one of those steps off the stack's edge), then
// read into a manifest. A manifest that reads must also hold together: one
// shape, a version and date that read back from their own text, and a package
// choice that matches the platform table and the https rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "update/update_manifest.h"
#include "update/update_url.h"

namespace {

namespace upd = qos::update;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_update_manifest: %s\n", what);
  std::abort();
}

bool same_entry(const upd::PlatformEntry& a, const upd::PlatformEntry& b) {
  return a.url == b.url && a.signature == b.signature;
}

void check_version(const qos::SemVer& version) {
  const std::string text = version.to_string();
  auto again = qos::SemVer::parse(text);
  if (!again || again->to_string() != text || qos::compare_versions(*again, version) != 0)
    fail("the version does not read back from its own text");
}

void check_date(const upd::Rfc3339Timestamp& date) {
  auto text = date.format();
  if (!text) fail("a date that was read cannot be written");
  auto again = upd::Rfc3339Timestamp::parse(*text);
  const auto fields = [](const upd::Rfc3339Timestamp& t) {
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond,
                    t.offset_minutes);
  };
  if (!again || fields(*again) != fields(date))
    fail("the date does not read back from its own text");
}

// Without plain transport allowed, the same choice stands when its address is
// https, and fails with the https rule's text when it is not.
void check_https_rule(const upd::UpdateManifest& manifest, upd::PlatformQuery query,
                      const qos::Result<upd::PlatformEntry>& lenient) {
  query.insecure_transport_allowed = false;
  auto strict = upd::select_package(manifest, query);
  if (!lenient) {
    if (strict || strict.error().message != lenient.error().message)
      fail("the https rule changed a failure to choose");
    return;
  }
  auto url = upd::parse_absolute_url(lenient->url);
  if (!url) fail("a chosen address does not parse again");
  if (url->scheme == "https" ? !strict || !same_entry(*strict, *lenient)
                             : strict.ok() || strict.error().message != upd::kInsecurePackageUrl)
    fail("the https rule does not judge the chosen address alone");
}

// The page's answer: the whole manifest copied into it, written out, read
// back the same.
void check_answer(const qos::Json& raw) {
  const qos::Json copy = raw;
  if (copy != raw) fail("a copy differs from the value");
  const qos::Json answer = {{"rid", 1}, {"version", "0.5.1"}, {"rawJson", copy}};
  const std::string written = answer.dump();
  // The answer holds the manifest one level down.
  auto read_back = qos::parse_json(written, qos::kMaxJsonDepth + 1);
  // Compared as written: a number past a double's range reads as infinity
  // and is written as null.
  if (!read_back || (*read_back)["rawJson"].dump() != raw.dump())
    fail("the answer does not read back as written");
}

void check_selection(const upd::UpdateManifest& manifest) {
  if (manifest.platforms.has_value() == manifest.package.has_value())
    fail("a manifest must have exactly one of the two shapes");

  const upd::PlatformQuery machine{
      .target = "linux", .arch = "x86_64", .installer = "deb", .insecure_transport_allowed = true};
  auto chosen = upd::select_package(manifest, machine);
  check_https_rule(manifest, machine, chosen);
  if (manifest.package) {
    if (!chosen || !same_entry(*chosen, *manifest.package))
      fail("the single package was not chosen");
    return;
  }
  const upd::PlatformEntry* expected = nullptr;
  for (const std::string& key : upd::platform_keys(machine)) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
      expected = &it->second;
      break;
    }
  }
  if (expected ? !chosen || !same_entry(*chosen, *expected) : chosen.ok())
    fail("the chosen package is not the first listed candidate");

  for (const auto& [key, entry] : *manifest.platforms) {
    auto custom = upd::select_package(
        manifest, {.target = key, .custom_target = true, .insecure_transport_allowed = true});
    if (!custom || !same_entry(*custom, entry))
      fail("a custom target does not choose its own entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = qos::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  check_answer(*json);
  auto manifest = upd::UpdateManifest::from_json(*json);
  if (!manifest) return 0;
  check_version(manifest->version);
  if (manifest->pub_date) check_date(*manifest->pub_date);
  check_selection(*manifest);
  return 0;
}
