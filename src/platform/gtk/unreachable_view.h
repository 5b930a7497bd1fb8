#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/unreachable/panel_reach.h"

namespace qos::platform::gtk {

// The "can't reach the panel" view: the toolkit's own widgets laid over the
// webview, so they follow the desktop's theme, dark style and text size and
// assistive technology reads them; never a document in the webview. Also the
// timer and the network monitor the retries need. Main thread only.
class UnreachableView final : public shell::UnreachableSurface {
 public:
  struct Reports {
    std::function<void()> try_again;
    std::function<void()> retry_due;
    std::function<void(bool available)> network_changed;
  };

  UnreachableView(WebKitWebView* webview, Reports reports);
  ~UnreachableView() override;
  UnreachableView(const UnreachableView&) = delete;
  UnreachableView& operator=(const UnreachableView&) = delete;

  // For the window's overlay, above the webview; hidden until needed.
  GtkWidget* widget() const { return root_; }
  bool showing() const { return showing_; }

  void show_unreachable(const shell::UnreachableNotice& notice) override;
  void hide_unreachable() override;
  void load(const std::string& url) override;
  void retry_after(std::optional<std::chrono::milliseconds> delay) override;
  void watch_network() override;

 private:
  static gboolean on_timer(gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);

  WebKitWebView* webview_;
  Reports reports_;
  GtkWidget* root_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* reason_ = nullptr;
  GtkWidget* next_retry_ = nullptr;
  GtkWidget* button_ = nullptr;
  bool showing_ = false;
  guint timer_ = 0;
  GNetworkMonitor* monitor_ = nullptr;
  gulong monitor_handler_ = 0;
};

}  // namespace qos::platform::gtk
