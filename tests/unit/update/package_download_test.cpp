/*
 * Runs download_update against a LoopbackHttpServer and checks the returned bytes, the request
 * headers, the progress callbacks and the error texts. Each test builds an update description that
 * points at its own server and an answer for that server to give, using a package, signature and
 * key loaded from fixture files. A download succeeds when the body arrives whole and the signature
 * fits it. The finishing callback separates the two: it has run when only the signature is
 * refused, but not when the transfer failed.
 */
#include "update/package_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "unit/update/loopback_http_server.h"
#include "update/available_update.h"
#include "update/base64.h"

namespace qos::update {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;

// Makes no check of its own, as it runs while globals are initialised and outside any test. A file
// that cannot be read gives an empty string and shows only as failures further down.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

const std::string kPackage = read_file(QOS_TEST_MINISIGN_PACKAGE);
// The whole signature file is encoded, on top of the base64 lines it already contains, as that is
// the form an update carries. The key below is treated the same way.
const std::string kSignature =
    encode_base64(read_file(std::string(QOS_TEST_MINISIGN_DIR) + "/prehashed.minisig"));
const std::string kPubkey =
    encode_base64(read_file(std::string(QOS_TEST_MINISIGN_DIR) + "/key.pub"));

// Gives an update that verifies when the server sends kPackage. Tests change single fields
// afterwards to get a failure.
AvailableUpdate update_at(const std::string& url) {
  AvailableUpdate update;
  update.current_version = "0.5.0";
  update.version = "0.5.1";
  update.download_url = url;
  update.signature = kSignature;
  update.pubkey = kPubkey;
  update.transfer.user_agent = "quintara-updater/0.5.0";
  update.transfer.timeout = std::chrono::milliseconds(5000);
  update.transfer.no_proxy = true;
  return update;
}

// The package in three pieces with a chosen Content-Length header.
CannedResponse package_response(std::optional<std::string> content_length) {
  CannedResponse response;
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  // The last piece takes the rest of the division: 10 bytes would go out as 3, 3 and 4.
  const size_t third = kPackage.size() / 3;
  response.chunks = {kPackage.substr(0, third), kPackage.substr(third, third),
                     kPackage.substr(2 * third)};
  response.content_length = std::move(content_length);
  return response;
}

// The callbacks hold a pointer to this object, so it must stay in place and outlive the download
// they are passed to.
struct Progress {
  std::vector<std::pair<size_t, std::optional<uint64_t>>> chunks;
  int finished = 0;
  bool chunk_after_finish = false;

  ChunkCallback on_chunk() {
    return [this](size_t length, std::optional<uint64_t> total) {
      // Once set the flag stays set, so a single late chunk is still seen after the download
      // returns.
      chunk_after_finish = chunk_after_finish || finished > 0;
      chunks.emplace_back(length, total);
    };
  }
  FinishedCallback on_finished() {
    return [this] { ++finished; };
  }
  size_t received() const {
    size_t sum = 0;
    for (const auto& [length, total] : chunks) sum += length;
    return sum;
  }
};

TEST(PackageDownload, VerifiedPackageWithProgressTable) {
  struct Case {
    const char* name;
    std::optional<std::string> content_length;  // nullopt: the exact size
    std::optional<uint64_t> reported_total;
  };
  // The total passed to the callback is the one the header announces. Without the header it is
  // absent, although the package still arrives whole, and a leading plus sign is still read as a
  // number.
  const Case cases[] = {
      {"exact length", std::nullopt, kPackage.size()},
      {"no Content-Length", "", std::nullopt},
      {"Content-Length with plus sign", "+" + std::to_string(kPackage.size()), kPackage.size()},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const auto&) { return package_response(c.content_length); });
    Progress progress;
    auto package = download_update(update_at(server.url("/q.tar.gz")), progress.on_chunk(),
                                   progress.on_finished());
    ASSERT_TRUE(package.ok()) << c.name << ": " << package.error().message;
    EXPECT_EQ(std::string_view(*package), kPackage) << c.name;
    // Only the sum is compared, since the network may join or split the server's three pieces.
    EXPECT_EQ(progress.received(), kPackage.size()) << c.name;
    ASSERT_FALSE(progress.chunks.empty()) << c.name;
    for (const auto& [length, total] : progress.chunks) {
      // An empty piece must not be reported as progress.
      EXPECT_GT(length, 0u) << c.name;
      EXPECT_EQ(total, c.reported_total) << c.name;
    }
    // Exactly one call, and together with the next check it must come after the last chunk.
    EXPECT_EQ(progress.finished, 1) << c.name;
    EXPECT_FALSE(progress.chunk_after_finish) << c.name;
  }
}

