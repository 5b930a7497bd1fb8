#include "shell/unreachable/load_failure.h"

#include <gtest/gtest.h>

namespace qos::shell {
namespace {

namespace f = failure;

struct Case {
  std::string_view domain;
  int code;
  std::optional<Unreachable> expected;
};

TEST(LoadFailure, OnlyFailuresThatCanPassShowTheView) {
  const Case cases[] = {
      // The host name does not resolve.
      {f::kResolverDomain, f::kResolverNotFound, Unreachable::kHostNotFound},
      {f::kResolverDomain, f::kResolverTemporaryFailure, Unreachable::kHostNotFound},
      {f::kIoDomain, f::kIoHostNotFound, Unreachable::kHostNotFound},
      // Refused, reset, closed.
      {f::kIoDomain, f::kIoConnectionRefused, Unreachable::kConnectionLost},
      {f::kIoDomain, f::kIoConnectionClosed, Unreachable::kConnectionLost},
      {f::kIoDomain, f::kIoNotConnected, Unreachable::kConnectionLost},
      // A connect still waiting when the network changed, cancelled by the
      // network stack itself: nothing shows, and the window stays blank for
      // good, unless it counts.
      {f::kIoDomain, f::kIoCancelled, Unreachable::kConnectionLost},
      {f::kNetworkDomain, f::kNetworkTransport, Unreachable::kConnectionLost},
      {f::kNetworkDomain, f::kNetworkFailed, Unreachable::kConnectionLost},
      // A TLS handshake that does not complete.
      {f::kTlsDomain, f::kTlsHandshake, Unreachable::kConnectionLost},
      {f::kTlsDomain, f::kTlsEof, Unreachable::kConnectionLost},
      {f::kTlsDomain, f::kTlsNotTls, Unreachable::kConnectionLost},
      {f::kTlsDomain, f::kTlsMisc, Unreachable::kConnectionLost},
      {f::kIoDomain, f::kIoNetworkUnreachable, Unreachable::kNoNetwork},
      {f::kIoDomain, f::kIoTimedOut, Unreachable::kNoAnswer},
      {f::kIoDomain, f::kIoHostUnreachable, Unreachable::kNoAnswer},
      {f::kTlsDomain, f::kTlsBadCertificate, Unreachable::kUntrustedCertificate},
      // Silent: cancelled by the page or the shell, refused by policy, `mailto:` (cannot show), a
      // download, a client certificate asked for, a file that is not there.
      {f::kNetworkDomain, 302, std::nullopt},
      {f::kPolicyDomain, 100, std::nullopt},
      {f::kPolicyDomain, 101, std::nullopt},
      {f::kPolicyDomain, 102, std::nullopt},
      {f::kNetworkDomain, 301, std::nullopt},
      {f::kNetworkDomain, 303, std::nullopt},
      {f::kPluginDomain, 204, std::nullopt},
      {f::kDownloadDomain, 400, std::nullopt},
      {f::kTlsDomain, 5, std::nullopt},
      // A code of one domain means nothing in another.
      {f::kPolicyDomain, f::kIoConnectionRefused, std::nullopt},
      {f::kResolverDomain, f::kIoConnectionRefused, std::nullopt},
      {"", 0, std::nullopt},
      {"g-io-error-quark ", f::kIoConnectionRefused, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_load_failure(c.domain, c.code), c.expected) << c.domain << " " << c.code;
  }
}

TEST(LoadFailure, SentenceNamesTheHostOnlyWhenItIsNotThePanels) {
  struct Sentence {
    Unreachable reason;
    std::string_view host;
    std::string expected;
  };
  const Sentence cases[] = {
      {Unreachable::kHostNotFound, "", "The name of the panel's host does not resolve."},
      {Unreachable::kHostNotFound, "ejemplo.com", "The name ejemplo.com does not resolve."},
      {Unreachable::kConnectionLost, "", "The panel's host refused or dropped the connection."},
      {Unreachable::kConnectionLost, "10.0.0.7", "10.0.0.7 refused or dropped the connection."},
      {Unreachable::kNoNetwork, "", "This computer is not connected to a network."},
      {Unreachable::kNoNetwork, "ejemplo.com", "This computer is not connected to a network."},
      {Unreachable::kNoAnswer, "", "The panel's host did not answer in time."},
      {Unreachable::kNoAnswer, "ejemplo.com", "ejemplo.com did not answer in time."},
      {Unreachable::kUntrustedCertificate, "", "The panel's certificate is not trusted."},
      {Unreachable::kUntrustedCertificate, "ejemplo.com",
       "The certificate of ejemplo.com is not trusted."},
  };
  for (const Sentence& c : cases) EXPECT_EQ(reason_sentence(c.reason, c.host), c.expected);
}

}  // namespace
}  // namespace qos::shell
