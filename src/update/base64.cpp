/*
 * Converts between bytes and base64 text at run time. Decoding runs the header's shared decoder
 * and turns its fault into an error text; encoding packs three bytes into 24 bits, cuts them into
 * four symbols and pads a short tail.
 */
#include "update/base64.h"

#include <array>
#include <cstdint>

namespace qos::update {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The symbol is printed as its decimal value, so a '-' at offset 3 ends in "45, offset 3."
std::string symbol_error(std::string_view what, unsigned char symbol, size_t offset) {
  return std::string(what) + " " + std::to_string(symbol) + ", offset " + std::to_string(offset) +
         ".";
}

std::string fault_text(const Base64Fault& fault) {
  switch (fault.kind) {
    case Base64Fault::Kind::kSymbol:
      return symbol_error("Invalid symbol", fault.symbol, fault.offset);
    case Base64Fault::Kind::kLength: return "Invalid input length.";
    case Base64Fault::Kind::kPadding: return "Invalid padding";
    case Base64Fault::Kind::kLastSymbol: break;
  }
  return symbol_error("Invalid last symbol", fault.symbol, fault.offset);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::optional<Base64Fault> fault =
      decode_base64_each(text, [&out](char c) { out.push_back(c); });
  if (fault) return make_error(fault_text(*fault));
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the uint8_t casts a negative char would sign-extend and overwrite the bits of its
    // neighbours. "Man" becomes "TWFu".
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  // Eight bits fill one symbol and part of a second, whose low four bits stay zero as the decoder
  // demands: "M" becomes "TQ==".
  if (rest == 1) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // Sixteen bits need three symbols, the last with two zero bits: "Ma" becomes "TWE=".
    const uint32_t n =
        (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace qos::update
