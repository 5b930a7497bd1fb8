/*
 * Lays the "can't reach" notice over the webview and supplies what retries need: a one-shot timer,
 * the network monitor and a way to load a URL. The owner pushes state in through the overridden
 * methods; button clicks, timer expiry and network changes go back out through the callbacks in
 * Reports, so when to retry is decided elsewhere. GLib holds plain pointers to the object for
 * these events, which is why the destructor has to undo the registrations before the object goes.
 */
#include "platform/gtk/unreachable_view.h"

#include "platform/gtk/guarded.h"

namespace qos::platform::gtk {
namespace {

// A null style class leaves the label in the theme's normal look.
GtkWidget* wrapping_label(const char* style_class) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  // Caps the natural width at about 60 characters, so a long reason wraps in the centred column
  // instead of stretching it.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  if (style_class != nullptr)
    gtk_style_context_add_class(gtk_widget_get_style_context(label), style_class);
  return label;
}

}  // namespace

// The webview is kept without a reference of its own, so it must stay alive for as long as methods
// here use it.
UnreachableView::UnreachableView(WebKitWebView* webview, Reports reports)
    : webview_(webview), reports_(std::move(reports)) {
  // The theme's window background, so nothing of the page shows through
  // and no pointer event reaches it.
  root_ = gtk_event_box_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(root_), "background");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  title_ = wrapping_label(nullptr);
  reason_ = wrapping_label(nullptr);
  next_retry_ = wrapping_label("dim-label");
  button_ = gtk_button_new_with_label("Try Again");
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(button_, 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(button_), "suggested-action");
  gtk_widget_set_can_default(button_, TRUE);
  for (GtkWidget* child : {title_, reason_, next_retry_, button_})
    gtk_box_pack_start(GTK_BOX(column), child, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(root_), column);
  g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     guarded([self] { static_cast<UnreachableView*>(self)->reports_.try_again(); });
                   }),
                   this);
  // The children are shown once here, because root_ itself is exempt from show_all: showing the
  // whole window must not bring the notice up. Later a plain show of root_ is enough.
  gtk_widget_show_all(column);
  gtk_widget_set_no_show_all(root_, TRUE);
  gtk_widget_hide(root_);
  // Held until the window lets go of it, which outlives this object's use.
  g_object_ref_sink(root_);
}

// The window may keep the widgets longer than this object lives, so a click must no longer reach
// it. The button is disconnected before root_ is released, since that could be the last reference.
// The monitor is GLib's shared one and is not unreferenced.
UnreachableView::~UnreachableView() {
  if (timer_ != 0) g_source_remove(timer_);
  if (monitor_ != nullptr) g_signal_handler_disconnect(monitor_, monitor_handler_);
  g_signal_handlers_disconnect_by_data(button_, this);
  g_object_unref(root_);
}

void UnreachableView::show_unreachable(const shell::UnreachableNotice& notice) {
  // Relative sizes: the title follows the desktop's text scale.
  gchar* title = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>",
                                         notice.title.c_str());
  // The title was escaped while the markup was built, so an ampersand in it shows as written; the
  // reason is set as plain text and needs none of that.
  gtk_label_set_markup(GTK_LABEL(title_), title);
  g_free(title);
  gtk_label_set_text(GTK_LABEL(reason_), notice.reason.c_str());
  // Set once per step: a label that counted down every second would flood
  // screen readers.
  gtk_label_set_text(GTK_LABEL(next_retry_), notice.next_retry.c_str());
  // A hidden label takes no room, so an empty text leaves no gap above the button.
  gtk_widget_set_visible(next_retry_, !notice.next_retry.empty());
  // A further notice while the view is up only changes the texts; the focus stays where the user
  // has put it.
  if (showing_) return;
  showing_ = true;
  // The document underneath gets no keys and no focus while the view is up.
  gtk_widget_set_can_focus(GTK_WIDGET(webview_), FALSE);
  gtk_widget_show(root_);
  gtk_widget_grab_focus(button_);
}

// Without the check, a call while the view is down would pull the focus into the webview.
// Focusability comes back first, as the webview could not take the focus otherwise.
void UnreachableView::hide_unreachable() {
  if (!showing_) return;
  showing_ = false;
  gtk_widget_hide(root_);
  gtk_widget_set_can_focus(GTK_WIDGET(webview_), TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(webview_));
}

void UnreachableView::load(const std::string& url) {
  webkit_web_view_load_uri(webview_, url.c_str());
}

// At most one retry is pending: a new delay replaces the old one, and no delay just cancels.
void UnreachableView::retry_after(std::optional<std::chrono::milliseconds> delay) {
  if (timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  if (!delay) return;
  // The delay must not be negative, as the cast would turn it into a very long wait; five seconds
  // arrive here as 5000.
  timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay->count()), on_timer,
                              this, nullptr);
}

// The id is cleared before the report, because retry_due may call retry_after: that would
// otherwise remove the source now running, and clearing afterwards would lose the new timer's id.
gboolean UnreachableView::on_timer(gpointer self) {
  auto* me = static_cast<UnreachableView*>(self);
  me->timer_ = 0;
  guarded([me] { me->reports_.retry_due(); });
  return G_SOURCE_REMOVE;
}

// Connects once; a second handler would report each change twice.
void UnreachableView::watch_network() {
  if (monitor_ != nullptr) return;
  monitor_ = g_network_monitor_get_default();
  monitor_handler_ =
      g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

void UnreachableView::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  guarded(
      [&] { static_cast<UnreachableView*>(self)->reports_.network_changed(available != FALSE); });
}

// The core's numbers are the toolkit's.
static_assert(shell::failure::kIoCancelled == G_IO_ERROR_CANCELLED);
static_assert(shell::failure::kIoTimedOut == G_IO_ERROR_TIMED_OUT);
static_assert(shell::failure::kIoHostNotFound == G_IO_ERROR_HOST_NOT_FOUND);
static_assert(shell::failure::kIoHostUnreachable == G_IO_ERROR_HOST_UNREACHABLE);
static_assert(shell::failure::kIoNetworkUnreachable == G_IO_ERROR_NETWORK_UNREACHABLE);
static_assert(shell::failure::kIoConnectionRefused == G_IO_ERROR_CONNECTION_REFUSED);
static_assert(shell::failure::kIoConnectionClosed == G_IO_ERROR_CONNECTION_CLOSED);
static_assert(shell::failure::kIoNotConnected == G_IO_ERROR_NOT_CONNECTED);
// Numbers are unique only within their error domain: 1 is both a temporary resolver failure and a
// miscellaneous TLS error, so a code means nothing without its domain.
static_assert(shell::failure::kResolverNotFound == G_RESOLVER_ERROR_NOT_FOUND);
static_assert(shell::failure::kResolverTemporaryFailure == G_RESOLVER_ERROR_TEMPORARY_FAILURE);
static_assert(shell::failure::kTlsMisc == G_TLS_ERROR_MISC);
static_assert(shell::failure::kTlsBadCertificate == G_TLS_ERROR_BAD_CERTIFICATE);
static_assert(shell::failure::kTlsNotTls == G_TLS_ERROR_NOT_TLS);
static_assert(shell::failure::kTlsHandshake == G_TLS_ERROR_HANDSHAKE);
static_assert(shell::failure::kTlsEof == G_TLS_ERROR_EOF);
static_assert(shell::failure::kNetworkTransport == WEBKIT_NETWORK_ERROR_TRANSPORT);
static_assert(shell::failure::kNetworkFailed == WEBKIT_NETWORK_ERROR_FAILED);

}  // namespace qos::platform::gtk
