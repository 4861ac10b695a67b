// closePage against a browser that answers Page.close but never reports the
// page gone: after 5 s on the test clock the page's target is closed
// instead, without waiting for it, and the run moves to the opener. A
// refused target close is the answer and leaves the page list as it was.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// The browser's end of the DevTools pipes: answers every command with an
// empty result, except Target.closeTarget when it is told to refuse it, and
// keeps what it was sent. It never sends an event, so no page ever closes
// by itself.
class ScriptedBrowser {
public:
    explicit ScriptedBrowser(const boost::asio::any_io_executor& runtime) {
        auto to_agent = platform::make_pipe();
        auto to_browser = platform::make_pipe();
        connection = CdpConnection::create(runtime, std::move(to_agent.read), std::move(to_browser.write));
        reply_fd_ = std::move(to_agent.write);
        read_fd_ = std::move(to_browser.read);
        peer_ = std::thread([this] { serve(); });
    }
    ~ScriptedBrowser() {
        reply_fd_.reset();
        connection.reset();
        peer_.join();
    }

    // "method session params", one per command, in order.
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    bool refuse_close_target = false;
    std::shared_ptr<CdpConnection> connection;

private:
    void serve() {
        std::string text;
        char c;
        while (::read(read_fd_.get(), &c, 1) == 1) {
            if (c != '\0') {
                text += c;
                continue;
            }
            Json command = json::parse(text);
            text.clear();
            const std::string method = command["method"];
            {
                std::lock_guard lock(mutex_);
                sent_.push_back(method + " " + command.value("sessionId", std::string("-")) + " " +
                                json::write(command["params"]));
            }
            Json reply{{"id", command["id"]}};
            if (method == "Target.closeTarget" && refuse_close_target)
                reply["error"] = Json{{"code", -32602}, {"message", "No target with given id found"}};
            else
                reply["result"] = Json::object();
            std::string out = json::write(reply);
            out.push_back('\0');
            if (reply_fd_.get() < 0 || ::write(reply_fd_.get(), out.data(), out.size()) != ssize_t(out.size())) return;
        }
    }

    platform::UniqueFd reply_fd_;
    platform::UniqueFd read_fd_;
    std::thread peer_;
    std::mutex mutex_;
    std::vector<std::string> sent_;
};

class ClosePageFallback : public ::testing::Test {
protected:
    ClosePageFallback() {
        context.connection = browser.connection;
        context.context_id = "C";
        context.events = std::make_shared<PageEvents>();
        context.pages = std::make_shared<PageList>(5);
        for (uint64_t n = 0; n < 2; ++n) {
            auto page = std::make_shared<Page>();
            page->session_id = "S" + std::to_string(n);
            page->target_id = "T" + std::to_string(n);
            page->context_id = "C";
            page->connection = browser.connection;
            page->state = new_page_state(n, nullptr);
            page->state->on_session_ready();
            page->events = context.events;
            if (n == 0)
                context.pages->add(ListedPage{page, std::nullopt});
            else
                context.pages->add_opened(ListedPage{page, std::optional<uint64_t>(0)});
        }
        context.pages->set_current(1);
        context.set_current_page(page(1));

        runner::TestInputs in;
        in.name = "t";
        in.evidence = documents::EvidenceMode::off;
        auto t = test::built_test(std::move(in));
        run = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                           Clock::now());
        run->surface = Surface{Surface::Browser{page(1), &context}};
    }
    ~ClosePageFallback() override {
        // The pages are the test's: nothing to dispose in a browser.
        context.mark_closed();
    }

    std::shared_ptr<Page> page(uint64_t n) { return context.pages->page(n); }

    StepResult<Json> close_page() {
        return test::run_stepping_clock(rt.executor(), dispatch_script_op(*run, "closePage", {}), 20ms);
    }

    test::FrozenClock frozen;
    test::Runtime rt;
    ScriptedBrowser browser{rt.executor()};
    BrowserContext context;
    std::unique_ptr<RunContext> run;
};

TEST_F(ClosePageFallback, APageThatDoesNotCloseHasItsTargetClosedAfterFiveSeconds) {
    const auto before = Clock::now();
    auto answer = close_page();
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value(), Json(nullptr));
    // 5 s of 20 ms looks, then the target; the close is not waited for.
    EXPECT_EQ(Clock::now() - before, 5s);
    EXPECT_EQ(browser.sent(), (std::vector<std::string>{
                                  "Page.close S1 {}",
                                  "Target.closeTarget - {\"targetId\":\"T1\"}",
                                  "Page.bringToFront S0 {}",
                              }));
    EXPECT_TRUE(page(1)->state->closed());
    EXPECT_EQ(context.pages->current(), 0u);
    EXPECT_EQ(run->surface->browser()->page, page(0));
    EXPECT_FALSE(run->control->failure());
}

TEST_F(ClosePageFallback, ARefusedTargetCloseIsTheAnswerAndTheRunStaysOnThePage) {
    browser.refuse_close_target = true;
    auto answer = close_page();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), StepError::error("browser: Target.closeTarget: No target with given id found"));
    EXPECT_EQ(browser.sent().size(), 2u);
    EXPECT_FALSE(page(1)->state->closed());
    EXPECT_EQ(context.pages->current(), 1u);
    EXPECT_EQ(run->surface->browser()->page, page(1));
}

TEST_F(ClosePageFallback, ARunThatEndsWhileThePageStaysOpenSendsNothingMore) {
    // The phase deadline passes while closePage waits for the page.
    run->control = RunControl::make(2s);
    auto answer = close_page();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), StepError::aborted());
    EXPECT_EQ(browser.sent(), (std::vector<std::string>{"Page.close S1 {}"}));
    EXPECT_FALSE(page(1)->state->closed());
    EXPECT_EQ(context.pages->current(), 1u);
}

}  // namespace
}  // namespace mendrel::runner
