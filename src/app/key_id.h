#pragma once

// The id of a minisign public key, worked out at compile time from the base64
// key text a deployment compiles in, with the reader the shell runs
// (update/minisign_key.h): a key the shell could not read has no id here
// either. Header-only, so the unit tests check it and every variant's marker
// uses it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "update/base64.h"
#include "update/minisign_key.h"

namespace qos::app::key_id {

// The key file is decoded whole, so the compiler needs a bound: a key file
// of more bytes than MaxFileBytes has no id. The marker passes the size of
// the compiled-in text, which is always enough.
template <std::size_t MaxFileBytes = 1024>
constexpr std::optional<std::array<char, 16>> key_id_of(std::string_view pubkey_base64) {
  const auto file = update::decode_base64_fixed<MaxFileBytes>(pubkey_base64);
  // The shell reads the key file as text (update/minisign.cpp).
  if (!file || !update::is_valid_utf8(file->view())) return std::nullopt;
  const std::optional<update::MinisignPublicKey> key =
      update::read_minisign_public_key(file->view());
  if (!key) return std::nullopt;
  return update::minisign_key_id_text(key->key_id);
}

}  // namespace qos::app::key_id
