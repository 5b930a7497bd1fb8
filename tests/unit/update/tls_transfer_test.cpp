// The updater's HTTPS behaviour against a real TLS server on 127.0.0.1 whose
// certificate is signed by the build's throwaway test CA (build/dev-keys).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "unit/update/spawned_server.h"
#include "update/http_client.h"

namespace qos::update {
namespace {
namespace fs = std::filesystem;

const fs::path kKeys = fs::path(QOS_TEST_BINARY_DIR) / "dev-keys";

// A file that cannot be opened gives an empty string and no error, so the tests check that the key
// files exist before reading them.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// tests/fixtures/update/tls_server.py with the certificate `name`.pem of
// the build's keys, ended by closing its standard input.
class TlsServer : public qos::update::testing::SpawnedServer {
 public:
  // `name` has no extension: both the .pem and the .key of that name are handed to the script.
  explicit TlsServer(const std::string& name = "server")
      : SpawnedServer({"python3", std::string(QOS_TEST_FIXTURES) + "/update/tls_server.py",
                       (kKeys / (name + ".pem")).string(), (kKeys / (name + ".key")).string()}) {}
};

class TlsTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the generated keys the tests are skipped, not failed. Only the files that every test
    // here needs are checked; a test that needs more certificates checks for them itself.
    if (!fs::exists(kKeys / "ca.pem") || !fs::exists(kKeys / "server.pem")) {
      GTEST_SKIP() << "no test CA in " << kKeys << " (made by `make keys`)";
    }
    server_ = std::make_unique<TlsServer>();
    ASSERT_GT(server_->port(), 0) << "the TLS test server did not start";
  }

  std::variant<std::string, std::string> get(const TransferSettings& settings,
                                             const std::string& path) {
    return get_from(*server_, settings, path);
  }

  // Static and given its server, so that a test can use a server with another certificate than the
  // fixture's own.
  static std::variant<std::string, std::string> get_from(const TlsServer& server,
                                                         const TransferSettings& settings,
                                                         const std::string& path) {
    std::string body;
    // The callbacks write into the local `body`, which is complete once http_get has returned.
    const HttpGetCallbacks callbacks{
        .on_head = [](const HttpResponseHead& head) { return head.status == 200; },
        .on_chunk = [&](std::string_view chunk) { body.append(chunk); },
    };
    const HttpGetOutcome outcome = http_get(settings, server.url(path), {}, callbacks);
    // Both alternatives are strings, so the index alone tells them apart: 0 is a body, 1 an error
    // text. A transfer that ends without an HttpError counts as index 0 whatever its status, which
    // is why the tests compare the body too.
    if (const auto* error = std::get_if<HttpError>(&outcome))
      return std::variant<std::string, std::string>(std::in_place_index<1>, error->text());
    return std::variant<std::string, std::string>(std::in_place_index<0>, body);
  }

  static TransferSettings base_settings() {
    TransferSettings settings;
    settings.user_agent = "quintara-updater/0.5.0";
    settings.timeout = std::chrono::milliseconds(10000);
    // Skips proxy settings from the environment and the desktop, so the request goes straight to
    // the loopback server.
    settings.no_proxy = true;
    return settings;
  }

  std::unique_ptr<TlsServer> server_;
};

TEST_F(TlsTransfer, TrustTable) {
  TransferSettings system_only = base_settings();
  TransferSettings with_test_ca = base_settings();
  with_test_ca.extra_trusted_pem = read_file(kKeys / "ca.pem");
  TransferSettings relaxed = base_settings();
  relaxed.accept_invalid_certs = true;
  // This one has no extra CA: relaxing host names must not make up for an unknown issuer.
  TransferSettings hostnames_only = base_settings();
  hostnames_only.accept_invalid_hostnames = true;

  struct Case {
    const char* name;
    TransferSettings settings;
    const char* path;
    bool succeeds;
  };
  const Case cases[] = {
      {"system store alone does not know the test CA", system_only, "/ok", false},
      {"extra trusted certificate", with_test_ca, "/ok", true},
      {"https redirect is followed", with_test_ca, "/redirect", true},
      {"invalid certificates accepted", relaxed, "/ok", true},
      {"host names relaxed, chain still checked", hostnames_only, "/ok", false},
  };
  for (const auto& c : cases) {
    // GIO resumes a TLS session with a server it has accepted before, without
    // another verification; the shell's trust rules never change within a
    // process, but these cases do, so each meets a server of its own.
    server_ = std::make_unique<TlsServer>();
    // A server that did not start has port 0, and without this check the failing cases could pass
    // for the wrong reason.
    ASSERT_GT(server_->port(), 0);
    auto outcome = get(c.settings, c.path);
    if (c.succeeds) {
      // The message after << is evaluated only when the assertion fails. On success index 1 is not
      // held, and std::get<1> would throw.
      ASSERT_EQ(outcome.index(), 0u) << c.name << ": " << std::get<1>(outcome);
      EXPECT_EQ(std::get<0>(outcome), R"({"tls": true})") << c.name;
    } else {
      ASSERT_EQ(outcome.index(), 1u) << c.name;
      // The text does not say that the certificate was the cause. That follows from comparing
      // rows: the first two differ only in the extra trusted certificate.
      EXPECT_EQ(std::get<1>(outcome),
                "error sending request for url (" + server_->url(c.path) + ")")
          << c.name;
    }
  }
}

