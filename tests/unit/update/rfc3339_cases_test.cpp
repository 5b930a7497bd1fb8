#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "update/rfc3339.h"

namespace qos::update {
namespace {

// The release tool reads `pub_date` with a reader of its own; both are held
// to this one table, so a date the tool lets through is one the shell reads.
Json shared_cases() {
  std::ifstream in(std::string(QOS_TEST_FIXTURES) + "/update/rfc3339_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

TEST(Rfc3339SharedCases, AgreeWithTheReleaseTool) {
  const Json cases = shared_cases();
  ASSERT_FALSE(cases.at("accepted").empty());
  ASSERT_FALSE(cases.at("refused").empty());
  for (const Json& text : cases.at("accepted")) {
    EXPECT_TRUE(Rfc3339Timestamp::parse(text.get<std::string>()).ok()) << text;
  }
  for (const Json& text : cases.at("refused")) {
    EXPECT_FALSE(Rfc3339Timestamp::parse(text.get<std::string>()).ok()) << text;
  }
}

}  // namespace
}  // namespace qos::update
