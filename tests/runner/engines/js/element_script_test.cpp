// The element scripts as they are sent: head comments dropped and every
// shared piece spliced in once where its marker stands.

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "runner/engines/js/element_script.hpp"

namespace mendrel::runner {
namespace {

size_t count(const std::string& text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(ElementScripts, CarryTheirSharedPiecesOnce) {
    struct Case {
        const char* file;
        const char* starts;
        std::vector<const char*> functions;  // from the shared piece
    };
    const Case cases[] = {
        {"frame_point.js", "async function (x, y, hit)", {"function hitAt(", "function takes("}},
        {"pointer_install.js", "function () {", {"function hitAt(", "function takes("}},
        {"actionable_state.js", "", {"function hitAt(", "function takes("}},
        {"listbox_option.js", "function (n) {", {"function listBoxOf(", "function optionLabel("}},
        {"listbox_options.js", "function () {", {"function listBoxOf(", "function optionsOf("}},
        {"describe_element.js", "function (past) {", {"function cut(", "function shownText("}},
        {"read_text.js", "function (past) {", {"function cut(", "function elementOf("}},
        {"fill_clear.js", "function () {", {"function setFieldValue(", "function selectContents("}},
        {"fill_prepare.js", "function (v) {", {"function setFieldValue(", "function selectContents("}},
    };
    for (const auto& c : cases) {
        const std::string& text = element_script(c.file);
        EXPECT_TRUE(text.starts_with(c.starts)) << c.file << ": " << text.substr(0, 40);
        EXPECT_FALSE(text.starts_with("//")) << c.file;
        EXPECT_EQ(text.find("/*SHARED"), std::string::npos) << c.file;
        for (const char* f : c.functions) EXPECT_EQ(count(text, f), 1u) << c.file << " " << f;
        EXPECT_EQ(&text, &element_script(c.file)) << c.file;  // made once
    }
}

TEST(ElementScripts, AScriptThatIsNotEmbeddedIsRefused) {
    EXPECT_THROW(element_script("no_such_script.js"), Error);
}

}  // namespace
}  // namespace mendrel::runner