TEST_F(TlsTransfer, RedirectsAreFollowedTenTimesAtMost) {
  TransferSettings settings = base_settings();
  settings.extra_trusted_pem = read_file(kKeys / "ca.pem");
  auto ten = get(settings, "/hops/10");
  ASSERT_EQ(ten.index(), 0u) << std::get<1>(ten);
  EXPECT_EQ(std::get<0>(ten), R"({"tls": true})");
  auto eleven = get(settings, "/hops/11");
  ASSERT_EQ(eleven.index(), 1u);
  // The address in the error is the one reached when the limit struck, /hops/1, not the /hops/11
  // that was asked for.
  EXPECT_EQ(std::get<1>(eleven),
            "error following redirect for url (" + server_->url("/hops/1") + ")");
}

// Each flag relaxes what it names and nothing more: against a server whose
// certificate names another host, and one whose certificate nobody trusts.
TEST_F(TlsTransfer, EachFlagRelaxesOnlyWhatItNames) {
  // These two certificates are needed by this test alone, so their absence does not skip the
  // others.
  if (!fs::exists(kKeys / "wrong-name.pem") || !fs::exists(kKeys / "untrusted.pem")) {
    GTEST_SKIP() << "no wrong-name or untrusted certificate in " << kKeys
                 << " (made by `make keys`)";
  }
  const std::string ca = read_file(kKeys / "ca.pem");
  TransferSettings strict = base_settings();
  strict.extra_trusted_pem = ca;
  // Copied from `strict`, so it still trusts the test CA and differs by one flag. The two
  // *_without_ca settings start from the base instead, to show what a flag does without that
  // trust.
  TransferSettings hostnames = strict;
  hostnames.accept_invalid_hostnames = true;
  TransferSettings certs = strict;
  certs.accept_invalid_certs = true;
  TransferSettings certs_without_ca = base_settings();
  certs_without_ca.accept_invalid_certs = true;
  TransferSettings hostnames_without_ca = base_settings();
  hostnames_without_ca.accept_invalid_hostnames = true;

  struct Case {
    const char* name;
    const char* certificate;
    // Points at the settings above, which outlive the loop.
    const TransferSettings* settings;
    bool succeeds;
  };
  // The two flags are not symmetric. Accepting invalid certificates also lets a wrong host name
  // through, while accepting invalid host names still requires a chain to a trusted CA, so it
  // fails for the untrusted certificate and for the wrong-name one when the CA is unknown. The
  // last row shows that the strict settings can succeed at all.
  const Case cases[] = {
      {"wrong host name, strict", "wrong-name", &strict, false},
      {"wrong host name, host names relaxed", "wrong-name", &hostnames, true},
      {"wrong host name, certificates relaxed", "wrong-name", &certs, true},
      {"wrong host name, host names relaxed, CA unknown", "wrong-name", &hostnames_without_ca,
       false},
      {"untrusted, strict", "untrusted", &strict, false},
      {"untrusted, host names relaxed", "untrusted", &hostnames, false},
      {"untrusted, certificates relaxed", "untrusted", &certs, true},
      {"untrusted, certificates relaxed, no extra CA", "untrusted", &certs_without_ca, true},
      {"the right server, strict", "server", &strict, true},
  };
  for (const Case& c : cases) {
    // A server per case: see TrustTable.
    const TlsServer server(c.certificate);
    ASSERT_GT(server.port(), 0) << c.name;
    auto outcome = get_from(server, *c.settings, "/ok");
    if (c.succeeds) {
      ASSERT_EQ(outcome.index(), 0u) << c.name << ": " << std::get<1>(outcome);
      EXPECT_EQ(std::get<0>(outcome), R"({"tls": true})") << c.name;
    } else {
      // Refusals for the name and for the issuer give the same text, so only the choice of
      // certificate and settings separates them.
      ASSERT_EQ(outcome.index(), 1u) << c.name;
      EXPECT_EQ(std::get<1>(outcome), "error sending request for url (" + server.url("/ok") + ")")
          << c.name;
    }
  }
}

}  // namespace
}  // namespace qos::update
