/*
 * Lets a page look for an update, fetch its package and put it in place, keeping what it finds
 * between calls as resources of the calling webview. `check` stores an update and answers its id;
 * `download` takes that id and stores a package under a second id; `install` takes both ids, while
 * `download_and_install` goes from the update to the finished install in one call. The settings
 * must be loaded by the setup step before `check` can work. Each step returns its error at once,
 * so later steps and their side effects do not happen. The declarations at the end also list
 * arguments, answers and failure texts, which have to be kept in step with the code that reads and
 * produces them.
 */
#include "bridge/services/updater/updater_service.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/url.h"
#include "update/install/bundle_installer.h"
#include "update/install/update_install.h"
#include "update/package_download.h"
#include "update/updater_settings.h"

namespace qos::bridge::updater {
namespace {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Gives an update a type of its own in the webview's resource table, so that `find_resource` can
// ask for it by type as well as by id.
struct UpdateResource : Resource {
  explicit UpdateResource(update::AvailableUpdate u) : update(std::move(u)) {}
  update::AvailableUpdate update;
};

// Holds a whole downloaded package in memory from the end of `download` until `install` succeeds
// and closes the id.
struct PackageResource : Resource {
  explicit PackageResource(update::PackageBytes b) : bytes(std::move(b)) {}
  update::PackageBytes bytes;
};

// One instance is shared by the setup step and the commands that need the host or the settings;
// `make_updater_service` creates it.
struct State {
  UpdaterHost host;
  // Read once by the setup step, before any command can run.
  std::optional<update::UpdaterSettings> settings;
};

// The single wording for a failed lookup, whichever of the two resource types was asked for. The
// failure lists below repeat it with a placeholder for the number.
Error invalid_resource(ResourceId id) {
  return make_error("The resource id " + std::to_string(id) + " is invalid.");
}

// Looks in the table of the calling webview, so an id counts only together with the webview that
// got it. The result shares ownership: a command can go on using the resource even if its table
// entry is closed meanwhile.
template <typename T>
Result<std::shared_ptr<T>> find_resource(const CommandCall& call, ResourceId id) {
  std::shared_ptr<T> found = call.host().resources(call.webview_label()).get<T>(id);
  if (!found) return invalid_resource(id);
  return found;
}

// An absent argument comes back as an empty optional, which is not an error: the callers then keep
// the limit they already have.
Result<std::optional<std::chrono::milliseconds>> read_timeout(const CommandCall& call) {
  return call.optional_duration_arg("timeout");
}

// Stops at the first pair that fails, testing its name before its value. An absent list passes, as
// does an empty one.
Result<void> check_headers(const std::optional<HeaderPairs>& pairs) {
  if (pairs) {
    for (const auto& [name, value] : *pairs) {
      QOS_TRY(update::check_header_name(name));
      QOS_TRY(update::check_header_value(value));
    }
  }
  return success();
}

// Reads and judges in one step, for the check. The download commands read the list raw in
// `download_args` and call `check_headers` later.
Result<std::optional<HeaderPairs>> read_headers(const CommandCall& call) {
  QOS_TRY_ASSIGN(std::optional<HeaderPairs> pairs, call.optional_arg<HeaderPairs>("headers"));
  QOS_TRY(check_headers(pairs));
  return pairs;
}

// The check judges names and values with the arguments; a download only once
// it has found its update, so an unknown `rid` is what it answers first.
Argument headers_decl() {
  return args::optional<HeaderPairs>("headers", "array of [name, value] text pairs")
      .then([](const CommandCall& call) -> Result<void> {
        // Just the verdict matters here, so the pairs are dropped; `check_options` reads them
        // again for use.
        QOS_TRY(read_headers(call));
        return success();
      });
}

// Has no check attached, unlike `headers_decl`: `update_for_download` judges the pairs once the
// update is found. Attaching one here would let a bad header be reported ahead of an unknown
// `rid`.
Argument download_headers_decl() {
  return args::optional<HeaderPairs>("headers",
                                     "array of [name, value] text pairs, judged after `rid`");
}

// The day in the text is 24 * 60 * 60 * 1000 = 86400000 milliseconds. The value itself is read as
// a duration by `read_timeout`.
Argument timeout_decl() {
  return args::optional<std::uint64_t>("timeout", "milliseconds, at most a day (86400000)");
}

// The URL is parsed to judge it and then discarded; `check_options` parses it again and keeps the
// result.
Argument proxy_decl() {
  return args::optional<std::string>("proxy", "a URL")
      .then([](const CommandCall& call) -> Result<void> {
        QOS_TRY_ASSIGN(std::optional<std::string> proxy, call.optional_arg<std::string>("proxy"));
        if (proxy) QOS_TRY(parse_url(*proxy));
        return success();
      });
}

// Turns the page's arguments into options, starting from the defaults, which stand wherever an
// argument is absent. With several bad arguments the first one read decides the error: headers,
// then time limit, proxy, target and downgrades.
Result<update::CheckOptions> check_options(const CommandCall& call) {
  update::CheckOptions options;
  QOS_TRY_ASSIGN(std::optional<HeaderPairs> headers, read_headers(call));
  // For the check a repeated name replaces the earlier value.
  if (headers) {
    // With the pairs `["A", "1"]` and `["A", "2"]`, the check sends `A: 2`. The strings can be
    // moved out because `headers` is a local copy.
    for (auto& [name, value] : *headers)
      update::set_header(options.headers, std::move(name), std::move(value));
  }
  QOS_TRY_ASSIGN(options.timeout, read_timeout(call));
  QOS_TRY_ASSIGN(std::optional<std::string> proxy, call.optional_arg<std::string>("proxy"));
  if (proxy) {
    QOS_TRY_ASSIGN(Url parsed, parse_url(*proxy));
    // Keeps the parser's written form of the address instead of the page's own text.
    options.proxy = parsed.href();
  }
  QOS_TRY_ASSIGN(options.custom_target, call.optional_arg<std::string>("target"));
  QOS_TRY_ASSIGN(std::optional<bool> downgrades, call.optional_arg<bool>("allowDowngrades"));
  // An absent `allowDowngrades` and an explicit false both leave the default version rule in
  // place.
  if (downgrades.value_or(false)) options.version_rule = update::VersionRule::kAnyDifferent;
  return options;
}

// The manifest's date in RFC 3339 form, or null.
Result<Json> written_date(const update::AvailableUpdate& update) {
  // A manifest without a date is an ordinary case and becomes JSON null, unlike a date that cannot
  // be written, which fails the whole check.
  if (!update.date) return Json(nullptr);
  Result<std::string> written = update.date->format();
  // Replaces the formatter's own error with one fixed text, the one `check_failures` lists.
  if (!written) return make_error("Failed to format date");
  return Json(std::move(written).value());
}

// The arguments are judged before the settings are looked at, so a malformed header is reported
// even when no endpoints are configured.
CommandResult check(const State& state, const CommandCall& call) {
  QOS_TRY_ASSIGN(update::CheckOptions options, check_options(call));
  if (!state.settings) return make_error("Updater does not have any endpoints set.");
  // Asked for on each call, after the cheap tests above have passed.
  QOS_TRY_ASSIGN(update::CheckEnvironment environment, state.host.environment());
  QOS_TRY_ASSIGN(update::UpdateChecker checker,
                 update::UpdateChecker::create(*state.settings, state.host.version,
                                               std::move(options), std::move(environment)));
  QOS_TRY_ASSIGN(std::optional<update::AvailableUpdate> found, checker.check());
  // No update is a success with a null answer, and adds nothing to the resource table.
  if (!found) return nullptr;
  // Written before the update is stored, so a failure stores nothing.
  QOS_TRY_ASSIGN(Json date, written_date(*found));
  const update::AvailableUpdate& update = *found;
  // `update` is a const reference, so the resource receives a copy and the fields read for the
  // answer below stay intact.
  const ResourceId rid =
      call.host().resources(call.webview_label()).add(std::make_shared<UpdateResource>(update));
  return Json{
      {"rid", rid},
      {"currentVersion", update.current_version},
      {"version", update.version},
      {"date", std::move(date)},
      {"body", update.body ? Json(*update.body) : Json(nullptr)},
      {"rawJson", update.raw_json},
  };
}

// The arguments of `download` and `download_and_install`, all read before
// the command takes its first step.
struct DownloadArgs {
  ResourceId rid = 0;
  std::optional<HeaderPairs> headers;
  std::optional<std::chrono::milliseconds> timeout;
  // Optional because the struct is created before the channel has been read. `download_args` fills
  // it on every successful return, which is why the commands may dereference it without a test.
  std::optional<Channel> channel;
};

// Reads without judging the headers or looking up `rid`; both are left to `update_for_download`,
// which must run next.
Result<DownloadArgs> download_args(const CommandCall& call) {
  DownloadArgs args;
  QOS_TRY_ASSIGN(args.rid, call.arg<ResourceId>("rid"));
  QOS_TRY_ASSIGN(args.headers, call.optional_arg<HeaderPairs>("headers"));
  QOS_TRY_ASSIGN(args.timeout, read_timeout(call));
  QOS_TRY_ASSIGN(Channel channel, call.channel_arg("onEvent"));
  args.channel.emplace(std::move(channel));
  return args;
}

// The update named by `rid`, with the download's own headers and time limit.
Result<update::AvailableUpdate> update_for_download(const CommandCall& call, DownloadArgs& args) {
  QOS_TRY_ASSIGN(std::shared_ptr<UpdateResource> stored,
                 find_resource<UpdateResource>(call, args.rid));
  // Must stay below the lookup: this order makes an unknown `rid` win over a bad header.
  QOS_TRY(check_headers(args.headers));
  // Works on a copy. The overrides below thus last for one download, and a later one with the same
  // `rid` starts again from what the check stored.
  update::AvailableUpdate update = stored->update;
  // Here the pairs replace the check's headers as given, repeats included.
  if (args.headers) update.transfer.headers = std::move(*args.headers);
  // Without a `timeout` argument the time limit stored with the update stays in force.
  if (args.timeout) update.transfer.timeout = args.timeout;
  return update;
}

// The download events, as the page's channel receives them.
constexpr MessageDeclaration kStarted{
    "Started", "`{ contentLength }`: integer, or null without a `Content-Length`",
    "once, just before the first `Progress`"};
// The same constants supply the names that are sent and the declared channel messages, so a
// renamed event changes in both places.
constexpr MessageDeclaration kProgress{"Progress", "`{ chunkLength }`: integer",
                                       "after each chunk received"};
// Tells the page that the transfer is over, not that the package was accepted: the command can
// still fail afterwards.
constexpr MessageDeclaration kFinished{"Finished", "",
                                       "once, after the last chunk, before the signature check"};

// The download events of one command, sent on the page's channel.
struct DownloadEvents {
  Channel channel;
  // Set by the first chunk and not reset, so one object serves one download.
  bool started = false;

