/*
 * Turns a page's notification request into a DesktopNotification and hands it to the poster the
 * caller supplied. The `notify` command parses its `options` object, fills the gaps from the
 * shared settings, passes the result to `post` and answers null without learning whether posting
 * worked. The two permission commands answer with constants and touch no state. One parsing helper
 * serves both the argument check and the command itself.
 */
#include "bridge/services/notification/notification_service.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "embedded/bootstrap_scripts.h"

namespace qos::bridge::notification {

namespace {

// Placeholder inside the embedded script, swapped for a JavaScript boolean literal; it must match
// the script's text exactly or nothing is replaced.
constexpr std::string_view kWindowsFlag = "__TEMPLATE_windows__";

// The options as the command reads them; a member of the wrong type is an
// argument error of the whole `options`.
Result<NotificationOptions> options_arg(const CommandCall& call) {
  QOS_TRY_ASSIGN(Json value, call.arg<Json>("options"));
  Result<NotificationOptions> options = read_notification_options(value);
  if (!options.ok()) return call.arg_error("options", options.error().message);
  return options;
}

}  // namespace

DesktopNotification build_notification(const NotificationOptions& options,
                                       const NotificationSettings& settings) {
  // Only an absent title falls back to the product name: a page that sends "" gets an empty title,
  // since value_or tests presence and not content.
  DesktopNotification n{settings.identity, options.title.value_or(settings.product_name),
                        options.body.value_or(""), std::nullopt};
  // An empty sound name counts as none, so n.sound holds either nothing or a non-empty text.
  if (options.sound && !options.sound->empty()) n.sound = options.sound;
  return n;
}

std::string notification_page_script(bool windows) {
  return replace_all(js::kNotificationService, kWindowsFlag, windows ? "true" : "false");
}

Service make_notification_service(NotificationSettings settings, PostNotification post) {
  auto shared = std::make_shared<const NotificationSettings>(std::move(settings));
  CommandFunction notify = [shared,
                            post = std::move(post)](const CommandCall& call) -> CommandResult {
    QOS_TRY_ASSIGN(NotificationOptions options, options_arg(call));
    post(build_notification(options, *shared));
    return nullptr;
  };
  Argument options = args::required<Json>("options",
                                          "notification options: `title`, `body`, "
                                          "`sound` (texts); the other members are "
                                          "only checked for their type")
                         .then([](const CommandCall& call) -> Result<void> {
                           // Same parse as in the command, with the result dropped, so the check
                           // and the command cannot disagree on which options are valid.
                           QOS_TRY(options_arg(call));
                           return success();
                         });
  // Has to be set before `options` is moved into the command table below.
  options.kind = ArgKind::kObject;
  return Service{
      .name = "notification",
      .page_script = notification_page_script(/*windows=*/false),
      .commands =
          {
              {"is_permission_granted",
               RunOn::kWorker,
               {.args = {}, .answer = "`true`, always", .failures = {}},
               [](const CommandCall&) -> CommandResult { return true; }},
              {"request_permission",
               RunOn::kWorker,
               {.args = {}, .answer = "`\"granted\"`, always", .failures = {}},
               [](const CommandCall&) -> CommandResult { return "granted"; }},
              {"notify",
               RunOn::kWorker,
               {.args = {std::move(options)},
                .answer = "`null` at once; the notification is posted afterwards, and a "
                          "failure to post it is not reported",
                .failures = {}},
               std::move(notify)},
          },
      .setup = {},
  };
}

}  // namespace qos::bridge::notification
