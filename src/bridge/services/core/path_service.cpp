/*
 * Builds the `path` service, whose handlers read their arguments from the call, hand them to the
 * functions in `path::` and return the text or boolean they get back. A bad argument ends a
 * handler before its path function runs. The handlers run on a worker and share no state with each
 * other: the directory environment belongs to the `resolve_directory` handler alone, and `resolve`
 * asks the process for its working directory on each call.
 */
#include "bridge/services/core/core_services.h"
#include "bridge/services/core/path_ops.h"
#include "embedded/bootstrap_scripts.h"

#include <unistd.h>

namespace qos::bridge {

namespace {

// Every path command reads `path` the same way.
Result<std::string> path_arg(const CommandCall& call) { return call.arg<std::string>("path"); }
Argument path_decl() { return args::required<std::string>("path"); }

// Carries either outcome of a path function over into the type a handler returns. Both branches
// move out of `result`, which is a by-value parameter, so the caller's temporary is used up here
// and no text is copied.
CommandResult from(Result<std::string> result) {
  if (!result.ok()) return std::move(result).error();
  return std::move(result).value();
}

std::string current_directory() {
  // getcwd counts the closing null, so a directory of up to 4095 bytes fits. When the call fails,
  // for a longer path or a directory that has been removed, the root stands in, so that `resolve`
  // still has an absolute base.
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

}  // namespace

Service make_path_service(path::DirectoryEnvironment env) {
  Service service;
  service.name = "path";
  service.page_script = std::string(js::kPathData);
  service.commands = {
      {"resolve_directory",
       RunOn::kWorker,
       {.args = {args::required<int>("directory", "a `BaseDirectory` number"),
                 args::optional<std::string>("path", "a path under it")},
        .answer = "the directory (text), with `path` appended when given",
        .failures = {"unknown path"}},
       [env = std::move(env)](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(int directory, call.arg<int>("directory"));
         QOS_TRY_ASSIGN(std::optional<std::string> sub, call.optional_arg<std::string>("path"));
         // The base is looked up before `path` is considered, so an unknown directory number fails
         // even when `path` is absolute and would not need the base.
         QOS_TRY_ASSIGN(std::string base, path::resolve_base_directory(directory, env));
         // A missing and an empty `path` mean the same: the base goes back exactly as it was
         // found, without a pass through normalize.
         if (!sub || sub->empty()) return base;
         // An absolute `path` replaces the base instead of being appended. With the base
         // `/home/u`, `/etc/x` is normalised alone, while `a/b` is normalised as `/home/u/a/b`.
         if (path::is_absolute(*sub)) return path::normalize(*sub);
         return path::normalize(base + "/" + *sub);
       }},
      {"resolve",
       RunOn::kWorker,
       {.args = {args::required<std::vector<std::string>>("paths")},
        .answer = "the absolute, normalised path (text)",
        .failures = {}},
       [](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::vector<std::string> paths,
                        call.arg<std::vector<std::string>>("paths"));
         return path::resolve(paths, current_directory());
       }},
      {"normalize",
       RunOn::kWorker,
       {.args = {path_decl()}, .answer = "the normalised path (text)", .failures = {}},
       [](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string p, path_arg(call));
         return path::normalize(p);
       }},
      {"join",
       RunOn::kWorker,
       {.args = {args::required<std::vector<std::string>>("paths")},
        .answer = "the joined, normalised path (text)",
        .failures = {}},
       [](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::vector<std::string> paths,
                        call.arg<std::vector<std::string>>("paths"));
         return path::join(paths);
       }},
      {"dirname",
       RunOn::kWorker,
       {.args = {path_decl()},
        .answer = "the parent path (text)",
        .failures = {"path does not have a parent"}},
       [](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string p, path_arg(call));
         return from(path::dirname(p));
       }},
      {"extname",
       RunOn::kWorker,
       {.args = {path_decl()},
        .answer = "the extension without its dot (text)",
        .failures = {"path does not have an extension"}},
       [](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string p, path_arg(call));
         return from(path::extname(p));
       }},
      {"basename",
       RunOn::kWorker,
       {.args = {path_decl(), args::optional<std::string>("ext", "a text removed from the name")},
        .answer = "the last component (text)",
        .failures = {"path does not have a basename"}},
       [](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string p, path_arg(call));
         QOS_TRY_ASSIGN(std::optional<std::string> ext, call.optional_arg<std::string>("ext"));
         // `ext` stays an optional down to basename, which can therefore tell an absent extension
         // from an empty one.
         return from(path::basename(p, ext));
       }},
      {"is_absolute",
       RunOn::kWorker,
       {.args = {path_decl()}, .answer = "boolean", .failures = {}},
       [](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string p, path_arg(call));
         return path::is_absolute(p);
       }},
  };
  return service;
}

}  // namespace qos::bridge
