/* Baseline for the start-up benchmark: the least a WebKitGTK program does to
 * show one page, with the engine's page sandbox on when asked (as the shell
 * runs where it can), so the shell is compared like for like. Prints
 * "finished <ms>" at the first finished load.
 *   bench_minimal_webview [--sandbox] URL */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gint64 started_at;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("finished %.1f\n", (g_get_monotonic_time() - started_at) / 1000.0);
  fflush(stdout);
}

int main(int argc, char** argv) {
  started_at = g_get_monotonic_time();
  if (argc < 2) return 2;
  gboolean sandboxed = strcmp(argv[1], "--sandbox") == 0;
  if (sandboxed && argc < 3) return 2;
  const char* url = argv[sandboxed ? 2 : 1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(context, sandboxed);
  /* The loopback panel's certificate comes from a throwaway CA. */
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(context), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
