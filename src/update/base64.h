#pragma once

// Standard base64 and UTF-8 checks, one implementation for run time and for
// the compiler: the shell reads its release key with it, and app/key_id.h
// reads the same key while the build makes the key id marker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// Why a text is not standard base64. `symbol` and `offset` name the symbol
// at fault for kSymbol and kLastSymbol.
struct Base64Fault {
  enum class Kind : std::uint8_t { kSymbol, kLength, kPadding, kLastSymbol };
  Kind kind = Kind::kSymbol;
  unsigned char symbol = 0;
  std::size_t offset = 0;
};

constexpr int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 (RFC 4648 alphabet, `=` padding required where due, no
// whitespace), each decoded byte handed to `put(char)`. Nothing is handed
// over unless the whole text is valid.
template <typename Put>
constexpr std::optional<Base64Fault> decode_base64_each(std::string_view text, Put&& put) {
  using Kind = Base64Fault::Kind;
  std::size_t padding_start = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      padding_start = i;
      break;
    }
    if (base64_value(c) < 0) return Base64Fault{Kind::kSymbol, c, i};
  }
  for (std::size_t i = padding_start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '=') return Base64Fault{Kind::kSymbol, c, i};
  }
  if (text.size() % 4 != 0) return Base64Fault{Kind::kLength};
  if (text.size() - padding_start > 2) return Base64Fault{Kind::kPadding};
  // Bits left over after the last whole byte must be zero, or two different
  // texts would decode to the same bytes.
  const std::size_t leftover_bits = padding_start * 6 % 8;
  if (leftover_bits > 0) {
    const auto last = static_cast<unsigned char>(text[padding_start - 1]);
    if ((static_cast<unsigned>(base64_value(last)) & ((1u << leftover_bits) - 1)) != 0) {
      return Base64Fault{Kind::kLastSymbol, last, padding_start - 1};
    }
  }
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < padding_start; ++i) {
    accumulator = (accumulator << 6) |
                  static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      put(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  return std::nullopt;
}

// At most N bytes, for the compiler, which cannot keep what it allocates.
template <std::size_t N>
struct FixedBytes {
  std::array<char, N> data{};
  std::size_t size = 0;
  bool overflowed = false;

  constexpr void push_back(char c) {
    if (size == N) {
      overflowed = true;
      return;
    }
    data[size++] = c;
  }
  constexpr std::string_view view() const { return std::string_view(data.data(), size); }
};

// The bytes of `text`, or nothing when it is not base64 or holds more than N.
template <std::size_t N>
constexpr std::optional<FixedBytes<N>> decode_base64_fixed(std::string_view text) {
  FixedBytes<N> out;
  if (decode_base64_each(text, [&out](char c) { out.push_back(c); }) || out.overflowed) {
    return std::nullopt;
  }
  return out;
}

// The failure text names the offending symbol and its offset.
Result<std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
constexpr bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace qos::update
