#include "update/install/update_install.h"

#include "update/install/bundle_installer.h"

namespace qos::update {

Result<void> install_update(const AvailableUpdate& update, std::string_view package,
                            const PrivilegedRunner& run_privileged) {
  return install_package(package, update.bundle_path, run_privileged);
}

Result<void> download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                  const FinishedCallback& on_finished,
                                  const PrivilegedRunner& run_privileged) {
  QOS_TRY_ASSIGN(std::string package, download_update(update, on_chunk, on_finished));
  return install_update(update, package, run_privileged);
}

}  // namespace qos::update
