#include "platform/gtk/main_window.h"

#include <cmath>

#include "platform/gtk/guarded.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/rendering.h"
#include "platform/gtk/unreachable_view.h"
#include "shell/settings/shell_settings.h"

namespace qos::platform::gtk {
namespace {

const GtkTargetEntry kUriListTarget = {const_cast<gchar*>("text/uri-list"), 0, 0};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer) {
  // Outcomes are dropped on purpose: a failing page script must not reach
  // the user or the shell.
  guarded([&] {
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value != nullptr) g_object_unref(value);
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self) {
  return guarded([&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // A response the view cannot show is not turned into a download.
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      static_cast<MainWindow*>(self)->note_navigation(
          webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    // Every navigation is allowed, whatever its address.
    webkit_policy_decision_use(decision);
    return TRUE;
  });
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // No new windows: window.open gives null and nothing opens.
  return nullptr;
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer) {
  guarded([view] { webkit_web_view_reload(view); });
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Belt and braces: the inspector is off, so its item must never show.
  guarded([menu] {
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* it = items; it != nullptr;) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      it = it->next;
      if (webkit_context_menu_item_get_stock_action(item) ==
          WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
        webkit_context_menu_remove(menu, item);
    }
  });
  return FALSE;
}

// Keys go to the page first; the menu's key equivalents get only what the
// page leaves unhandled. GTK's own order is the other way round. The view
// takes every key at once and, when the page did not handle it, sends it
// through the window again, and that second time passes it on: so each key
// reaches the accelerators once, after the page. While the "can't reach the
// panel" view shows, its reload keys come first and the page has no focus.
gboolean on_window_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  return guarded([&] {
    if (static_cast<MainWindow*>(self)->take_key(event)) return TRUE;
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    if (gtk_window_activate_key(window, event)) return TRUE;
    gtk_bindings_activate_event(G_OBJECT(window), event);
    // Never on to GTK's own handler, which would offer the key to the view again.
    return TRUE;
  });
}

std::vector<std::string> paths_from_uris(GtkSelectionData* data) {
  std::vector<std::string> paths;
  if (data == nullptr) return paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

MainWindow::MainWindow(std::string label, WindowCallbacks callbacks)
    : label_(std::move(label)),
      callbacks_(std::move(callbacks)),
      drag_sequence_([this](const shell::DragEvent& event) {
        if (callbacks_.on_drag) callbacks_.on_drag(event);
      }) {}

MainWindow::~MainWindow() {
  drop_unreachable();
  if (about_ != nullptr) {
    g_signal_handlers_disconnect_by_data(about_, this);
    gtk_widget_destroy(about_);
  }
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    end_page_process();
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(const shell::ShellSettings& settings,
                                                       const shell::WindowSettings& entry,
                                                       WebKitWebContext* context,
                                                       WindowCallbacks callbacks,
                                                       shell::RetrySchedule retry_schedule) {
  if (!g_uri_is_valid(entry.url.c_str(), G_URI_FLAGS_NONE, nullptr))
    return make_error("invalid window url: " + entry.url);
  std::unique_ptr<MainWindow> window(new MainWindow(entry.label, std::move(callbacks)));
  window->start_url_ = entry.url;
  window->build(settings, entry, context, std::move(retry_schedule));
  return window;
}

void MainWindow::build(const shell::ShellSettings& settings, const shell::WindowSettings& entry,
                       WebKitWebContext* context, shell::RetrySchedule retry_schedule) {
  // Left as the toolkit makes them, since nothing sets them: the window can
  // be zoomed, minimised and closed, has its shadow and title bar, is opaque,
  // on an ordinary level, and may be captured.
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, entry.title.c_str());
  gtk_window_set_resizable(window_, entry.resizable);
  gtk_window_set_decorated(window_, entry.decorations);
  gtk_window_set_keep_above(window_, entry.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, entry.skip_taskbar);
  gtk_window_set_accept_focus(window_, entry.focusable);
  gtk_window_set_focus_on_map(window_, entry.focus);
  gtk_window_set_role(window_, label_.c_str());

  // The webview keeps the defaults nothing sets: the context's persistent
  // website data store (cookies and local storage outlive a quit), no zoom
  // keys, link previews and autofill as the engine has them, its own
  // background, no proxy, extra engine arguments or extensions.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* web_settings = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_developer_extras(web_settings, entry.devtools.value_or(false));
  webkit_settings_set_enable_javascript(web_settings, !entry.javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  if (entry.user_agent) webkit_settings_set_user_agent(web_settings, entry.user_agent->c_str());
  choose_compositing(web_settings);

  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(webview_, "context-menu", G_CALLBACK(on_context_menu), this);
  // Every failure is the shell's: the engine's own error document never loads.
  g_signal_connect(webview_, "load-failed", G_CALLBACK(handle_load_failed), this);
  g_signal_connect(webview_, "load-failed-with-tls-errors", G_CALLBACK(handle_tls_errors), this);
  g_signal_connect(webview_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     guarded([&] { static_cast<MainWindow*>(self)->on_load_changed(event); });
                   }),
                   this);

  if (entry.drag_drop_enabled) {
    // Our handlers run before the view's own and stop the drag there, so
    // the page never sees it.
    gtk_drag_dest_set(GTK_WIDGET(webview_), GtkDestDefaults(0), &kUriListTarget, 1,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    g_signal_connect(webview_, "drag-motion", G_CALLBACK(handle_drag_motion), this);
    g_signal_connect(webview_, "drag-drop", G_CALLBACK(handle_drag_drop), this);
    g_signal_connect(webview_, "drag-leave", G_CALLBACK(handle_drag_leave), this);
    g_signal_connect(webview_, "drag-data-received", G_CALLBACK(handle_drag_data), this);
  }

  GtkAccelGroup* accel_group = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accel_group);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_window_key_press), this);
  g_object_unref(accel_group);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  auto* handler = new MenuHandler([this](shell::MenuAction action) {
    switch (action) {
      case shell::MenuAction::kAbout: show_about(); break;
      case shell::MenuAction::kServices:
      case shell::MenuAction::kHideOthers: break;
      case shell::MenuAction::kHide:
      case shell::MenuAction::kMinimize: gtk_window_iconify(window_); break;
      case shell::MenuAction::kQuit:
        if (callbacks_.on_quit) callbacks_.on_quit();
        break;
      case shell::MenuAction::kCloseWindow: gtk_window_close(window_); break;
      case shell::MenuAction::kUndo:
        webkit_web_view_execute_editing_command(webview_, WEBKIT_EDITING_COMMAND_UNDO);
        break;
      case shell::MenuAction::kRedo:
        webkit_web_view_execute_editing_command(webview_, WEBKIT_EDITING_COMMAND_REDO);
        break;
      case shell::MenuAction::kCut:
        webkit_web_view_execute_editing_command(webview_, WEBKIT_EDITING_COMMAND_CUT);
        break;
      case shell::MenuAction::kCopy:
        webkit_web_view_execute_editing_command(webview_, WEBKIT_EDITING_COMMAND_COPY);
        break;
      case shell::MenuAction::kPaste:
        webkit_web_view_execute_editing_command(webview_, WEBKIT_EDITING_COMMAND_PASTE);
        break;
      case shell::MenuAction::kSelectAll:
        webkit_web_view_execute_editing_command(webview_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
      case shell::MenuAction::kToggleFullScreen: {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) gtk_window_unfullscreen(window_);
        else gtk_window_fullscreen(window_);
        break;
      }
      case shell::MenuAction::kZoom:
        if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
        else gtk_window_maximize(window_);
        break;
    }
  });
  g_object_set_data_full(G_OBJECT(window_), "qos-menu-handler", handler,
                         [](gpointer h) { delete static_cast<MenuHandler*>(h); });
  g_object_set_data_full(G_OBJECT(window_), "qos-version", g_strdup(settings.version.c_str()),
                         g_free);
  GtkWidget* menu_bar =
      build_menu_bar(shell::standard_app_menu(settings.package.name, g_get_application_name()),
                     accel_group, handler);
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  unreachable_ = std::make_unique<UnreachableView>(
      webview_, UnreachableView::Reports{
                    [this] { reach_->retry_requested(); },
                    [this] { reach_->retry_due(); },
                    [this](bool available) { reach_->network_changed(available); },
                });
  reach_ = std::make_unique<shell::PanelReach>(settings.package.name, entry.url, *unreachable_,
                                               std::move(retry_schedule));
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(webview_));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), unreachable_->widget());
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  // The sizes are the webview's: the menu bar comes on top of them.
  int menu_height = 0;
  gtk_widget_show_all(menu_bar);
  gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
  int min_width = static_cast<int>(std::lround(entry.min_width.value_or(1)));
  int min_height = static_cast<int>(std::lround(entry.min_height.value_or(1)));
  gtk_widget_set_size_request(GTK_WIDGET(webview_), min_width, min_height);
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(entry.width)),
                              static_cast<int>(std::lround(entry.height)) + menu_height);
  if (entry.max_width || entry.max_height) {
    GdkGeometry hints{};
    hints.max_width = entry.max_width ? static_cast<int>(*entry.max_width) : G_MAXINT;
    hints.max_height =
        entry.max_height ? static_cast<int>(*entry.max_height) + menu_height : G_MAXINT;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MAX_SIZE);
  }
  if (entry.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  else if (entry.x && entry.y)
    gtk_window_move(window_, static_cast<int>(*entry.x), static_cast<int>(*entry.y));

  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     guarded([self] {
                       auto* me = static_cast<MainWindow*>(self);
                       // No retry may load into a webview that is going.
                       me->drop_unreachable();
                       me->end_page_process();
                       me->window_ = nullptr;
                       if (me->callbacks_.on_destroyed) me->callbacks_.on_destroyed();
                     });
                   }),
                   this);

  gtk_widget_show_all(box);
  if (entry.maximized) gtk_window_maximize(window_);
  if (entry.fullscreen) gtk_window_fullscreen(window_);
  if (entry.visible) gtk_widget_show(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(webview_));
}