TEST(PackageDownload, RequestHeaders) {
  LoopbackHttpServer server([](const auto&) { return package_response(std::nullopt); });
  AvailableUpdate plain = update_at(server.url("/plain"));
  AvailableUpdate with_headers = update_at(server.url("/with"));
  with_headers.transfer.headers = {{"X-Channel", "beta"}, {"Accept", "application/gzip"}};
  // Empty callbacks are allowed. The two downloads run one after the other, so requests[0] is the
  // plain one and requests[1] the one with headers.
  ASSERT_TRUE(download_update(plain, {}, {}).ok());
  ASSERT_TRUE(download_update(with_headers, {}, {}).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("user-agent"), "quintara-updater/0.5.0");
  // An Accept header from the update takes the place of the default application/octet-stream.
  EXPECT_EQ(requests[1].header("accept"), "application/gzip");
  EXPECT_EQ(requests[1].header("x-channel"), "beta");
}

TEST(PackageDownload, FailureTable) {
  struct Case {
    const char* name;
    CannedResponse response;
    std::string signature;
    std::string expected;  // "{url}" stands for the download URL
    bool finished;         // the finishing callback ran
  };
  // Announces 100 bytes more than the package has and closes after the first third, so the client
  // sees the connection end before the promised length.
  CannedResponse cut = package_response(std::to_string(kPackage.size() + 100));
  cut.drop_connection_early = true;
  // The default answer is a complete body of zero bytes. The transfer itself succeeds, so the
  // failure comes from the signature, which belongs to other bytes.
  CannedResponse empty;
  CannedResponse garbled_length = package_response("abc");
  // The last two rows have `finished` true because their body arrived whole. The base64 of the
  // signature counts as part of verification too: '%' is symbol 37, found at offset 0 only after a
  // good download.
  const Case cases[] = {
      // The body's end cannot be known from a length that is no number.
      {"Content-Length abc", garbled_length, kSignature, "error sending request for url ({url})",
       false},
      {"404", CannedResponse::status_only(404, "Not Found"), kSignature,
       "`Download request failed with status: 404 Not Found`", false},
      {"unknown status", CannedResponse::status_only(599, "Whatever"), kSignature,
       "`Download request failed with status: 599 <unknown status code>`", false},
      {"body cut short", cut, kSignature, "request or response body error for url ({url})", false},
      {"signature of other bytes", empty, kSignature, "The signature verification failed", true},
      {"signature not base64", package_response(std::nullopt), "%%%",
       "Invalid symbol 37, offset 0.", true},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const auto&) { return c.response; });
    AvailableUpdate update = update_at(server.url("/q.tar.gz"));
    update.signature = c.signature;
    Progress progress;
    auto package = download_update(update, progress.on_chunk(), progress.on_finished());
    ASSERT_FALSE(package.ok()) << c.name;
    // The URL holds a port that is known only once the server runs, so it is put in here; 5 is the
    // length of "{url}".
    std::string expected = c.expected;
    if (auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, update.download_url);
    EXPECT_EQ(package.error().message, expected) << c.name;
    EXPECT_EQ(progress.finished, c.finished ? 1 : 0) << c.name;
  }
}

// The finishing callback must run even when there was no chunk to report, so that a caller waiting
// for it is not left hanging. The result is still an error, as the signature does not fit an empty
// body.
TEST(PackageDownload, EmptyBodyFinishesWithoutChunks) {
  LoopbackHttpServer server([](const auto&) { return CannedResponse{}; });
  Progress progress;
  auto package =
      download_update(update_at(server.url("/empty")), progress.on_chunk(), progress.on_finished());
  EXPECT_FALSE(package.ok());
  EXPECT_TRUE(progress.chunks.empty());
  EXPECT_EQ(progress.finished, 1);
}

// The phrase depends on the number alone. This is why the 599 row above expects "<unknown status
// code>" although its server sends the reason "Whatever".
TEST(StatusText, ReasonPhrases) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
  EXPECT_EQ(status_with_reason(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace qos::update
