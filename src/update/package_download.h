#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/package_bytes.h"

namespace qos::update {

struct AvailableUpdate;

// Per chunk: its length and the announced total length, if any.
using ChunkCallback =
    std::function<void(size_t chunk_length, std::optional<uint64_t> content_length)>;
// Once, after the last chunk and before the signature check.
using FinishedCallback = std::function<void()>;

// Fetches the update's package into memory and verifies its signature; only
// a verified package is returned. Nothing is written to disk. Blocks on the
// network: never call it on the main thread.
Result<PackageBytes> download_update(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                     const FinishedCallback& on_finished);

// "404 Not Found"; "<unknown status code>" stands in for a missing phrase.
std::string status_with_reason(long status);

}  // namespace qos::update
