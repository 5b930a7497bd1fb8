/*
 * Assembles the web context from the shell's settings: storage directories and the cookie database
 * first, then the context on top of them, then sandboxing, download cancelling, spell checking and
 * the optional extra certificate. Spell checking offers the user's locales and the dictionaries
 * found on disk to the shell's own selection. A context that cannot be created or a certificate
 * that cannot be parsed ends in an error; otherwise the caller receives the new context and its
 * reference.
 */
#include "platform/gtk/web_context.h"

#include <string>
#include <vector>

#include "shell/settings/shell_settings.h"
#include "shell/spelling/spelling_languages.h"

#include "platform/gtk/guarded.h"

namespace qos::platform::gtk {
namespace {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // The shell has no download handling: nothing is ever written.
  guarded([download] { webkit_download_cancel(download); });
}

// Scheme, port and path are dropped. A URL that does not parse or has no host gives an empty
// string. The host is copied because its text belongs to the GUri released below.
std::string host_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  return host;
}

// Where Debian's dictionary packages put the dictionaries the webview's
// spell checker reads.
constexpr const char* kDictionaryDirs[] = {"/usr/share/hunspell", "/usr/share/myspell"};

// Names are the file names without their suffix: "en_GB.dic" gives "en_GB", while a file called
// just ".dic" is passed over. A directory that cannot be opened is skipped, and a dictionary
// present in both directories is listed twice.
std::vector<std::string> installed_dictionaries() {
  std::vector<std::string> names;
  for (const char* dir_name : kDictionaryDirs) {
    GDir* dir = g_dir_open(dir_name, 0, nullptr);
    if (dir == nullptr) continue;
    while (const gchar* entry = g_dir_read_name(dir)) {
      std::string file = entry;
      constexpr std::string_view kSuffix = ".dic";
      if (file.size() > kSuffix.size() && file.ends_with(kSuffix))
        names.push_back(file.substr(0, file.size() - kSuffix.size()));
    }
    g_dir_close(dir);
  }
  return names;
}

// Spelling in the panel's text fields is checked in the user's languages.
void enable_spell_checking(WebKitWebContext* context) {
  // GLib lists the locales by preference, including less specific forms such as "de" after
  // "de_DE", and that order is passed on.
  std::vector<std::string> locale_names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name)
    locale_names.emplace_back(*name);
  std::vector<std::string> languages =
      shell::spelling_languages(locale_names, installed_dictionaries());
  // With no language to check, the context keeps its spelling settings as created.
  if (languages.empty()) return;
  // The list only borrows the strings of `languages`, which must outlive the call below; the null
  // entry marks its end.
  std::vector<const gchar*> list;
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace

Result<WebKitWebContext*> create_web_context(const shell::ShellSettings& settings, bool sandboxed) {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), settings.identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), settings.identifier.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  // The cookie database lies in this directory, so it is made before the storage is set up. Mode
  // 0700 keeps other users out of a newly made directory; an existing one keeps its mode.
  g_mkdir_with_parents(data_dir, 0700);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(data_dir);
  g_free(cache_dir);

  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager by now.
  g_object_unref(data);
  if (context == nullptr) return make_error("the webview runtime could not be created");
  // Only before the first page process starts; the engine's defaults give the
  // page process all it needs of the system.
  webkit_web_context_set_sandbox_enabled(context, sandboxed);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  enable_spell_checking(context);

  const std::string& pem = settings.deployment.extra_trusted_cert_pem;
  if (!pem.empty()) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (cert == nullptr) {
      std::string message = error->message;
      g_error_free(error);
      // The context has not been handed to the caller yet, so this path has to release it.
      g_object_unref(context);
      return make_error("the extra trusted certificate cannot be read: " + message);
    }
    // The exception covers this one certificate on the panel's host; other hosts are verified as
    // usual.
    webkit_web_context_allow_tls_certificate_for_host(
        context, cert, host_of(settings.deployment.panel_url).c_str());
    g_object_unref(cert);
  }
  return context;
}

}  // namespace qos::platform::gtk
