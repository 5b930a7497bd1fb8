/*
 * Takes page calls from two transports, runs them, and sends answers, events and channel messages
 * back. receive_message and receive_request turn raw input into a BridgeCall, stamp it with the
 * webview's current document and pass it to dispatch, which checks key, grant, service and command
 * in that order. The first transport is answered through its responder, the second by a script
 * evaluated in the page. A service has to be registered before setup_services and
 * bootstrap_scripts run, since both walk the list as it stands.
 */
#include "bridge/page_bridge.h"

#include <charconv>
#include <exception>
#include <iostream>

#include "base/text.h"
#include "bridge/bridge_command.h"
#include "bridge/invoke_key.h"
#include "bridge/page_calls.h"
#include "bridge/services/event/event_service.h"
#include "embedded/bootstrap_scripts.h"

namespace qos::bridge {

namespace {

// Channel messages below these sizes travel inside the evaluated script;
// larger ones wait in the store for the page to fetch them.
constexpr std::size_t kInlineJsonLimit = 8192;
constexpr std::size_t kInlineBytesLimit = 1024;

Answer failure(std::string text) { return Answer{false, Body{Json(std::move(text))}}; }

Answer to_answer(CommandResult result) {
  if (!result.ok()) return failure(result.error().message);
  if (result.is_bytes()) return Answer{true, Body{result.bytes()}};
  return Answer{true, Body{result.json()}};
}

// The declared arguments are checked where the command runs, in their
// order, so the first failure is the one the command would have met.
// No exception leaves a command: it becomes the call's failure.
Answer run_command(const Command& command, const CommandCall& call) {
  try {
    // With no declared arguments the loop does nothing and the handler is the first to look at the
    // call.
    for (const Argument& argument : command.declaration.args) {
      Result<void> checked = argument.check(call);
      if (!checked.ok()) return failure(std::move(checked).error().message);
    }
    return to_answer(command.run(call));
  } catch (const std::exception& e) {
    return failure(e.what());
  } catch (...) {
    return failure("command failed");
  }
}

}  // namespace

PageBridge::PageBridge(shell::Platform& platform, GrantCheck grants, BridgeOptions options)
    : platform_(platform),
      grants_(std::move(grants)),
      options_(std::move(options)),
      events_(*this),
      pool_(options_.worker_threads),
      slow_pool_(options_.slow_worker_threads) {
  // Registered ahead of all other services: find_service returns the first match, so a later
  // service of the same name cannot take its place. The handler captures `this`, which ties it to
  // this bridge object.
  Service channel;
  channel.name = std::string(kChannelService);
  channel.commands = {{"fetch",
                       RunOn::kMainThread,
                       {.args = {},
                        .answer = "the stored message, as bytes; the call carries its number "
                                  "in the `" +
                                  std::string(kChannelIdHeader) + "` header",
                        .failures = {"missing channel id header", "data not found"}},
                       [this](const CommandCall& call) { return fetch_channel_data(call); }}};
  services_.push_back(std::move(channel));
}

PageBridge::~PageBridge() = default;

void PageBridge::register_service(Service service) { services_.push_back(std::move(service)); }

// Stops at the first service that fails and names it in the error; the services before it remain
// set up. A service without an entry in `settings` is set up with null.
Result<void> PageBridge::setup_services(const Json& settings) {
  for (const Service& service : services_) {
    if (!service.setup) continue;
    Json entry = nullptr;
    if (settings.is_object() && settings.contains(service.name)) entry = settings[service.name];
    Result<void> done = service.setup(entry);
    if (!done.ok()) return make_error(service.name + ": " + done.error().message);
  }
  return success();
}

// The order is fixed: the bridge object, the transport, the labels, the core, then the services'
// own scripts in order of registration. Key and labels pass through script_json because they are
// put into script source as literals.
std::vector<std::string> PageBridge::bootstrap_scripts(std::string_view window_label,
                                                       std::string_view webview_label) const {
  std::vector<std::string> scripts;
  // The internal bridge object only: no public API object on the page.
  scripts.emplace_back(js::kBridgeGlobal);
  scripts.push_back(
      replace_all(js::kTransport, "__QUINTARA_INVOKE_KEY__", script_json(options_.invoke_key)));
  std::string metadata =
      replace_all(js::kMetadata, "__QUINTARA_WINDOW_LABEL__", script_json(window_label));
  scripts.push_back(
      replace_all(metadata, "__QUINTARA_WEBVIEW_LABEL__", script_json(webview_label)));
  scripts.push_back(replace_all(js::kCore, "__QUINTARA_FREEZE_PROTOTYPE__",
                                options_.freeze_prototype ? "true" : "false"));
  for (const Service& service : services_)
    if (!service.page_script.empty()) scripts.push_back(service.page_script);
  return scripts;
}

const Service* PageBridge::find_service(std::string_view name) const {
  for (const Service& service : services_)
    if (service.name == name) return &service;
  return nullptr;
}

void PageBridge::report_wrong_key() const {
  std::cerr << "quintara-os: dropped a page bridge call that carried a wrong invoke key\n";
}

// Remembers the id pair of a call that came by the first transport, so that receive_message can
// recognise the same call arriving by the second one and not run it twice.
void PageBridge::note_scheme_call(std::string_view webview_label, std::uint32_t callback,
                                  std::uint32_t error) {
  // Enough for every call a document can have in flight at once; older ones
  // have long had their answer or their copy.
  constexpr std::size_t kRemembered = 4096;
  auto it = scheme_calls_.find(webview_label);
  if (it == scheme_calls_.end())
    it = scheme_calls_.emplace(std::string(webview_label), SchemeCalls{}).first;
  SchemeCalls& calls = it->second;
  std::uint64_t document = channel_store_.current_document(webview_label);
  // Id pairs count for one document only. When the first call of document 4 arrives, the pairs of
  // document 3 are thrown away, since the new page may use the same numbers for other calls.
  if (calls.document != document) calls = SchemeCalls{.document = document, .ids = {}, .order = {}};
  // A repeated pair is not queued again. `order` and `ids` thus hold the same pairs, and dropping
  // the oldest entry cannot forget a pair that is queued a second time.
  if (!calls.ids.insert({callback, error}).second) return;
  calls.order.emplace_back(callback, error);
  // The 4097th distinct pair pushes out the first, which leaves 4096.
  if (calls.order.size() > kRemembered) {
    calls.ids.erase(calls.order.front());
    calls.order.pop_front();
  }
}

bool PageBridge::sent_by_scheme(std::string_view webview_label, std::uint32_t callback,
                                std::uint32_t error) {
  auto it = scheme_calls_.find(webview_label);
  if (it == scheme_calls_.end()) return false;
  // Between a document change and the next scheme call the entry still holds the old page's pairs;
  // they must not silence a call of the new page.
  if (it->second.document != channel_store_.current_document(webview_label)) return false;
  return it->second.ids.contains({callback, error});
}

void PageBridge::receive_message(std::string_view message, const CallerFacts& caller) {
  ReadCall read = read_handler_message(message, options_.invoke_key, caller);
  if (auto* dropped = std::get_if<DroppedCall>(&read)) {
    if (dropped->wrong_key) report_wrong_key();
    return;
  }
  // Holds the label and origin by value, because a worker's answer can come after `caller` is
  // gone. One of the two ids is run, the first for success and the second for failure.
  auto answer_by_script = [this, label = caller.webview_label, origin = origin_of(caller.page_url)](
                              std::uint32_t ok_id, std::uint32_t error_id, Answer a) {
    std::uint32_t id = a.ok ? ok_id : error_id;
    if (const Bytes* bytes = std::get_if<Bytes>(&a.value)) {
      evaluate_script(label, origin, run_callback_bytes_script(id, *bytes));
    } else {
      evaluate_script(label, origin, run_callback_script(id, std::get<Json>(a.value)));
    }
  };
  if (auto* refused = std::get_if<RefusedCall>(&read)) {
    // The first transport already answers this call, so a refusal from here would be a second
    // answer.
    if (sent_by_scheme(caller.webview_label, refused->callback, refused->error)) return;
    answer_by_script(refused->callback, refused->error, failure(std::move(refused->text)));
    return;
  }
  BridgeCall& call = std::get<BridgeCall>(read);
  if (sent_by_scheme(call.webview_label, call.callback, call.error)) return;
  // Taken on arrival, not when the command finishes. If the page reloads meanwhile, large channel
  // messages sent under this number are refused by the store instead of being kept for the wrong
  // page.
  call.document = channel_store_.current_document(call.webview_label);
  // Both ids are copied out now because `call` is moved away in the dispatch below.
  std::uint32_t ok_id = call.callback;
  std::uint32_t error_id = call.error;
  dispatch(std::move(call), [answer_by_script, ok_id, error_id](Answer a) {
    answer_by_script(ok_id, error_id, std::move(a));
  });
}

// Lets a transport judge a request by its head. A refusal is reported here, so a request turned
// away should not go on to receive_request as well, which reports wrong keys itself.
bool PageBridge::admits_request(const SchemeRequest& head) const {
  if (scheme_request_may_be_read(head, options_.invoke_key)) return true;
  report_wrong_key();
  return false;
}

// `respond` is not called for kPreflight or kRejected; the transport has to finish those requests
// itself.
PageBridge::RequestFate PageBridge::receive_request(const SchemeRequest& request,
                                                    const CallerFacts& caller, Responder respond) {
  ReadCall read = read_scheme_request(request, options_.invoke_key, caller);
  if (std::holds_alternative<Preflight>(read)) return RequestFate::kPreflight;
  if (auto* dropped = std::get_if<DroppedCall>(&read)) {
    if (dropped->wrong_key) report_wrong_key();
    return RequestFate::kRejected;
  }
  if (auto* refused = std::get_if<RefusedCall>(&read)) {
    note_scheme_call(caller.webview_label, refused->callback, refused->error);
    respond(failure(std::move(refused->text)));
    return RequestFate::kAnswered;
  }
  BridgeCall& call = std::get<BridgeCall>(read);
  // Noted before dispatch, so that a copy arriving by the second transport is recognised even
  // while the command is still running.
  note_scheme_call(call.webview_label, call.callback, call.error);
  call.document = channel_store_.current_document(call.webview_label);
  dispatch(std::move(call), std::move(respond));
  // Also returned while a worker is still busy with the command; `respond` is then called later,
  // on the main thread.
  return RequestFate::kAnswered;
}

// Raising the number is enough to retire the old page: the store drops its messages and refuses
// late ones, and sent_by_scheme stops matching its id pairs.
void PageBridge::document_changed(std::string_view webview_label) {
  channel_store_.replace_document(webview_label);
}

void PageBridge::dispatch(BridgeCall call, Responder respond) {
  // A wrong key gets no answer at all, whereas each refusal further down goes through `respond`.
  if (!invoke_key_matches(options_.invoke_key, call.invoke_key)) {
    report_wrong_key();
    return;
  }
  // `plugin:a|b` gives service `a` and command `b`. The failure texts differ in which part they
  // quote: the grant refusal names the full text, an unknown command its bare name.
  BridgeCommand command = parse_bridge_command(call.command);
  if (!command.is_plugin) {
    // The shell registers no application-level commands.
    respond(failure("Command " + call.command + " not found"));
    return;
  }

  ScopeEntries scope;
  // The channel service is exempt from grants and runs with an empty scope.
  if (command.service != kChannelService) {
    PageOrigin origin = classify_page(call.page_url);
    // With no grant check installed the answer is nullopt, so a bridge set up without one refuses
    // instead of admitting.
    std::optional<ScopeEntries> admitted =
        grants_
            ? grants_(call.command, command.service, call.window_label, call.webview_label, origin)
            : std::nullopt;
    // Refused before the service is looked up, so the answer to a call without a grant does not
    // tell whether such a command exists.
    if (!admitted) {
      respond(failure("Command " + call.command + " not allowed by ACL"));
      return;
    }
    scope = std::move(*admitted);
  }

  const Service* service = find_service(command.service);
  if (service == nullptr) {
    respond(failure("plugin " + command.service + " not found"));
    return;
  }
  const Command* target = service->find(command.command);
  if (target == nullptr) {
    respond(failure("Command " + command.command + " not found"));
    return;
  }

  // Shared because a call run by a worker outlives this function. `declared` is null for an
  // undeclared command, which sets it apart from one that declares an empty argument list;
  // otherwise it points into the registered service.
  auto command_call = std::make_shared<CommandCall>(
      CommandCall::Parts{.service = command.service,
                         .command = command.command,
                         .body = std::move(call.body),
                         .headers = std::move(call.headers),
                         .webview_label = std::move(call.webview_label),
                         .window_label = std::move(call.window_label),
                         .scope = std::move(scope),
                         .document = call.document,
                         .origin = origin_of(call.page_url),
                         .declared = target->declared() ? &target->declaration.args : nullptr},
      *this);
  // Runs and answers before dispatch returns, so a long command of this kind holds up the main
  // thread.
  if (target->run_on == RunOn::kMainThread) {
    respond(run_command(*target, *command_call));
    return;
  }
  // Slow commands have threads of their own, so they cannot occupy those that the other worker
  // commands wait for.
  WorkerPool& pool = target->run_on == RunOn::kSlowWorker ? slow_pool_ : pool_;
  // The command runs on the worker, but its answer goes back through post_to_main, so `respond`
  // need not be thread-safe. The task keeps `this` and `target`, so the bridge and its registered
  // services have to outlive it.
  pool.submit([this, target, command_call, respond = std::move(respond)]() mutable {
    Answer answer = run_command(*target, *command_call);
    platform_.post_to_main([respond = std::move(respond), answer = std::move(answer)]() mutable {
      respond(std::move(answer));
    });
  });
}

CommandResult PageBridge::fetch_channel_data(const CommandCall& call) {
  std::optional<std::string> header = call.header(kChannelIdHeader);
  std::uint32_t id = 0;
  if (!header || header->empty()) return make_error("missing channel id header");
  auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), id);
  // The whole header must be a decimal number that fits 32 bits. `12` is read; `12x`, `+12` and
  // `4294967296` are answered as if the header were missing.
  if (ec != std::errc{} || end != header->data() + header->size())
    return make_error("missing channel id header");
  // Taking removes the message, so fetching the same number twice answers `data not found` the
  // second time.
  std::optional<Bytes> data = channel_store_.take(id);
  if (!data) return make_error("data not found");
  return std::move(*data);
}

