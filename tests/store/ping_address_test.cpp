#include "store/ping_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace {

// The address is sent as it is typed: anything that could change the request
// (a line break, a space, another scheme) is refused with a sentence that says
// what to change; "" is the way to turn the ping off.
TEST(HealthPingAddress, AcceptsHttpAddressesAndExplainsTheRest) {
    const std::string too_long = "https://hc.example/" + std::string(2048, 'a');
    const std::string longest = "https://hc.example/" + std::string(2048 - 19, 'a');
    struct Case {
        std::string text;
        const char* error;  // nullptr: accepted
    };
    const std::vector<Case> cases{
        {"", nullptr},
        {"https://hc-ping.example/5f0c9a1e-2b3d-4c5e", nullptr},
        {"HTTP://127.0.0.1:8080/ping?key=a%20b#x", nullptr},
        {"https://user:secret@hc.example/p", nullptr},
        {longest, nullptr},
        {too_long, "The health ping address is too long (at most 2048 characters)."},
        {"https://hc.example/a b",
         "The health ping address cannot hold spaces or control characters."},
        {"https://hc.example/a\r\nX-Other: 1",
         "The health ping address cannot hold spaces or control characters."},
        {" https://hc.example/p",
         "The health ping address cannot hold spaces or control characters."},
        {std::string("https://hc.example/\x7f", 20),
         "The health ping address cannot hold spaces or control characters."},
        {"hc.example/p", "The health ping address must begin with https:// or http://."},
        {"ftp://hc.example/p", "The health ping address must begin with https:// or http://."},
        {"file:///etc/passwd", "The health ping address must begin with https:// or http://."},
        {"https://", "The health ping address has no server name."},
        {"https:///p", "The health ping address has no server name."},
        {"https://?x", "The health ping address has no server name."},
        {"https://:80/p", "The health ping address has no server name."},
    };
    for (const Case& c : cases) {
        const auto checked = check_health_ping_url(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(checked) << c.text << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.text;
            EXPECT_EQ(checked.error(), c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace zv
