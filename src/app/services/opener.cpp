#include "app/services/services.h"
#include "bridge/services/opener/opener_service.h"
#include "platform/gtk/file_manager.h"

namespace qos::app {

bridge::Service opener_service(const ServiceInputs& in) {
  return bridge::opener::make_opener_service(bridge::opener::linux_opener_system(
      in.context.settings.deployment.opener_program, platform::gtk::show_items_in_file_manager));
}

}  // namespace qos::app
