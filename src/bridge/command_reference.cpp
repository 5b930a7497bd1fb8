/*
 * Builds the Markdown reference by walking the grant list and looking each name up among the
 * registered services. The fixed introduction comes first, then the channel service's commands,
 * the events, the granted commands grouped by service, and last the registered commands that no
 * grant admits. The render helpers append each part to one string, and the order of the inputs
 * decides the order of the output, so equal inputs give equal text.
 */
#include "bridge/command_reference.h"

#include <algorithm>

#include "bridge/bridge_command.h"
#include "bridge/page_bridge.h"

namespace qos::bridge {

namespace {

// The failure texts and the sizes 8192 and 1024 are written out by hand here, so a change to those
// in page_bridge.cpp has to be repeated in this text. In a raw string the backslashes before
// backquotes reach the Markdown as they stand.
constexpr std::string_view kIntroduction = R"md(# Commands of the Quintara OS desktop shell

Printed from the shell's own command tables by `qos-command-reference`; do
not edit it by hand. `make reference` writes it anew, and a test fails when it
differs from what the code declares. The dispatcher checks every call against
the same declarations before the command runs.

The panel calls a command as `plugin:<service>|<command>` with one argument
object (the client's `invoke(command, args)`). Its keys are the arguments
below; a key a command does not read is ignored, and an optional argument
that is missing or `null` is absent. A command without a result answers
`null`. Every failure is a text, the same on every run.

## Failures every call may meet

| situation | text |
|---|---|
| the grants do not admit the call | "Command {command} not allowed by ACL" (the full command text) |
| no service has the name | "plugin {service} not found" |
| the service has no such command | "Command {name} not found" (the command name alone) |
| an argument cannot be read | "invalid args \`{key}\` for command \`{name}\`: {reason}" |
| a channel argument is malformed | "invalid channel value \`{value}\`, expected a string in the \`__CHANNEL__:ID\` format" |

The reasons of an argument error:

- "command {name} missing required key {key}": a required key is missing, or
  the arguments are not an object;
- "command {name} expected a value for key {key} but the IPC call used a bytes
  payload": the arguments were sent as bytes;
- the JSON reader's text for a value of the wrong kind, such as "type must be
  string, but is number";
- for integers, "type must be an integer, but is a floating-point number
  {value}" or "number {value} is out of range for the expected signed integer
  ({min} to {max})" (`unsigned` for the unsigned ones);
- the command's own text where it says so below (an event name, a target,
  notification options).

Checks run in the order the arguments are listed; the first failure is the
answer.

## Channels

A `channel` argument is a `Channel` of the client (on the wire, the text
`__CHANNEL__:` and a callback id). Each message reaches the page as
`{ message, index }`, `index` counting from 0; when the shell drops the
channel the page gets `{ end: true, index }`. A JSON message of 8192 bytes or
more (bytes: 1024 or more) waits in the shell until the page fetches it with
`plugin:__channel__|fetch` (no grant needed; the client does it).
)md";

// Has to give the same form as the grant table, because command_reference compares the two as
// plain text to find what is not granted.
std::string full_name(std::string_view service, std::string_view command) {
  return "plugin:" + std::string(service) + "|" + std::string(command);
}

// The first service of a name wins, as in the dispatcher's own lookup. The pointer refers into the
// caller's span.
const Service* find_service(std::span<const Service> services, std::string_view name) {
  for (const Service& s : services)
    if (s.name == name) return &s;
  return nullptr;
}

// Declared failures are literal texts, whose backquotes are part of the
// text, or a description in parentheses.
std::string failure_text(std::string_view failure) {
  std::string out;
  // The size is tested first because front() and back() need a non-empty text. A description such
  // as `(the system's text)` loses its parentheses and is set in asterisks, which tells it apart
  // from a quoted literal.
  if (failure.size() > 1 && failure.front() == '(' && failure.back() == ')') {
    out.append("*").append(failure.substr(1, failure.size() - 2)).append("*");
    return out;
  }
  out.append("\"");
  for (char c : failure) {
    // Without the backslash Markdown would read the backquotes as code marks and swallow them, and
    // the reader would no longer see the exact text.
    if (c == '`') out.append("\\");
    out.push_back(c);
  }
  out.append("\"");
  return out;
}

// The separator row has three columns, so `columns` must name three as well. An empty `data` is
// printed as `none`.
void render_messages(std::string& out, std::string_view heading, std::string_view columns,
                     std::span<const MessageDeclaration> messages) {
  out.append(heading).append("\n").append(columns).append("\n|---|---|---|\n");
  for (const MessageDeclaration& m : messages) {
    out += "| `" + std::string(m.name) + "` | " + (m.data.empty() ? "none" : std::string(m.data)) +
           " | " + std::string(m.when) + " |\n";
  }
}

// Arguments are printed in the order of their declaration, which is also the order run_command
// checks them in, so the table shows which failure comes first.
void render_command(std::string& out, std::string_view service, const Command& command) {
  const Declaration& d = command.declaration;
  out += "\n#### `" + full_name(service, command.name) + "`\n\n";
  out += "Answer: " + d.answer + ".\n\n";
  if (d.args.empty()) {
    out += "Arguments: none.\n";
  } else {
    out += "| argument | kind | required or optional | shape |\n|---|---|---|---|\n";
    for (const Argument& a : d.args) {
      out += "| `" + a.name + "` | " + std::string(arg_kind_name(a.kind)) + " | " +
             (a.optional ? "optional" : "required") + " | " + a.shape + " |\n";
    }
  }
  if (!d.failures.empty()) {
    out += "\nFailures of its own:\n\n";
    for (const std::string& f : d.failures) out += "- " + failure_text(f) + "\n";
  }
  // A second pass over the arguments, so that the message tables follow the finished argument
  // table instead of breaking into its rows.
  for (const Argument& a : d.args) {
    if (!a.messages.empty())
      render_messages(out, "\nMessages on `" + a.name + "`:\n", "| `event` | `data` | when |",
                      a.messages);
  }
}

std::string names_list(const std::vector<std::string>& names) {
  std::string out;
  // The first name opens with a backquote alone, later ones with a comma before it: a and b give
  // "`a`, `b`".
  for (const std::string& n : names) out.append(out.empty() ? "`" : ", `").append(n).append("`");
  return out;
}

}  // namespace