// Not modal and no loop of its own: exit, restart and a relaunch the page
// asks for go ahead while it is open, and it goes with the window.
void MainWindow::show_about() {
  if (about_ != nullptr) {
    gtk_window_present(GTK_WINDOW(about_));
    return;
  }
  about_ = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about_), g_get_application_name());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about_), static_cast<const char*>(g_object_get_data(
                                                             G_OBJECT(window_), "qos-version")));
  gtk_window_set_transient_for(GTK_WINDOW(about_), window_);
  gtk_window_set_modal(GTK_WINDOW(about_), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(about_), TRUE);
  g_signal_connect(about_, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer) {
                     guarded([dialog] { gtk_widget_destroy(GTK_WIDGET(dialog)); });
                   }),
                   nullptr);
  g_signal_connect(about_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<MainWindow*>(self)->about_ = nullptr;
                   }),
                   this);
  gtk_widget_show(about_);
}

void MainWindow::end_page_process() {
  // Nothing of ours may answer for a view that is going: above all no crash
  // reload. Then its page process ends at once: left to notice the shell's
  // end by itself, a sandboxed one writes its complaints about the vanished
  // network process and accessibility proxy to our standard error. What the
  // page stored is with the network process already.
  g_signal_handlers_disconnect_by_data(webview_, this);
  webkit_web_view_terminate_web_process(webview_);
}

