// Which application profile `open` and `start_app` start an app with: the
// profile named by the app text, ignoring ASCII case and the blanks around
// it, and no looser match than that.

#include <gtest/gtest.h>

#include "support/worker_child.hpp"

namespace mendrel::test {
namespace {

using json::Json;

TEST(DesktopWorkerOpen, TheProfileIsChosenByItsNameIgnoringCaseOnly) {
    DesktopDir dir;
    const std::string program = dir.program("form.exe");
    Json doc;
    doc["programs"][program] = Json::parse(R"({"windows": [
      {"title": "Order form", "class": "FormFrame", "x": 100, "y": 100, "width": 400, "height": 300,
       "controls": [
         {"role": "button", "name": "OK", "x": 10, "y": 40, "width": 80, "height": 24},
         {"role": "button", "name": "Cancel", "x": 100, "y": 40, "width": 80, "height": 24},
         {"role": "edit", "name": "Customer", "value": "", "x": 10, "y": 80, "width": 200, "height": 24}]}]})");
    dir.write(doc);
    WorkerChild worker(dir, {"MENDREL_SYSTEM_ROOT=" + (dir.dir() / "root").string()});
    worker.call(Json::object({{"id", 1}, {"op", "set_profiles"},
                              {"profiles", {{"Order Form", {{"app", program}, {"args", {"600"}}}}}}})
                    .dump());
    struct Case {
        const char* request;
        bool opens;
    };
    const Case cases[] = {
        {R"({"id":2,"op":"open","app":"  ORDER form\t"})", true},
        {R"({"id":2,"op":"start_app","app":"order FORM"})", true},
        // The same slug is not the same name.
        {R"({"id":2,"op":"open","app":"order-form"})", false},
        {R"({"id":2,"op":"start_app","app":"Order_Form"})", false},
    };
    for (const auto& c : cases) {
        const Json answer = worker.call(c.request);
        if (c.opens) {
            ASSERT_TRUE(answer.contains("ok")) << c.request << " " << answer;
            EXPECT_EQ(answer["ok"]["title"], "Order form") << c.request;
            EXPECT_EQ(worker.call(R"({"id":3,"op":"close"})")["ok"], Json::parse(R"({"interrupted":[]})"));
        } else {
            const std::string app = Json::parse(c.request)["app"];
            EXPECT_EQ(answer["err"], Json({{"kind", "error"},
                                           {"message", "no app \"" + app +
                                                           "\" on this runner (mendrel-agent desktop apps lists them)"}}))
                << c.request;
        }
    }
    EXPECT_EQ(worker.finish(), 0);
}

}  // namespace
}  // namespace mendrel::test
