#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qos::shell {

// Why the webview could not show a page, in the terms the user is told.
// Each of these can pass by itself: a host comes back, a network comes up.
enum class Unreachable {
  kHostNotFound,          // the host name does not resolve
  kConnectionLost,        // the host refused or dropped the connection
  kNoNetwork,             // no route to any network
  kNoAnswer,              // no answer in time
  kUntrustedCertificate,  // the host's certificate is not trusted
};

// The error domains the engine and its network stack report, by the names
// their quarks carry, and the codes the shell tells apart. The platform
// layer checks these numbers against the toolkit's own headers.
namespace failure {
inline constexpr std::string_view kIoDomain = "g-io-error-quark";
inline constexpr std::string_view kResolverDomain = "g-resolver-error-quark";
inline constexpr std::string_view kTlsDomain = "g-tls-error-quark";
inline constexpr std::string_view kNetworkDomain = "WebKitNetworkError";
inline constexpr std::string_view kPolicyDomain = "WebKitPolicyError";
inline constexpr std::string_view kPluginDomain = "WebKitPluginError";
inline constexpr std::string_view kDownloadDomain = "WebKitDownloadError";

inline constexpr int kIoCancelled = 19;
inline constexpr int kIoTimedOut = 24;
inline constexpr int kIoHostNotFound = 28;
inline constexpr int kIoHostUnreachable = 37;
inline constexpr int kIoNetworkUnreachable = 38;
inline constexpr int kIoConnectionRefused = 39;
inline constexpr int kIoConnectionClosed = 44;  // also "broken pipe"
inline constexpr int kIoNotConnected = 45;

inline constexpr int kResolverNotFound = 0;
inline constexpr int kResolverTemporaryFailure = 1;

inline constexpr int kTlsMisc = 1;
inline constexpr int kTlsBadCertificate = 2;
inline constexpr int kTlsNotTls = 3;
inline constexpr int kTlsHandshake = 4;
inline constexpr int kTlsEof = 6;

inline constexpr int kNetworkTransport = 300;
inline constexpr int kNetworkFailed = 399;
}  // namespace failure

// One failed load of the main webview's main frame, as the platform reports
// it. An untrusted certificate comes as the TLS domain's bad-certificate code.
struct LoadFailure {
  std::string domain;
  int code = 0;
  std::string url;
  // A form submission (any method but GET): sending it again could repeat
  // what it asked for.
  bool form_submission = false;
};

// What a failure shows: a reason, or nothing (std::nullopt) for the failures
// that stay silent: a load the page or the shell cancelled, a navigation the shell or the engine's
// policy refused, an address the webview cannot load itself (`mailto:`), a
// download, and every failure not known to pass by itself.
std::optional<Unreachable> classify_load_failure(std::string_view domain, int code);

// The one sentence that gives the reason. `host` names the failed address's
// host when it is not the panel's; empty, the sentence speaks of the panel.
std::string reason_sentence(Unreachable reason, std::string_view host);

}  // namespace qos::shell
