#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "command_harness.h"

namespace zv::testing {
namespace {

// The address a failed request named is tried through the dispatcher, as the
// page asks for it: the running server is reachable, its port once it has
// stopped refuses.
TEST(CheckConnectionCommand, TellsTheCauseForTheAddressOfAFailedRequest) {
    CommandHarness harness;
    auto server = start_dev_server();
    const std::string login = server->base_url() + "/api/v1/desktop/auth/login";
    EXPECT_EQ(harness.ok("check_connection", nlohmann::json{{"url", login}}.dump()),
              nlohmann::ordered_json::parse(R"({"cause":"reachable"})"));
    server.reset();
    EXPECT_EQ(harness.ok("check_connection", nlohmann::json{{"url", login}}.dump()),
              nlohmann::ordered_json::parse(R"({"cause":"refused"})"));
    EXPECT_EQ(harness.ok("check_connection", R"({"url":"backup.example.com"})"),
              nlohmann::ordered_json::parse(R"({"cause":"other"})"));
    EXPECT_EQ(harness.error("check_connection", R"({"url":5})"),
              "invalid args `url` for command `check_connection`: invalid type: integer `5`, "
              "expected a string");
}

}  // namespace
}  // namespace zv::testing
