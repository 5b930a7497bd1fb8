#include "platform/gtk/web_context.h"

#include <string>

#include "platform/gtk/guarded.h"

namespace qos::platform::gtk {
namespace {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // The shell has no download handling: nothing is ever written.
  guarded([download] { webkit_download_cancel(download); });
}

std::string host_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  return host;
}

}  // namespace

Result<WebKitWebContext*> create_web_context(const shell::ShellSettings& settings) {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), settings.identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), settings.identifier.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  g_mkdir_with_parents(data_dir, 0700);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(data_dir);
  g_free(cache_dir);

  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (context == nullptr) return make_error("the webview runtime could not be created");
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

  const std::string& pem = settings.deployment.extra_trusted_cert_pem;
  if (!pem.empty()) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (cert == nullptr) {
      std::string message = error->message;
      g_error_free(error);
      g_object_unref(context);
      return make_error("the extra trusted certificate cannot be read: " + message);
    }
    webkit_web_context_allow_tls_certificate_for_host(context, cert,
                                                      host_of(settings.deployment.panel_url).c_str());
    g_object_unref(cert);
  }
  return context;
}

}  // namespace qos::platform::gtk
