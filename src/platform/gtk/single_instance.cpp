#include "platform/gtk/single_instance.h"

#include <cstdlib>
#include <optional>

#include "platform/gtk/guarded.h"

namespace qos::platform::gtk {
namespace {

constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='Open'><arg type='as' name='uris' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
    "<arg type='av' name='parameter' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

// RequestName's flag and answers, as D-Bus defines them.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// A start that finds the shell running waits this long for it to answer.
constexpr int kActivateTimeoutMs = 10000;
// The running shell may end between the claim and the call; then the claim
// is tried again, a few times at most.
constexpr int kClaimAttempts = 3;

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

std::optional<guint32> request_name(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer;
}

void release_name(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

std::string started_name(const std::string& identifier) { return identifier + ".Started"; }

GVariant* platform_data_of_this_start() {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id != nullptr && *id != '\0')
    g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(id));
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token != nullptr && *token != '\0')
    g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(token));
  return g_variant_builder_end(&data);
}

bool activate_running(GDBusConnection* bus, const std::string& identifier) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, identifier.c_str(), application_object_path(identifier).c_str(), kInterface, "Activate",
      g_variant_new("(@a{sv})", platform_data_of_this_start()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kActivateTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

std::string token_of(GVariant* platform_data) {
  const char* token = nullptr;
  if (g_variant_lookup(platform_data, "activation-token", "&s", &token) && *token != '\0')
    return token;
  if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token) && *token != '\0')
    return token;
  return {};
}

}  // namespace

std::string application_object_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

SingleInstance::SingleInstance(GDBusConnection* bus, std::string identifier, Activate on_activate)
    : bus_(bus), identifier_(std::move(identifier)), on_activate_(std::move(on_activate)) {}

SingleInstance::~SingleInstance() {
  release();
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& identifier,
                                                      Activate on_activate, Role& role) {
  role = Role::kPrimary;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr || interface_info() == nullptr) {
    if (bus != nullptr) g_object_unref(bus);
    return nullptr;
  }
  std::unique_ptr<SingleInstance> instance(
      new SingleInstance(bus, identifier, std::move(on_activate)));
  // The object is in place before the name, so an activation that comes right
  // after the claim finds it; calls wait in the main loop until it runs.
  static const GDBusInterfaceVTable vtable{&SingleInstance::handle_call, nullptr, nullptr, {}};
  instance->registration_ = g_dbus_connection_register_object(
      bus, application_object_path(identifier).c_str(), interface_info(), &vtable, instance.get(),
      nullptr, nullptr);
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    std::optional<guint32> answer = request_name(bus, identifier);
    if (!answer) return instance;  // a bus that refuses names: run unshared
    if (*answer == kPrimaryOwner || *answer == kAlreadyOwner) {
      instance->owns_name_ = true;
      instance->held_name_ = true;
      return instance;
    }
    if (activate_running(bus, identifier)) {
      role = Role::kForwarded;
      return instance;
    }
  }
  // The running one neither answers nor goes away; this start ends rather
  // than becoming a second window beside it.
  role = Role::kForwarded;
  return instance;
}

void SingleInstance::release() {
  // Any thread: a relaunch may start from a worker. The new version must be
  // able to take both names, or its predecessor would take it for failed.
  if (owns_started_name_.exchange(false)) release_name(bus_, started_name(identifier_));
  if (owns_name_.exchange(false)) release_name(bus_, identifier_);
}

void SingleInstance::take_started_name() {
  if (!owns_name_.load()) return;
  std::optional<guint32> answer = request_name(bus_, started_name(identifier_));
  if (answer && (*answer == kPrimaryOwner || *answer == kAlreadyOwner)) owns_started_name_ = true;
}

bool SingleInstance::started_name_held_by(int pid) const {
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", started_name(identifier_).c_str()),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return false;  // no owner yet
  guint32 owner = 0;
  g_variant_get(reply, "(u)", &owner);
  g_variant_unref(reply);
  return owner == static_cast<guint32>(pid);
}

void SingleInstance::handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer self_data) {
  guarded([&] {
    auto* self = static_cast<SingleInstance*>(self_data);
    if (g_strcmp0(method, "Activate") != 0) {
      // The shell opens no files and has no actions of its own.
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_NOT_SUPPORTED, "not supported");
      return;
    }
    GVariant* platform_data = g_variant_get_child_value(parameters, 0);
    std::string token = token_of(platform_data);
    g_variant_unref(platform_data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->on_activate_) self->on_activate_(token);
  });
}

}  // namespace qos::platform::gtk
