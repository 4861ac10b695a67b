// Server client error text, desktop tool output and the service start hook.

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "agent/client_error.hpp"
#include "agent/desktop_tools.hpp"
#include "agent/msi_start.hpp"
#include "core/error.hpp"
#include "platform/service.hpp"
#include "support/env_guard.hpp"

using namespace mendrel;
using namespace mendrel::agent;
namespace fs = std::filesystem;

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

TEST(DesktopTools, AppsTable) {
    EXPECT_EQ(format_apps_table({}), "NAME  KIND      TITLE\n");
    std::vector<AppListing> apps = {
        {"np", "Notepad", {"notepad"}, "win32", "notepad.exe"},
        {"calculator12", "", {}, "uwp-application", "calc"},
    };
    EXPECT_EQ(format_apps_table(apps),
              "NAME          KIND      TITLE\n"
              "np            win32     Notepad\n"
              "calculator12  uwp-application  \n");
    // Width in bytes, padding in characters.
    std::vector<AppListing> wide = {{"\u00e9diteur", "T", {}, "k", "t"}, {"ab", "U", {}, "k", "t"}};
    EXPECT_EQ(format_apps_table(wide),
              "NAME      KIND      TITLE\n"
              "\u00e9diteur   k         T\n"
              "ab        k         U\n");
}

TEST(DesktopTools, AppsJson) {
    EXPECT_EQ(format_apps_json({}), "[]");
    std::vector<AppListing> apps = {{"np", "Note \"pad\"", {}, "win32", "n.exe"}, {"c", "C", {"a", "b"}, "uwp", "c"}};
    EXPECT_EQ(format_apps_json(apps),
              "[\n"
              "  {\n"
              "    \"name\": \"np\",\n"
              "    \"title\": \"Note \\\"pad\\\"\",\n"
              "    \"aliases\": [],\n"
              "    \"kind\": \"win32\",\n"
              "    \"target\": \"n.exe\"\n"
              "  },\n"
              "  {\n"
              "    \"name\": \"c\",\n"
              "    \"title\": \"C\",\n"
              "    \"aliases\": [\n"
              "      \"a\",\n"
              "      \"b\"\n"
              "    ],\n"
              "    \"kind\": \"uwp\",\n"
              "    \"target\": \"c\"\n"
              "  }\n"
              "]");
}

TEST(DesktopTools, LinesAndBase64) {
    EXPECT_EQ(inspect_window_line("Untitled - Notepad", "notepad.exe", 4242), "Untitled - Notepad (notepad.exe, pid 4242)\n");
    EXPECT_EQ(screenshot_line("s.png", 800, 600), "screenshot: s.png (800\u00d7600)\n");
    EXPECT_EQ(decode_base64_strict("aGk="), "hi");
    EXPECT_EQ(decode_base64_strict("aGVsbG8="), "hello");
    EXPECT_EQ(decode_base64_strict(""), "");
    EXPECT_EQ(decode_base64_strict("YQ=="), "a");
    struct Bad {
        const char* text;
        const char* error;
    };
    for (const auto& b : std::vector<Bad>{{"aGk", "Invalid padding"},
                                          {"aG k=", "Invalid symbol 32, offset 2."},
                                          {"aGk=\n", "Invalid symbol 61, offset 3."},
                                          {"YR==", "Invalid last symbol 82, offset 1."},
                                          {"aGl=", "Invalid last symbol 108, offset 2."},
                                          {"a===", "Invalid padding"},
                                          {"=aGk", "Invalid symbol 61, offset 0."},
                                          {"aGk=aGk=", "Invalid symbol 61, offset 3."},
                                          {"aG-_", "Invalid symbol 45, offset 2."}}) {
        try {
            decode_base64_strict(b.text);
            ADD_FAILURE() << b.text;
        } catch (const Error& e) {
            EXPECT_EQ(e.display(), b.error) << b.text;
        }
    }
}

class MsiStart : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("mendrel-msi-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        env.set("MENDREL_SYSTEM_ROOT", root.string());
    }
    void TearDown() override { fs::remove_all(root); }

    platform::ServiceHandle install(platform::ServiceRecord rec) {
        return platform::ServiceManager::open_at(root, 0).create_service("mendrel-agent", rec);
    }
    std::string outcome() {
        try {
            start_service_if_installed();
            return "ok";
        } catch (const Error& e) {
            return e.display();
        }
    }

    fs::path root;
    mendrel::testing::EnvGuard env;
};

TEST_F(MsiStart, NotInstalledIsSuccess) {
    const int handles = platform::ServiceManager::open_handles();
    EXPECT_EQ(outcome(), "ok");
    EXPECT_EQ(platform::ServiceManager::open_handles(), handles);
}

TEST_F(MsiStart, StartsAStoppedServiceOnce) {
    auto svc = install({});
    EXPECT_EQ(outcome(), "ok");
    auto rec = svc.record();
    EXPECT_EQ(rec.start_count, 1u);
    EXPECT_TRUE(rec.last_start_args.empty());
    // Start pending now: the manager refuses a second start.
    EXPECT_EQ(outcome(), "IO error in winapi call: An instance of the service is already running. (os error 1056)");
}

TEST_F(MsiStart, RunningServiceIsLeftAlone) {
    platform::ServiceRecord rec;
    rec.state = 4;
    auto svc = install(rec);
    EXPECT_EQ(outcome(), "ok");
    EXPECT_EQ(svc.record().start_count, 0u);
}

TEST_F(MsiStart, AccessDeniedIsAnError) {
    platform::ServiceRecord rec;
    rec.denied_access = platform::win::service_start;
    install(rec);
    EXPECT_EQ(outcome(), "IO error in winapi call: Access is denied. (os error 5)");
}

TEST_F(MsiStart, RefusalsAndBadStates) {
    platform::ServiceRecord rec;
    rec.start_type = "disabled";
    auto svc = install(rec);
    EXPECT_TRUE(outcome().starts_with("IO error in winapi call: The service cannot be started")) << outcome();
    rec.start_type = "auto";
    rec.state = 9;
    svc.update(rec);
    EXPECT_EQ(outcome(), "invalid service status value: invalid unsigned integer for the target type: 9");
    rec.state = 1;
    rec.start_failure = 1053;
    svc.update(rec);
    EXPECT_EQ(outcome(), "IO error in winapi call: Unknown error 1053 (os error 1053)");
}