  // The callback holds `this`, so the object must neither move nor die while the download runs;
  // both commands keep it as a local across the call. Chunks of 4096 and 1000 bytes with a known
  // length of 5096 give `Started` with 5096, then `Progress` with 4096 and `Progress` with 1000.
  update::ChunkCallback on_chunk() {
    return [this](size_t chunk_length, std::optional<uint64_t> content_length) {
      // `Started` waits for the first chunk, because the content length arrives with it. A
      // transfer that delivers no chunk sends no `Started`.
      if (!started) {
        started = true;
        channel.send(Json{
            {"event", kStarted.name},
            {"data", {{"contentLength", content_length ? Json(*content_length) : Json(nullptr)}}}});
      }
      // Passes on the size of this chunk alone; no running total is kept, so a page that shows
      // progress has to add the sizes up.
      channel.send(Json{{"event", kProgress.name}, {"data", {{"chunkLength", chunk_length}}}});
    };
  }
  // Does not look at `started`, and has the same lifetime needs as `on_chunk`.
  update::FinishedCallback on_finished() {
    return [this] { channel.send(Json{{"event", kFinished.name}}); };
  }
};

// Shared by `download` and `download_and_install`, which both read their arguments through
// `download_args`; a change to one belongs in the other.
std::vector<Argument> download_decl() {
  return {args::required<ResourceId>("rid", "an update's resource id, from `check`"),
          download_headers_decl(), timeout_decl(),
          args::channel("onEvent", {kStarted, kProgress, kFinished})};
}

// What finding the running application may end with (the updater's check
// and install both start from it).
std::vector<std::string> running_app_failures() {
  // Words in braces stand for values filled in at run time, and an entry in parentheses describes
  // a text that comes from elsewhere. The other failure lists follow the same convention.
  return {"The executable path `{path}` contains a symbolic link",
          "Failed to determine updater package extract path.",
          "(the system's error text when the running executable cannot be found)"};
}

// What a check may end with: its arguments, the running application, the
// transfer, the manifest and the choice of package. tests/reference reads
// the code that makes these texts and fails on one missing here.
std::vector<std::string> check_failures() {
  std::vector<std::string> texts = {
      "invalid HTTP header name", "failed to parse header value",
      "(the URL parser's error text for `proxy` or for an endpoint's address)",
      "Updater does not have any endpoints set."};
  for (std::string& text : running_app_failures()) texts.push_back(std::move(text));
  for (const char* text :
       {"(the HTTP client's error text: connection, TLS, time limit, size limit)",
        "Could not fetch a valid release JSON from the remote",
        // A manifest the last endpoint answered that cannot be read.
        "duplicate field `version`", "missing field `version`", "missing field `url`",
        "missing field `{field}`", "invalid type: {found}, expected {expected}",
        "invalid value for `pub_date`: {reason}",
        "(the version reader's error text for the manifest's `version`)",
        "the `url` field was not set on the updater response",
        "the `signature` field was not set on the updater response",
        "The release package URL must use a secure protocol like `https`.",
        "the platform `{target}` was not found in the response `platforms` object",
        "None of the fallback platforms `{platforms}` were found in the response `platforms` "
        "object",
        "Failed to format date"})
    texts.emplace_back(text);
  return texts;
}

// What a download may end with, before and after the transfer.
std::vector<std::string> download_failures() {
  // Includes the lookup and header errors of `update_for_download`, which come before any
  // transfer, and the signature errors, which come after it.
  return {"The resource id {rid} is invalid.", "invalid HTTP header name",
          "failed to parse header value", "`Download request failed with status: {status}`",
          "(the HTTP client's error text: connection, TLS, time limit, size limit)",
          // The signature's base64 text.
          "Invalid symbol {byte}, offset {offset}.", "Invalid last symbol {byte}, offset {offset}.",
          "Invalid input length.", "Invalid padding", "Invalid encoding in minisign data",
          "The value `{value}` does not decode to text: it must be the base64 form of the "
          "signature or key file, given as a string",
          "This signature algorithm is not supported by this implementation",
          "The signature verification failed",
          "The signature was created with a different key than the one provided"};
}

// Has no resource id text, because `download_and_install` joins this list to `download_failures`,
// which already holds one.
std::vector<std::string> install_failures() {
  std::vector<std::string> texts = running_app_failures();
  for (const char* text :
       {"the package is not a gzip-compressed archive",
        "Refused to extract the archive member `{member}`: {reason}",
        "(the archive reader's error text, or \"failed to read the package\")",
        "The package is not a complete application: {reason}",
        "The package holds no executable `{name}`",
        "The package's `{name}` is not a program for this machine",
        "The package's `{name}` carries no version marker",
        "The package holds version {version} where the update announced {version}",
        "The package's `{name}` needs the library `{library}`, which this machine lacks",
        "The package's `{name}` needs version `{version}` of `{library}`, which this machine "
        "lacks",
        "The package's `{name}` needs the symbol `{symbol}`, which this machine's libraries lack",
        "This machine's loader cannot load the package's `{name}`: {the loader's complaint}",
        "This machine's loader cannot load the package's `{name}`: it ended with status {status}",
        "This machine's loader did not finish reading the package's `{name}` in time",
        "This machine's loader said more than {size} bytes about the package's `{name}`",
        "The package's `{name}` cannot be checked against this machine's libraries: {reason}",
        "Refusing to replace `{directory}`: {reason}",
        // The install lock beside the application, which another user may
        // have replaced.
        "the install lock `{path}` is not a regular file",
        "the install lock `{path}` has more than one link",
        "the install lock `{path}` is open to every user",
        "(the system's error text when a file of the update cannot be read, written, moved "
        "or removed)"})
    texts.emplace_back(text);
  // Taken from the installer's own constant instead of being written out again, so the two cannot
  // drift apart.
  texts.emplace_back(update::kPlacementFailed);
  return texts;
}

// Stores the package after the download has succeeded, so a failed one leaves no new id behind.
// The bytes stay on this side; the page gets just the number to hand to `install`.
CommandResult download(const CommandCall& call) {
  QOS_TRY_ASSIGN(DownloadArgs args, download_args(call));
  QOS_TRY_ASSIGN(update::AvailableUpdate update, update_for_download(call, args));
  // `update_for_download` has taken what it needs from `args` by now, so the channel can be moved
  // out.
  DownloadEvents events{std::move(*args.channel)};
  QOS_TRY_ASSIGN(update::PackageBytes package,
                 update::download_update(update, events.on_chunk(), events.on_finished()));
  return call.host()
      .resources(call.webview_label())
      .add(std::make_shared<PackageResource>(std::move(package)));
}

// Both ids are read before either is looked up, and the update is looked up first, so with two
// unknown ids the error names `updateRid`.
CommandResult install(const State& state, const CommandCall& call) {
  QOS_TRY_ASSIGN(ResourceId update_rid, call.arg<ResourceId>("updateRid"));
  QOS_TRY_ASSIGN(ResourceId bytes_rid, call.arg<ResourceId>("bytesRid"));
  QOS_TRY_ASSIGN(std::shared_ptr<UpdateResource> stored,
                 find_resource<UpdateResource>(call, update_rid));
  QOS_TRY_ASSIGN(std::shared_ptr<PackageResource> package,
                 find_resource<PackageResource>(call, bytes_rid));
  // A failure returns here, before the close below, so the package stays stored and the page can
  // call `install` again without a new download.
  QOS_TRY(update::install_update(stored->update, package->bytes, state.host.run_privileged));
  // Releases the table's hold on the package alone; the update keeps its id. The local `package`
  // still owns the bytes until the function returns.
  call.host().resources(call.webview_label()).close(bytes_rid);
  return nullptr;
}

// Prepares exactly as `download` does, but the package never enters the resource table. The stored
// update remains there whether this succeeds or fails.
CommandResult download_and_install(const State& state, const CommandCall& call) {
  QOS_TRY_ASSIGN(DownloadArgs args, download_args(call));
  QOS_TRY_ASSIGN(update::AvailableUpdate update, update_for_download(call, args));
  DownloadEvents events{std::move(*args.channel)};
  // `events` lives until this call returns, which both callbacks depend on.
  QOS_TRY(update::download_and_install(update, events.on_chunk(), events.on_finished(),
                                       state.host.run_privileged));
  return nullptr;
}

}  // namespace

Service make_updater_service(UpdaterHost host) {
  // The closures below each hold a share of the state, so it lives as long as any of them does and
  // outlasts this function.
  auto state = std::make_shared<State>();
  state->host = std::move(host);
  return Service{
      .name = "updater",
      .page_script = {},
      .commands =
          {
              {"check",
               RunOn::kSlowWorker,
               {.args = {headers_decl(), timeout_decl(), proxy_decl(),
                         args::optional<std::string>("target",
                                                     "a platform key, replacing this "
                                                     "machine's"),
                         args::optional<bool>("allowDowngrades",
                                              "offer any version other than the running one")},
                .answer = "`null` when there is no update, else `{ rid, currentVersion, version, "
                          "date, body, rawJson }` (`date` in RFC 3339 form or null, `body` the "
                          "notes or null, `rawJson` the whole manifest)",
                .failures = check_failures()},
               [state](const CommandCall& call) { return check(*state, call); }},
              {"download",
               RunOn::kSlowWorker,
               {.args = download_decl(),
                .answer = "the downloaded, verified package's resource id (integer)",
                .failures = download_failures()},
               [](const CommandCall& call) { return download(call); }},
              {"install",
               RunOn::kSlowWorker,
               {.args = {args::required<ResourceId>("updateRid", "an update's resource id"),
                         args::required<ResourceId>("bytesRid",
                                                    "a package's resource id, from "
                                                    "`download`")},
                .answer = "`null`; the package's resource is released, the shell keeps running "
                          "the old version until `plugin:process|restart`",
                .failures =
                    [] {
                      // `install` looks up two ids, and this one text covers both.
                      std::vector<std::string> texts = {"The resource id {id} is invalid."};
                      for (std::string& text : install_failures()) texts.push_back(std::move(text));
                      return texts;
                    }()},
               [state](const CommandCall& call) { return install(*state, call); }},
              {"download_and_install",
               RunOn::kSlowWorker,
               {.args = download_decl(),
                .answer = "`null`; nothing is kept, the shell keeps running the old version "
                          "until `plugin:process|restart`",
                .failures =
                    [] {
                      std::vector<std::string> texts = download_failures();
                      // The strings can be moved because `install_failures` returns a fresh list,
                      // which the loop keeps alive until it ends.
                      for (std::string& text : install_failures()) texts.push_back(std::move(text));
                      return texts;
                    }()},
               [state](const CommandCall& call) { return download_and_install(*state, call); }},
          },
      // An unreadable entry (an endpoint without https, say) stops the shell.
      .setup = [state](const Json& settings) -> Result<void> {
        // On an error the assignment does not take place and the error goes back to whoever runs
        // the setup; on success `check` finds the settings through the shared state.
        QOS_TRY_ASSIGN(state->settings, update::UpdaterSettings::from_json(settings));
        return success();
      },
  };
}

}  // namespace qos::bridge::updater
