// Bytes as a public key file, a signature file and a package, in that order
// and separated by NUL bytes (a missing part is empty). The files are read
// directly and, as the updater receives them, in base64; base64 text itself is
// fuzzed by handing the raw parts over as if they were the encoded files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/base64.h"
#include "update/minisign.h"

namespace {

namespace upd = qos::update;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_minisign: %s\n", what);
  std::abort();
}

struct Parts {
  std::string_view key;
  std::string_view signature;
  std::string_view package;
};

Parts split(std::string_view input) {
  Parts parts;
  const size_t first = input.find('\0');
  parts.key = input.substr(0, first);
  if (first == std::string_view::npos) return parts;
  input.remove_prefix(first + 1);
  const size_t second = input.find('\0');
  parts.signature = input.substr(0, second);
  if (second == std::string_view::npos) return parts;
  parts.package = input.substr(second + 1);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Parts parts = split(std::string_view(reinterpret_cast<const char*>(data), size));

  auto key = upd::MinisignPublicKey::parse(parts.key);
  auto signature = upd::MinisignSignature::parse(parts.signature);
  const bool direct =
      key && signature && upd::verify_minisign(parts.package, *signature, *key).ok();

  // The updater's path only adds the base64 and UTF-8 layers, so it must
  // agree with the direct check wherever the files are text.
  const bool encoded =
      upd::verify_package_signature(parts.package, upd::encode_base64(parts.signature),
                                    upd::encode_base64(parts.key))
          .ok();
  if (encoded && !direct) fail("the base64 path accepts what the direct check refuses");
  if (direct && !encoded && upd::is_valid_utf8(parts.key) && upd::is_valid_utf8(parts.signature))
    fail("the base64 path refuses text files the direct check accepts");

  (void)upd::verify_package_signature(parts.package, parts.signature, parts.key);

  auto decoded = upd::decode_base64(upd::encode_base64(parts.package));
  if (!decoded || *decoded != parts.package) fail("base64 does not read back what it wrote");
  return 0;
}