void MainWindow::load() { webkit_web_view_load_uri(webview_, start_url_.c_str()); }

void MainWindow::evaluate(std::string script) {
  if (pending_scripts_) {
    pending_scripts_->push_back(std::move(script));
    return;
  }
  run_script(script);
}

void MainWindow::run_script(const std::string& script) {
  if (webview_ == nullptr) return;
  webkit_web_view_evaluate_javascript(webview_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_evaluated, nullptr);
}

void MainWindow::on_load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) load_failed_ = false;
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  // The engine reports a finished load after every failure: no document
  // came, so it is no page-load report and queues nothing.
  if (event == WEBKIT_LOAD_FINISHED && load_failed_) return;
  const char* uri = webkit_web_view_get_uri(webview_);
  if (uri == nullptr || !g_uri_is_valid(uri, G_URI_FLAGS_NONE, nullptr)) return;
  if (event == WEBKIT_LOAD_COMMITTED && reach_) reach_->committed(uri);
  if (callbacks_.on_page_load) callbacks_.on_page_load({uri, event == WEBKIT_LOAD_FINISHED});
  if (event == WEBKIT_LOAD_COMMITTED && pending_scripts_) {
    auto queued = std::move(*pending_scripts_);
    pending_scripts_.reset();
    for (const auto& script : queued) run_script(script);
  }
}

void MainWindow::note_navigation(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const char* method = webkit_uri_request_get_http_method(request);
  navigation_url_ = uri != nullptr ? uri : "";
  // No method is a GET.
  navigation_is_get_ = method == nullptr || g_ascii_strcasecmp(method, "GET") == 0;
}

void MainWindow::report_failure(std::string domain, int code, const char* uri) {
  load_failed_ = true;
  if (!reach_) return;
  std::string url = uri != nullptr ? uri : "";
  // Frames ask about their navigations too: the method counts only when it
  // was asked for this very address.
  bool form = url == navigation_url_ && !navigation_is_get_;
  reach_->load_failed({std::move(domain), code, std::move(url), form});
}

bool MainWindow::take_key(GdkEventKey* event) {
  if (!reach_ || !reach_->showing()) return false;
  const char* name = gdk_keyval_name(event->keyval);
  bool control = (event->state & GDK_CONTROL_MASK) != 0;
  return name != nullptr && reach_->key_pressed(name, control);
}

void MainWindow::drop_unreachable() {
  reach_.reset();
  unreachable_.reset();
}

