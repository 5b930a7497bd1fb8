#include "shell/local_scheme/local_scheme.h"

#include "base/url.h"
#include "shell/context/compiled_context.h"

namespace qos::shell {
namespace {

constexpr std::string_view kNotFound = "not found\n";

std::string content_type_of(std::string_view path) {
  auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

LocalResponse not_found() {
  return LocalResponse{
      .status = 404, .content_type = "text/plain; charset=utf-8", .body = kNotFound};
}

}  // namespace

LocalResponse answer_local_request(const CompiledContext& context, std::string_view url) {
  Result<Url> parsed = parse_url(url);
  if (!parsed.ok()) return not_found();
  const Url& u = *parsed;
  if (u.scheme != kLocalScheme || u.host != kLocalHost || u.port || u.includes_credentials() ||
      u.has_opaque_path)
    return not_found();
  // Paths compare as written: no decoding, so one asset has one address.
  const std::string path = u.path_string();
  auto asset = context.local_assets.find(path);
  if (asset == context.local_assets.end()) return not_found();

  // The assets are the shell's own static files with no inline script and
  // nothing taken from the address: no content-security policy and no extra
  // headers are added.
  return LocalResponse{.status = 200, .content_type = content_type_of(path), .body = asset->second};
}

}  // namespace qos::shell