// Goes by what is registered, whether or not a grant admits it.
std::vector<std::string> undeclared_commands(std::span<const Service> services) {
  std::vector<std::string> found;
  for (const Service& s : services)
    for (const Command& c : s.commands)
      if (!c.declared()) found.push_back(full_name(s.name, c.name));
  return found;
}

std::string command_reference(const ReferenceInputs& in) {
  std::string out(kIntroduction);
  // The introduction ends inside its Channels section, so these commands fall under that heading.
  if (const Service* channel = find_service(in.services, kChannelService))
    for (const Command& command : channel->commands) render_command(out, channel->name, command);
  render_messages(out,
                  "\n## Events\n\nEmitted by the shell to the listeners of `listen(name)`, "
                  "each as `{ event, payload, id }`:\n",
                  "| event | payload | when |", in.events);

  // Granted commands by service, in the grant table's order.
  std::vector<std::string> order;
  // Services are listed by first appearance: grants for a, b, a give the order a, b. The loop
  // further down scans the whole grant list again for each service, so the grants of one service
  // need not stand together.
  for (std::string_view granted : in.granted) {
    std::string service = parse_bridge_command(granted).service;
    if (std::find(order.begin(), order.end(), service) == order.end()) order.push_back(service);
  }
  std::vector<std::string> granted_names(in.granted.begin(), in.granted.end());

  out += "\n## Commands\n\nEvery command the grants admit, by service.\n";
  for (const std::string& service_name : order) {
    out += "\n### `" + service_name + "`\n";
    const Service* service = find_service(in.services, service_name);
    std::vector<std::string> not_found;
    for (std::string_view granted : in.granted) {
      // The dispatcher splits a call's command text with the same function, so a granted name is
      // read here as a call to it would be.
      BridgeCommand command = parse_bridge_command(granted);
      if (command.service != service_name) continue;
      // A missing service and a missing command both lead to not_found. They are told apart after
      // the loop, because the dispatcher answers them with different texts.
      const Command* found = service ? service->find(command.command) : nullptr;
      if (found == nullptr) {
        not_found.push_back(command.command);
        continue;
      }
      render_command(out, service_name, *found);
    }
    if (!not_found.empty()) {
      out += "\n";
      if (service == nullptr) {
        out +=
            "Granted, but no service of this name is registered: each of these answers "
            "\"plugin " +
            service_name + " not found\": ";
      } else {
        out +=
            "Granted, but not handled by this shell: each of these answers \"Command {name} "
            "not found\": ";
      }
      out += names_list(not_found) + ".\n";
    }
  }

  // What is registered but no grant admits (the channel fetch is exempt).
  std::vector<std::string> refused;
  for (const Service& s : in.services) {
    // The dispatcher does not ask the grants about this service, so listing its commands as
    // refused would be untrue.
    if (s.name == kChannelService) continue;
    for (const Command& c : s.commands) {
      std::string name = full_name(s.name, c.name);
      if (std::find(granted_names.begin(), granted_names.end(), name) == granted_names.end())
        refused.push_back(name);
    }
  }
  if (!refused.empty()) {
    out +=
        "\n## Not granted\n\nRegistered, but no grant admits them; each answers "
        "\"Command {command} not allowed by ACL\":\n\n";
    for (const std::string& name : refused) out += "- `" + name + "`\n";
  }
  return out;
}

}  // namespace qos::bridge
