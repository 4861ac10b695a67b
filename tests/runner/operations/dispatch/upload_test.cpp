// The upload operation on a real page: file inputs shown and hidden, the
// file chooser a click opens, the numbered upload folders, the refusals,
// and a browser running as the service account reading what was written.

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "runner/support/real_browser.hpp"
#include "runner/operations/dispatch/dispatch_run.hpp"

namespace mendrel::runner {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

// Uploads files to a page that has an input of each sort and judges the result by three traces.
// The page's log records the input and change events with names and sizes, contents reads the
// files back inside the browser, and numbered folders under the run's files directory show what
// was written to disk. Both fixtures open a run with its test files before loading the page.
// Uploads uses the usual browser, while ServiceUploads launches its own under another account to
// check ownership and access.
constexpr const char* kUploadPage = R"HTML(<html><body>
<input id="one" type="file">
<input id="many" type="file" multiple>
<input id="off" type="file" disabled>
<input id="hidden" type="file" style="display:none">
<button id="pick" onclick="document.getElementById('chooser').click()">pick</button>
<button id="pick1" onclick="document.getElementById('single').click()">pick one</button>
<input id="chooser" type="file" multiple style="display:none">
<input id="single" type="file" style="display:none">
<button id="nothing">nothing</button>
<script>
window.log = [];
for (const id of ['one', 'many', 'hidden', 'chooser', 'single']) {
  const el = document.getElementById(id);
  el.addEventListener('input', () => log.push(id + ':input'));
  el.addEventListener('change', () => log.push(id + ':change:' + [...el.files].map(f => f.name + '=' + f.size).join(',')));
}
window.contents = id => Promise.all([...document.getElementById(id).files].map(f => f.text()));
</script>
</body></html>)HTML";

class Uploads : public test::DispatchRun {
protected:
    void SetUp() override {
        DispatchRun::SetUp();
        serve("/u", kUploadPage);
        open_run([](TestInputs& t) {
            t.files["a.txt"] = documents::FileContent{documents::FileContent::Kind::Text, "hello"};
            // One byte over 1 MiB (1048576 + 1), to show that the size bound on files a script
            // makes does not apply to the test's own files.
            t.files["big.bin"] = documents::FileContent{documents::FileContent::Kind::Text, std::string(1048577, 'b')};
        });
        load("/u");
    }
    // Only builds the path of the nth upload's folder, counting from 1. It creates nothing, so it
    // also serves to check that a folder is absent.
    fs::path batch(int n) { return context->files->dir / "uploads" / std::to_string(n); }
};

TEST_F(Uploads, ScriptsGiveInputsAndChoosersTheirFiles) {
    auto out = output_of(R"(
app.upload('#one', 'a.txt');
app.upload('#many', [{ name: 'orders.csv', text: 'ab' }, 'a.txt']);
app.upload('#hidden', { name: 'b.bin', base64: 'AAEC' });
app.upload('#pick', [{ name: 'c.txt', text: 'chosen' }]);
app.upload('#one', []);
app.upload('#one', []);
print('done');
)");
    EXPECT_EQ(out, "done\n");
    // The second clearing finds nothing to clear and fires nothing.
    EXPECT_EQ(eval("log"), (Json{"one:input", "one:change:a.txt=5", "many:input", "many:change:orders.csv=2,a.txt=5",
                                 "hidden:input", "hidden:change:b.bin=3", "chooser:input", "chooser:change:c.txt=6",
                                 "one:input", "one:change:"}));
    // The files keep the order of the script's array, whether made by the script or taken from the
    // test.
    EXPECT_EQ(eval("contents('many')"), (Json{"ab", "hello"}));
    EXPECT_EQ(eval("contents('chooser')"), (Json{"chosen"}));
    // One numbered folder for each upload that wrote its files.
    EXPECT_TRUE(fs::exists(batch(1) / "a.txt"));
    // Clearing writes no files, so the four uploads with content take the numbers 1 to 4.
    EXPECT_TRUE(fs::exists(batch(2) / "orders.csv"));
    EXPECT_TRUE(fs::exists(batch(2) / "a.txt"));
    EXPECT_TRUE(fs::exists(batch(3) / "b.bin"));
    EXPECT_TRUE(fs::exists(batch(4) / "c.txt"));
    EXPECT_FALSE(control->failure());
}

TEST_F(Uploads, TheArgumentNoteListsNamesAndSizes) {
    EXPECT_EQ(call("upload", {Json("#many"), Json::array({Json{{"name", "x.csv"}, {"text", "abc"}}, Json("a.txt")})}),
              "null");
    // Files made by the script and files of the test are noted alike, by name and size in bytes: 3
    // for "abc" and 5 for "hello". Their contents stay out of the note.
    EXPECT_EQ(run->details.arg, (Json::array({Json{{"name", "x.csv"}, {"size", 3}}, Json{{"name", "a.txt"}, {"size", 5}}})));
}