// May be called from a worker, since the evaluation itself is posted to the main thread. The label
// is copied because the view may be gone by then, and the script is tied to `origin` beforehand
// because the webview may show another page by the time it runs.
void PageBridge::evaluate_script(std::string_view webview_label, std::string_view origin,
                                 std::string script) {
  platform_.post_to_main([this, label = std::string(webview_label),
                          script = only_in_origin(origin, script)]() mutable {
    platform_.evaluate_script(label, std::move(script));
  });
}

void PageBridge::emit(std::string_view event, Json payload) {
  events_.emit(event, payload, nullptr);
}

void PageBridge::emit_to(const EventTarget& target, std::string_view event, Json payload) {
  events_.emit(event, payload, &target);
}

// A table is made on first use. It sits behind a pointer and clear_resources empties it without
// removing it, so the returned reference outlasts later insertions. The lock covers the map, not
// what the caller then does with the table.
ResourceTable& PageBridge::resources(std::string_view webview_label) {
  std::lock_guard lock(tables_mutex_);
  auto it = tables_.find(webview_label);
  if (it == tables_.end())
    it = tables_.emplace(std::string(webview_label), std::make_unique<ResourceTable>()).first;
  return *it->second;
}

void PageBridge::clear_resources() {
  std::lock_guard lock(tables_mutex_);
  for (auto& [label, table] : tables_) table->clear();
}

