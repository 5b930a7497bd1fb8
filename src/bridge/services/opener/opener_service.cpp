/*
 * Implements the page's opener commands on top of the three system functions held in OpenerSystem.
 * open_url checks the scope, builds the program's arguments and launches it, and the first step
 * that fails ends the command with its error. reveal_item_in_dir resolves the paths, encodes them
 * as file addresses and passes them on in one call. Both commands share one const OpenerSystem and
 * run on workers, so its functions must not count on being called from the main thread.
 */
#include "bridge/services/opener/opener_service.h"

#include <utility>

#include "bridge/services/opener/detached_launch.h"
#include "bridge/services/opener/reveal.h"
#include "bridge/services/opener/url_scope.h"
#include "embedded/bootstrap_scripts.h"

namespace qos::bridge::opener {

// launch_detached does no path search, so opener_program has to be a path and not a bare command
// name.
OpenerSystem linux_opener_system(
    std::string opener_program,
    std::function<Result<void>(const std::vector<std::string>&)> show_items) {
  return OpenerSystem{
      .open_argv =
          [program = std::move(opener_program)](std::string_view url,
                                                const std::optional<std::string>& with) {
            return linux_open_argv(program, url, with);
          },
      .launch = launch_detached,
      .show_items = std::move(show_items),
  };
}

Service make_opener_service(OpenerSystem system) {
  // The command closures hold this copy, which keeps the system functions alive after this
  // function has returned.
  auto shared = std::make_shared<const OpenerSystem>(std::move(system));

  CommandFunction open_url = [shared](const CommandCall& call) -> CommandResult {
    QOS_TRY_ASSIGN(std::string url, call.arg<std::string>("url"));
    QOS_TRY_ASSIGN(std::optional<std::string> with, call.optional_arg<std::string>("with"));
    // Must stay ahead of the launch, as nothing later in this command asks whether the page may
    // open the address. `with` is checked as sent: "inAppBrowser" needs an entry whose `app`
    // admits it, although linux_open_argv then treats it as absent.
    QOS_TRY(check_url_scope(call.scope(), url, with));
    // A named application that the scope admits can still fail here, because linux_open_argv
    // refuses it.
    QOS_TRY_ASSIGN(OpenArgv argv, shared->open_argv(url, with));
    QOS_TRY(shared->launch(argv));
    return nullptr;
  };

  CommandFunction reveal_item_in_dir = [shared](const CommandCall& call) -> CommandResult {
    QOS_TRY_ASSIGN(std::vector<std::string> paths, call.arg<std::vector<std::string>>("paths"));
    // All paths are resolved before the file manager is asked, so one bad path among several means
    // that none is shown.
    QOS_TRY_ASSIGN(std::vector<std::string> canonical, canonical_paths(paths));
    std::vector<std::string> uris;
    uris.reserve(canonical.size());
    for (const std::string& path : canonical) uris.push_back(file_uri(path));
    QOS_TRY(shared->show_items(uris));
    return nullptr;
  };

  // No grant admits it, so the bridge refuses it first; should a grant ever
  // name it, it still opens nothing.
  CommandFunction open_path = [](const CommandCall& call) -> CommandResult {
    // The argument is read first, so a missing `path` gives an argument error and not the refusal
    // below.
    QOS_TRY_ASSIGN(std::string path, call.arg<std::string>("path"));
    return make_error("Not allowed to open path " + path);
  };

  return Service{
      .name = "opener",
      .page_script = std::string(js::kOpenerService),
      .commands =
          {
              {"open_url",
               RunOn::kWorker,
               {.args = {args::required<std::string>("url", "the address, as the page wrote it"),
                         args::optional<std::string>("with", "an application; no grant admits it")},
                .answer = "`null` once the system's opener has been started",
                .failures = {"Not allowed to open url {url}",
                             "Not allowed to open url {url} with {with}",
                             "Opening with a named application is not supported on this system",
                             "(the system's error text when the opener cannot be started)"}},
               std::move(open_url)},
              {"reveal_item_in_dir",
               RunOn::kSlowWorker,
               {.args = {args::required<std::vector<std::string>>(
                    "paths", "array of texts, existing paths")},
                .answer = "`null` once the file manager was asked to show the items selected",
                .failures = {"(the system's error text for a path that cannot be resolved)",
                             "(the file manager's error text)"}},
               std::move(reveal_item_in_dir)},
              {"open_path",
               RunOn::kWorker,
               {.args = {args::required<std::string>("path")},
                .answer = "never: refused by the grants, and by the command",
                .failures = {"Not allowed to open path {path}"}},
               std::move(open_path)},
          },
      .setup = {},
  };
}

}  // namespace qos::bridge::opener
