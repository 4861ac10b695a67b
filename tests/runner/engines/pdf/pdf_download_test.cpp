// End to end in the real browser: a page served on 127.0.0.1 offers a
// one-page PDF, the download wait answers with the PDF's text, and a secret
// in that text comes back masked.

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "runner/operations/run_context/run_context.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/engines/files/run_files.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/support/pdf_writer.hpp"
#include "runner/support/real_browser.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Leads a real browser page to two PDFs from a local server and checks what wait_for_download
// answers for each. The constructor registers a page and a file per PDF before the test body
// starts. The test then opens one context and, twice in turn, navigates to an offering page and
// awaits its download. Both waits share the context's events and files, the secrets table and a
// pool of one thread.
class PdfDownload : public test::RealBrowser {
protected:
    PdfDownload() {
        offer("hello", test::lines_document({"Hello", "World"}));
        offer("secret", test::lines_document({"the password is hunter2"}));
    }
    // "/offer-NAME" is a page that clicks its link to "/NAME.pdf" as it
    // loads.
    void offer(const std::string& name, const std::string& pdf) {
        server.route("/offer-" + name, test::html("<html><body><a id=pdf href='/" + name + ".pdf' download>PDF</a>"
                                                  "<script>document.getElementById('pdf').click();</script>"
                                                  "</body></html>"));
        server.route("/" + name + ".pdf",
                     test::plain(200, pdf,
                                 {{"Content-Type", "application/pdf"},
                                  {"Content-Disposition", "attachment; filename=\"" + name + ".pdf\""}}));
    }
    void open_offer(const Page& page, const std::string& name) {
        // ASSERT_TRUE needs a void function and returns from this helper alone, so the test body
        // goes on to its wait even when the navigation fails.
        ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", server.url("/offer-" + name)}}, page.session_id).ok());
    }

    test::HttpServer server;
    // 120 seconds leave room for both waits of up to 30 seconds each, besides opening the context.
    std::shared_ptr<RunControl> control = RunControl::make(std::chrono::seconds(120));
};

TEST_F(PdfDownload, TheWaitAnswersWithThePdfsTextAndMasksSecrets) {
    ContextOpenOptions o;
    o.settings.start_url = server.url("/");
    o.allow_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
    o.run_control = control;
    o.bounds = {3, 5, 1 << 20, 1 << 20};
    auto ctx = rt.run(open_browser_context(ContextBrowser::of(*browser), std::move(o)));
    ASSERT_TRUE(ctx);
    auto page = ctx->current_page();
    ASSERT_TRUE(page);

    // Marked before the navigation, because the page's script clicks the link by itself as it
    // loads.
    ctx->events->mark_input_action();
    open_offer(*page, "hello");

    boost::asio::thread_pool pool(1);
    OperationDetails notes;
    // The table maps a secret's name to its value: hunter2 in a PDF's text is answered as a mask
    // that names PASSWORD. The pool and the notes are declared first, so they outlive this
    // context, which holds an executor of the one and a pointer to the other.
    DownloadWaitContext w{true, control, Secrets(Secrets::Table{{"PASSWORD", "hunter2"}}), ctx->events, ctx->files,
                          pool.get_executor(), &notes};
    auto hello = rt.run(wait_for_download(Clock::now() + std::chrono::seconds(30), w, Json{{"download", "hello"}}));
    ASSERT_TRUE(hello.ok()) << hello.error().message;
    EXPECT_EQ(hello.value()["name"], "hello.pdf");
    EXPECT_EQ(hello.value()["text"], "Hello\nWorld");
    EXPECT_EQ(hello.value()["url"], server.url("/hello.pdf"));
    open_offer(*page, "secret");
    auto secret = rt.run(wait_for_download(Clock::now() + std::chrono::seconds(30), w, Json{{"download", "secret"}}));
    ASSERT_TRUE(secret.ok()) << secret.error().message;
    EXPECT_EQ(secret.value()["text"], "the password is <secret:PASSWORD>");
    rt.run(ctx->close());
}

}  // namespace
}  // namespace mendrel::runner
