// The text of a server client error.

#include "agent/client_error.hpp"

#include <gtest/gtest.h>

using namespace mendrel;
using namespace mendrel::agent;

TEST(ClientError, Text) {
    ClientError busy{ClientError::Status{503, "busy", std::nullopt}};
    EXPECT_EQ(busy.text(), "HTTP 503: busy");
    auto status = [](uint16_t code, std::string body, std::optional<uint64_t> retry) {
        return ClientError{ClientError::Status{code, std::move(body), retry}};
    };
    EXPECT_EQ(status(404, "", std::nullopt).text(), "HTTP 404: ");
    EXPECT_EQ(status(429, "slow", 30).text(), "HTTP 429: slow");
    EXPECT_EQ(status(500, "a\n\"b\"", std::nullopt).text(), "HTTP 500: a\n\"b\"");
    EXPECT_EQ((ClientError{ClientError::Transport{"T: cause"}}.text()), "T: cause");
    EXPECT_EQ(fmt::format("checkin: {:>40}", status(401, "denied", std::nullopt)), "checkin: HTTP 401: denied");
}

TEST(ClientError, TransportTextJoinsEveryCause) {
    auto text = [](std::string_view url, std::vector<std::string> causes) {
        return transport_error("error sending request", url, causes).text();
    };
    EXPECT_EQ(text("", {}), "error sending request");
    EXPECT_EQ(text("https://h/x", {}), "error sending request for url (https://h/x)");
    EXPECT_EQ(text("https://h/x", {"a", "b", "c"}), "error sending request for url (https://h/x): a: b: c");
    EXPECT_EQ(text("", {"", "b"}), "error sending request: : b");
    std::string long_cause(2000, 'x');
    EXPECT_EQ(text("", {long_cause}).size(), 21u + 2 + 2000);
    EXPECT_FALSE(std::get<ClientError::Transport>(transport_error("builder error", "", {}).kind).not_sent);
    EXPECT_TRUE(std::get<ClientError::Transport>(transport_error("builder error", "", {}, true).kind).not_sent);
}
