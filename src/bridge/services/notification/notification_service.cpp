#include "bridge/services/notification/notification_service.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "embedded/bootstrap_scripts.h"

namespace qos::bridge::notification {

namespace {

constexpr std::string_view kWindowsFlag = "__TEMPLATE_windows__";

}  // namespace

DesktopNotification build_notification(const NotificationOptions& options,
                                       const NotificationSettings& settings) {
  DesktopNotification n{settings.identity, options.title.value_or(settings.product_name),
                        options.body.value_or(""), std::nullopt};
  if (options.sound && !options.sound->empty()) n.sound = options.sound;
  return n;
}

std::string notification_page_script(bool windows) {
  return replace_all(js::kNotificationService, kWindowsFlag, windows ? "true" : "false");
}

Service make_notification_service(NotificationSettings settings, PostNotification post) {
  auto shared = std::make_shared<const NotificationSettings>(std::move(settings));
  CommandFunction notify = [shared, post = std::move(post)](const CommandCall& call) -> CommandResult {
    QOS_TRY_ASSIGN(Json value, call.arg<Json>("options"));
    Result<NotificationOptions> options = read_notification_options(value);
    if (!options.ok()) return call.arg_error("options", options.error().message);
    post(build_notification(*options, *shared));
    return nullptr;
  };
  return Service{
      .name = "notification",
      .page_script = notification_page_script(/*windows=*/false),
      .commands =
          {
              {"is_permission_granted", RunOn::kWorker,
               [](const CommandCall&) -> CommandResult { return true; }},
              {"request_permission", RunOn::kWorker,
               [](const CommandCall&) -> CommandResult { return "granted"; }},
              {"notify", RunOn::kWorker, std::move(notify)},
          },
      .setup = {},
  };
}

}  // namespace qos::bridge::notification