gboolean MainWindow::handle_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri,
                                        GError* error, gpointer self) {
  guarded([&] {
    auto* me = static_cast<MainWindow*>(self);
    // A load that fails after its document committed leaves that document
    // showing, as far as it came: nothing for the view to cover.
    if (event == WEBKIT_LOAD_COMMITTED) {
      me->load_failed_ = true;
      return;
    }
    me->report_failure(g_quark_to_string(error->domain), error->code, uri);
  });
  return TRUE;
}

gboolean MainWindow::handle_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                       GTlsCertificateFlags, gpointer self) {
  // Handled here, so the engine reports no second failure for it.
  guarded([&] {
    static_cast<MainWindow*>(self)->report_failure(std::string(shell::failure::kTlsDomain),
                                                   shell::failure::kTlsBadCertificate, uri);
  });
  return TRUE;
}

// Drags: GTK has no "enter" signal; the first motion after a leave is one.
// The paths of an enter and of a drop come later, through drag-data-received;
// the sequence keeps every event behind one whose paths are still pending.
void MainWindow::on_drag_motion(GdkDragContext* context, int x, int y, guint time) {
  using Kind = shell::DragEvent::Kind;
  drag_x_ = x;
  drag_y_ = y;
  if (!drag_inside_) {
    drag_inside_ = true;
    GdkAtom target = gtk_drag_dest_find_target(GTK_WIDGET(webview_), context, nullptr);
    if (target != GDK_NONE) {
      drag_sequence_.add_pending(Kind::kEnter, drag_x_, drag_y_);
      gtk_drag_get_data(GTK_WIDGET(webview_), context, target, time);
    } else {
      drag_sequence_.add({Kind::kEnter, {}, drag_x_, drag_y_});
    }
  } else {
    drag_sequence_.add({Kind::kOver, {}, drag_x_, drag_y_});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
}

void MainWindow::on_drag_drop(GdkDragContext* context, int x, int y, guint time) {
  using Kind = shell::DragEvent::Kind;
  drag_x_ = x;
  drag_y_ = y;
  drag_inside_ = false;
  GdkAtom target = gtk_drag_dest_find_target(GTK_WIDGET(webview_), context, nullptr);
  if (target != GDK_NONE) {
    drag_sequence_.add_pending(Kind::kDrop, drag_x_, drag_y_);
    gtk_drag_get_data(GTK_WIDGET(webview_), context, target, time);
  } else {
    drag_sequence_.add({Kind::kDrop, {}, drag_x_, drag_y_});
    gtk_drag_finish(context, TRUE, FALSE, time);
  }
}

void MainWindow::on_drag_data(GdkDragContext* context, GtkSelectionData* data, guint time) {
  if (drag_sequence_.paths_arrived(paths_from_uris(data)) == shell::DragEvent::Kind::kDrop)
    gtk_drag_finish(context, TRUE, FALSE, time);
}

void MainWindow::on_drag_leave() {
  // GTK sends a leave right before a drop; only a leave without a drop counts.
  if (!drag_inside_) return;
  drag_inside_ = false;
  drag_sequence_.add({shell::DragEvent::Kind::kLeave, {}, drag_x_, drag_y_});
}

gboolean MainWindow::handle_drag_motion(GtkWidget*, GdkDragContext* c, gint x, gint y, guint t,
                                        gpointer self) {
  guarded([&] { static_cast<MainWindow*>(self)->on_drag_motion(c, x, y, t); });
  return TRUE;
}

gboolean MainWindow::handle_drag_drop(GtkWidget*, GdkDragContext* c, gint x, gint y, guint t,
                                      gpointer self) {
  guarded([&] { static_cast<MainWindow*>(self)->on_drag_drop(c, x, y, t); });
  return TRUE;
}

void MainWindow::handle_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // The leave that precedes a drop arrives first; let the drop decide. The
  // window may be gone by the time the deferred half runs.
  struct Deferred {
    std::weak_ptr<bool> alive;
    MainWindow* window;
  };
  auto* me = static_cast<MainWindow*>(self);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        guarded([data] {
          auto* deferred = static_cast<Deferred*>(data);
          if (!deferred->alive.expired()) deferred->window->on_drag_leave();
        });
        return G_SOURCE_REMOVE;
      },
      new Deferred{me->alive_, me}, +[](gpointer data) { delete static_cast<Deferred*>(data); });
}

void MainWindow::handle_drag_data(GtkWidget* widget, GdkDragContext* c, gint, gint,
                                  GtkSelectionData* data, guint, guint t, gpointer self) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  guarded([&] { static_cast<MainWindow*>(self)->on_drag_data(c, data, t); });
}

}  // namespace qos::platform::gtk