TEST_F(Uploads, Refusals) {
    const std::string usage =
        "upload takes a name of the test's files, { name, text } or { name, base64 }, or an array of them ([] clears "
        "the input)";
    struct Case {
        std::vector<Json> args;
        std::string answer;
    };
    // Nearly all of these are mistakes in the arguments and answer with "error: ". The disabled
    // input is a state of the page and answers with "fail: ". The selector is judged first: a call
    // without arguments is told about it and not about the files.
    const std::vector<Case> cases = {
        {{}, "error: invalid selector null"},
        {{Json("#one")}, "error: " + usage},
        {{Json("#one"), Json(nullptr)}, "error: " + usage},
        {{Json("#one"), Json(3)}, "error: " + usage},
        {{Json("#one"), Json::array({Json(true)})}, "error: " + usage},
        {{Json("#one"), Json("zzz.txt")}, "error: \"zzz.txt\" is not one of the test's files"},
        {{Json("#one"), Json::array({Json("a.txt"), Json("a.txt")})}, "error: two files named \"a.txt\""},
        {{Json("#one"), Json{{"name", "x.txt"}, {"body", "1"}}}, "error: unknown field \"body\": " + usage},
        {{Json("#one"), Json{{"text", "1"}}}, "error: a file the script makes needs a name: " + usage},
        {{Json("#one"), Json{{"name", "x.txt"}, {"text", "1"}, {"base64", "AA=="}}},
         "error: x.txt: a file has a text or a base64 string, one of them"},
        {{Json("#one"), Json{{"name", "x.txt"}, {"text", Json{{"secret", "pw"}}}}},
         "error: x.txt: a file's content is a plain string, never a secret"},
        {{Json("#one"), Json{{"name", "x.txt"}, {"text", std::string(1048577, 'x')}}},
         "error: bounds: the files a script makes are at most 1 MiB per upload (1048577 bytes)"},
        {{Json("#one"), Json::array({Json("a.txt"), Json{{"name", "x.txt"}, {"text", "1"}}})},
         "error: { css: \"#one\" } takes one file, not 2"},
        {{Json("#off"), Json("a.txt")}, "fail: { css: \"#off\" } is disabled"},
        {{Json{{"automationId", "x"}}, Json("a.txt")},
         "error: { automationId: \"x\" } is a desktop selector; browser tests select by { role, name }, { text } or "
         "CSS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(Json(c.args)));
        EXPECT_EQ(call("upload", c.args), c.answer);
    }
    // Nothing was written for any of them.
    EXPECT_FALSE(fs::exists(batch(1)));
    // Exactly 1 MiB of made files passes; the test's own files never count.
    EXPECT_EQ(call("upload", {Json("#one"), Json{{"name", "x.txt"}, {"text", std::string(1048576, 'x')}}}), "null");
    EXPECT_EQ(call("upload", {Json("#one"), Json("big.bin")}), "null");
    // big.bin lies in folder 2 because the refused calls above used up no numbers: the 1 MiB
    // upload took 1 and this one 2.
    EXPECT_EQ(fs::file_size(batch(2) / "big.bin"), 1048577u);
}

TEST_F(Uploads, AChooserForOneFileTakesOne) {
    // Whether a chooser takes several files is known only once the click has opened it, so this
    // refusal comes after the click, unlike the one for '#one'. The script's uncaught error
    // becomes the run's failure, which is read from control.
    script("app.upload('#pick1', ['a.txt', { name: 'x.txt', text: '1' }]);");
    ASSERT_TRUE(control->failure());
    EXPECT_EQ(control->failure()->message,
              "upload: the file chooser { css: \"#pick1\" } opened takes one file, not 2");
    EXPECT_EQ(control->failure()->outcome, RunOutcome::Error);
    // The count is checked before anything is written, so no folder is left behind.
    EXPECT_FALSE(fs::exists(batch(1)));
}

TEST_F(Uploads, AClickThatOpensNoChooserFails) {
    script("app.upload('#nothing', 'a.txt');");
    ASSERT_TRUE(control->failure());
    EXPECT_EQ(control->failure()->message,
              "upload: no file chooser opened: clicking { css: \"#nothing\" } opened none within 5s; select the "
              "<input type=file> itself or what opens its chooser");
    // Here the outcome is Failed and not Error: the arguments were fine, but the page did not
    // react as expected.
    EXPECT_EQ(control->failure()->outcome, RunOutcome::Failed);
}

// A browser launched as the service account reads the files written for it.
class ServiceUploads : public test::DispatchRun {
protected:
    // Does not call the base SetUp but launches a browser of its own. The temporary directory is
    // opened to 0755 first, so that another account can pass through it. browser and conn have to
    // be set before the run is opened and the page loaded.
    void SetUp() override {
        ::chmod(temp.path.c_str(), 0755);
        auto o = test::options_in(temp.path);
        o.no_sandbox = false;
        o.local_service = true;
        browser = rt.run(launch_browser(o));
        conn = browser->connection;
        serve("/u", kUploadPage);
        open_run([](TestInputs& t) {
            t.files["a.txt"] = documents::FileContent{documents::FileContent::Kind::Text, "hello"};
        });
        load("/u");
    }
};

TEST_F(ServiceUploads, TheBrowsersAccountReadsTheFiles) {
    // Makes sure the run really is in service account mode, as the reads below would otherwise
    // prove nothing about access.
    ASSERT_TRUE(context->local_service);
    EXPECT_EQ(call("upload", {Json("#many"), Json::array({Json("a.txt"), Json{{"name", "m.txt"}, {"text", "made"}}})}),
              "null");
    EXPECT_EQ(eval("contents('many')"), (Json{"hello", "made"}));
    auto account = platform::local_service_account();
    ASSERT_TRUE(account);
    struct stat st{};
    ASSERT_EQ(::stat((context->files->dir / "uploads" / "1" / "m.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, account->first);
    // Mode 0600 shuts out the group and others, so the browser can read the file only because its
    // account owns it. Handing over the ownership is therefore a necessary part of writing an
    // upload.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace mendrel::runner