void PageBridge::post_to_main(std::function<void()> task) {
  platform_.post_to_main(std::move(task));
}

void PageBridge::deliver_channel_message(std::string_view webview_label, std::string_view origin,
                                         std::uint32_t callback_id, std::uint32_t index,
                                         Body message, std::uint64_t document) {
  if (const Json* json = std::get_if<Json>(&message)) {
    // Invalid UTF-8 is replaced, since the default handling would throw. The limit applies to this
    // compact text in bytes: 8191 travel inline, 8192 are stored.
    std::string text = json->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() < kInlineJsonLimit) {
      evaluate_script(webview_label, origin, channel_message_script(callback_id, index, *json));
      return;
    }
    // Kept only while the document that passed the channel is there to fetch it.
    std::optional<std::uint32_t> id =
        channel_store_.put(webview_label, document, Bytes(text.begin(), text.end()));
    // No id means the document is gone. The message is dropped without a script, as no page is
    // left to fetch it.
    if (id) {
      evaluate_script(webview_label, origin,
                      channel_fetch_script(callback_id, index, *id, /*is_json=*/true));
    }
    return;
  }
  Bytes& bytes = std::get<Bytes>(message);
  // Measured on the raw bytes: 1023 go inline, 1024 wait in the store.
  if (bytes.size() < kInlineBytesLimit) {
    evaluate_script(webview_label, origin, channel_bytes_script(callback_id, index, bytes));
    return;
  }
  std::optional<std::uint32_t> id = channel_store_.put(webview_label, document, std::move(bytes));
  if (id) {
    evaluate_script(webview_label, origin,
                    channel_fetch_script(callback_id, index, *id, /*is_json=*/false));
  }
}

// Goes out as a script of its own, so a large message sent earlier may still be waiting for its
// fetch when this one runs; `index` gives the end its place in the sequence.
void PageBridge::end_channel(std::string_view webview_label, std::string_view origin,
                             std::uint32_t callback_id, std::uint32_t index) {
  evaluate_script(webview_label, origin, channel_end_script(callback_id, index));
}

}  // namespace qos::bridge
