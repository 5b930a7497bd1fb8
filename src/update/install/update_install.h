#pragma once

#include <string_view>

#include "base/result.h"
#include "update/install/privileged_runner.h"
#include "update/package_download.h"

namespace qos::update {

struct AvailableUpdate;

// Installs a verified package (as `download_update` returned it) in place of
// the bundle the update names. Blocks; never on the main thread.
Result<void> install_update(const AvailableUpdate& update, std::string_view package,
                            const PrivilegedRunner& run_privileged);

// Download, signature check and installation in one go; the first error ends it.
Result<void> download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                  const FinishedCallback& on_finished,
                                  const PrivilegedRunner& run_privileged);

}  // namespace qos::update
