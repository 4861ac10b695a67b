/*
 * Builds the session view from one description file in two passes. load_session_view first has
 * load_description read the file, then parses the same file again and hands the document to
 * read_foreground, which picks out the one member it needs. Checking stops at the first bad member
 * with an Error, so a partly filled record is never returned. windows_path is a separate text
 * helper.
 */
#include "platform/simulated_desktop/foreground.hpp"

#include "platform/simulated_desktop/description_read.hpp"
#include "platform/fs.hpp"

namespace mendrel::platform::desktop {

using namespace read;

namespace {

const std::set<std::string>& known_calls() {
    static const std::set<std::string> calls = {"last_input", "foreground", "image",  "children",
                                                "address_bar", "focus",     "value"};
    return calls;
}

}  // namespace

std::optional<SimForeground> read_foreground(const json::Json& doc) {
    const Json* f = member(doc, "foreground");
    if (!f) return std::nullopt;
    const std::string where = "foreground";
    object_at(*f, where);
    SimForeground out;
    out.program = text_of(*f, "program", where);
    // text_of gives "" for an absent or null member, so those fail here along with an empty text.
    if (out.program.empty()) bad(where, "`program` must name a program");
    // The range given to number() is exactly that of uint32_t, so the cast loses nothing.
    out.pid = uint32_t(number(*f, "pid", where, 0, 0, UINT32_MAX));
    out.window = optional_text(*f, "window", where);
    if (const Json* list = list_at(*f, "children", where)) {
        for (size_t i = 0; i < list->size(); ++i) {
            // The index goes into the error's place: a bad second entry is reported at
            // foreground.children[1].
            const std::string at = where + ".children[" + std::to_string(i) + "]";
            const Json& c = object_at((*list)[i], at);
            out.children.push_back({text_of(c, "program", at), uint32_t(number(c, "pid", at, 0, 0, UINT32_MAX))});
        }
    }
    out.focus = optional_text(*f, "focus", where);
    out.idle_ms = uint64_t(number(*f, "idle_ms", where, 0, 0, INT64_MAX));
    if (const Json* list = list_at(*f, "fails", where)) {
        for (const auto& call : *list) {
            // The kind is tested first because get<std::string>() on a non-string would throw the
            // JSON library's own exception instead of this message.
            if (!call.is_string() || !known_calls().count(call.get<std::string>()))
                bad(where, "`fails` holds an unknown call");
            out.fails.insert(call.get<std::string>());
        }
    }
    return out;
}

SessionView load_session_view(const std::filesystem::path& path) {
    SessionView view;
    view.description = load_description(path);
    // Leaves before the second read, which would otherwise be tried on a file that may not exist.
    if (!view.description.described) return view;
    Json doc;
    try {
        doc = json::parse(read_text_file(path));
    } catch (const json::ReadError& e) {
        throw Error(e.display());
    }
    view.foreground = read_foreground(doc);
    return view;
}

std::string windows_path(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

}  // namespace mendrel::platform::desktop
