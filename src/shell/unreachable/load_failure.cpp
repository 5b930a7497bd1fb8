#include "shell/unreachable/load_failure.h"

#include <array>

namespace qos::shell {
namespace {

struct Known {
  std::string_view domain;
  int code;
  Unreachable reason;
};

// Only what can pass by itself is listed; the rest stays silent. A TLS
// handshake that does not complete is counted as a dropped connection: the
// host, or something on the way, broke it off.
constexpr std::array kKnown = {
    Known{failure::kResolverDomain, failure::kResolverNotFound, Unreachable::kHostNotFound},
    Known{failure::kResolverDomain, failure::kResolverTemporaryFailure, Unreachable::kHostNotFound},
    Known{failure::kIoDomain, failure::kIoHostNotFound, Unreachable::kHostNotFound},
    Known{failure::kIoDomain, failure::kIoConnectionRefused, Unreachable::kConnectionLost},
    Known{failure::kIoDomain, failure::kIoConnectionClosed, Unreachable::kConnectionLost},
    Known{failure::kIoDomain, failure::kIoNotConnected, Unreachable::kConnectionLost},
    // The network stack's own cancel (the engine reports the page's or the
    // shell's as WebKitNetworkError): a connection still waiting when the
    // network changed under it.
    Known{failure::kIoDomain, failure::kIoCancelled, Unreachable::kConnectionLost},
    Known{failure::kIoDomain, failure::kIoNetworkUnreachable, Unreachable::kNoNetwork},
    // A host on the local network that is switched off answers nothing.
    Known{failure::kIoDomain, failure::kIoHostUnreachable, Unreachable::kNoAnswer},
    Known{failure::kIoDomain, failure::kIoTimedOut, Unreachable::kNoAnswer},
    Known{failure::kTlsDomain, failure::kTlsMisc, Unreachable::kConnectionLost},
    Known{failure::kTlsDomain, failure::kTlsNotTls, Unreachable::kConnectionLost},
    Known{failure::kTlsDomain, failure::kTlsHandshake, Unreachable::kConnectionLost},
    Known{failure::kTlsDomain, failure::kTlsEof, Unreachable::kConnectionLost},
    Known{failure::kTlsDomain, failure::kTlsBadCertificate, Unreachable::kUntrustedCertificate},
    // The engine's own words for a transport that failed underneath it.
    Known{failure::kNetworkDomain, failure::kNetworkTransport, Unreachable::kConnectionLost},
    Known{failure::kNetworkDomain, failure::kNetworkFailed, Unreachable::kConnectionLost},
};

}  // namespace

std::optional<Unreachable> classify_load_failure(std::string_view domain, int code) {
  for (const Known& known : kKnown)
    if (known.domain == domain && known.code == code) return known.reason;
  return std::nullopt;
}

std::string reason_sentence(Unreachable reason, std::string_view host) {
  const std::string name(host);
  const bool panel = host.empty();
  switch (reason) {
    case Unreachable::kHostNotFound:
      return panel ? "The name of the panel's host does not resolve."
                   : "The name " + name + " does not resolve.";
    case Unreachable::kConnectionLost:
      return panel ? "The panel's host refused or dropped the connection."
                   : name + " refused or dropped the connection.";
    case Unreachable::kNoNetwork: return "This computer is not connected to a network.";
    case Unreachable::kNoAnswer:
      return panel ? "The panel's host did not answer in time." : name + " did not answer in time.";
    case Unreachable::kUntrustedCertificate:
      return panel ? "The panel's certificate is not trusted."
                   : "The certificate of " + name + " is not trusted.";
  }
  return {};
}

}  // namespace qos::shell
