/*
 * Reduces the raw events of a recording and writes them as a test in TOML. The remaining events
 * are walked once: each may first open a new step for its window and then adds its own script
 * call. The script lines are joined last and placed behind the metadata and the app, with a
 * secrets table at the end if a secret field was filled. Names and texts taken from the desktop
 * pass through json_quote or the query renderer on their way into the document.
 */
#include "desktop/worker/recording_draft.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/ui/input.hpp"
#include "desktop/ui/text_match.hpp"
#include "documents/script/script_operations.hpp"

namespace mendrel::desktop {

namespace {

using documents::script_api::kOpClick;
using documents::script_api::kOpFill;
using documents::script_api::kOpPress;
using documents::script_api::kOpSecret;
using documents::script_api::kOpStep;
using documents::script_api::script_call;
using documents::script_api::script_options;

// The click options a recorded click writes.
constexpr std::string_view kCount = "count";
constexpr std::string_view kButton = "button";
// Checked at build time, so renaming an option of the click operation breaks the build instead of
// producing scripts the operation does not accept.
static_assert(documents::script_api::takes_option(kOpClick, kCount) && documents::script_api::takes_option(kOpClick, kButton));

bool same_ascii_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool same_container(const std::optional<ControlContainer>& a, const std::optional<ControlContainer>& b) {
    // Two absent containers are equal; one absent and one present are not.
    if (!a || !b) return !a && !b;
    return container_eq(*a, *b);
}

// The window text of an event, as the step and app fallbacks read it.
const std::string& event_window(const RecordedEvent& e) {
    // The reference points into the event, so it lasts only as long as the event does. The return
    // type is spelled out in the lambda because a deduced one would copy the string and leave the
    // caller with a dangling reference.
    return std::visit(
        [](const auto& v) -> const std::string& {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, RecordedEvent::WindowSwitch>) return v.title;
            else if constexpr (std::is_same_v<T, RecordedEvent::Press>) return v.window;
            else return v.target.window;
        },
        e.value);
}

}  // namespace

const char* button_word(RecordedButton b) {
    switch (b) {
        case RecordedButton::left: return "left";
        case RecordedButton::right: return "right";
        case RecordedButton::middle: return "middle";
    }
    return "left";
}

bool same_target(const RecordedTarget& a, const RecordedTarget& b) {
    return same_ascii_case(a.role, b.role) && trimmed(a.name) == trimmed(b.name) &&
           trimmed(a.automation_id) == trimmed(b.automation_id) && trimmed(a.class_name) == trimmed(b.class_name) &&
           trimmed(a.window) == trimmed(b.window) && same_container(a.container, b.container);
}

// Each event is compared with the last one kept, not with its neighbour in the input. Two fills of
// one field are therefore merged even if a dropped chord stood between them.
std::vector<RecordedEvent> normalize_events(const std::vector<RecordedEvent>& events) {
    std::vector<RecordedEvent> out;
    for (const auto& e : events) {
        if (const auto* w = std::get_if<RecordedEvent::WindowSwitch>(&e.value)) {
            std::string title = trimmed(w->title);
            if (title.empty()) continue;
            if (!out.empty())
                if (const auto* last = std::get_if<RecordedEvent::WindowSwitch>(&out.back().value);
                    last && same_ascii_case(last->title, title))
                    continue;
            out.push_back({RecordedEvent::WindowSwitch{std::move(title)}});
        } else if (std::holds_alternative<RecordedEvent::Click>(e.value)) {
            out.push_back(e);
        } else if (const auto* f = std::get_if<RecordedEvent::Fill>(&e.value)) {
            // Runs before the merge below so that the two work together: fill "x", click and fill
            // "xy" on one field first lose the click, then become a single fill "xy". A double or
            // non-left click is kept, as it does more than place the cursor.
            if (!out.empty())
                if (const auto* c = std::get_if<RecordedEvent::Click>(&out.back().value);
                    c && c->count <= 1 && c->button == RecordedButton::left && same_target(c->target, f->target))
                    out.pop_back();
            if (!out.empty())
                if (auto* last = std::get_if<RecordedEvent::Fill>(&out.back().value);
                    last && same_target(last->target, f->target)) {
                    // Replacing is enough because a fill holds the whole content of the field.
                    last->text = f->text;
                    continue;
                }
            out.push_back(e);
        } else if (const auto* p = std::get_if<RecordedEvent::Press>(&e.value)) {
            if (trim_unicode_space(p->keys).empty()) continue;
            if (parse_keys(p->keys)) continue;
            out.push_back(e);
        }
    }
    return out;
}

Query query_for_target(const RecordedTarget& target) {
    ControlInfo info;
    info.role = target.role;
    info.name = target.name;
    info.automation_id = target.automation_id;
    info.class_name = target.class_name;
    info.window = target.window;
    info.container = target.container;
    // A container with neither a name nor an automation id has nothing to be found by, so the
    // query leaves it out.
    const bool with_within = target.container && (!trim_unicode_space(target.container->name).empty() ||
                                                  !trim_unicode_space(target.container->automation_id).empty());
    return query_for_control(info, with_within);
}

// Only the last title is compared, so coming back to an earlier window opens a new step: titles
// "a", "b", "a" give the steps "a", "b" and "a-2".
void emit_step(std::optional<std::string>& last_title, std::set<std::string>& used, const std::string& title,
               std::vector<std::string>& lines) {
    if (title.empty()) return;
    if (last_title && same_ascii_case(*last_title, title)) return;
    std::string name = slugify(title);
    if (name.size() > 48) {
        // Cut at a character boundary so the name stays valid text.
        name.resize(utf8::floor_boundary(name, 48));
        while (!name.empty() && name.back() == '-') name.pop_back();
    }
    // A title without a character that survives slugging still needs a name.
    if (name.empty()) name = "window";
    if (used.count(name)) {
        // The number is added after the cut, so a name of 48 bytes becomes one of 50 with "-2".
        for (int n = 2;; ++n) {
            std::string candidate = name + "-" + std::to_string(n);
            if (!used.count(candidate)) {
                name = std::move(candidate);
                break;
            }
        }
    }
    used.insert(name);
    // A blank line sets the step off from the lines before it; the first step gets none.
    if (!lines.empty()) lines.emplace_back();
    lines.push_back(script_call(kOpStep, {json_quote(name)}) + ";");
    last_title = title;
}

std::string render_recorded_test(const std::string& app_option, const std::string& name_option,
                                 const std::string& owner_option, const std::vector<RecordedEvent>& raw) {
    const std::vector<RecordedEvent> events = normalize_events(raw);
    std::string app = trimmed(app_option);
    if (app.empty()) {
        // Without an app option the first event with a window text names the app, and a fixed name
        // is used if there is none.
        for (const auto& e : events)
            if (auto w = trimmed(event_window(e)); !w.empty()) {
                app = std::move(w);
                break;
            }
    }
    if (app.empty()) app = "Desktop App";
    std::string name = slugify(trimmed(name_option));
    // The fallback is built from the app, which is never empty at this point, though its slug may
    // be.
    if (name.empty()) {
        const std::string app_slug = slugify(app);
        name = app_slug.empty() ? "recorded-desktop-test" : app_slug + "-recorded";
    }
    std::string owner = trimmed(owner_option);
    if (owner.empty()) owner = "team-platform";

    std::vector<std::string> lines;
    std::optional<std::string> last_title;
    std::set<std::string> used;
    std::set<std::string> secrets;
    for (const auto& e : events) {
        emit_step(last_title, used, event_window(e), lines);
        if (const auto* c = std::get_if<RecordedEvent::Click>(&e.value)) {
            const std::string s = render_query(query_for_target(c->target));
            // count and button are named variables because options holds only views of them; both
            // have to live until the line is built.
            const std::string count = std::to_string(c->count);
            const std::string button = json_quote(button_word(c->button));
            std::vector<std::pair<std::string_view, std::string_view>> options;
            // Only what differs from a single left click is written, so the common case has no
            // options at all.
            if (c->count > 1) options.emplace_back(kCount, count);
            if (c->button != RecordedButton::left) options.emplace_back(kButton, button);
            lines.push_back(options.empty() ? script_call(kOpClick, {s}) + ";"
                                            : script_call(kOpClick, {s, script_options(options)}) + ";");
        } else if (const auto* f = std::get_if<RecordedEvent::Fill>(&e.value)) {
            const std::string s = render_query(query_for_target(f->target));
            if (is_secret_field(f->target)) {
                // Every secret field refers to the same secret name, and the set keeps it to one
                // declaration. The event's text is not used here.
                secrets.insert("password");
                lines.push_back(script_call(kOpFill, {s, script_call(kOpSecret, {json_quote("password")})}) + ";");
            } else {
                lines.push_back(script_call(kOpFill, {s, json_quote(f->text)}) + ";");
            }
        } else if (const auto* p = std::get_if<RecordedEvent::Press>(&e.value)) {
            lines.push_back(script_call(kOpPress, {json_quote(trim_unicode_space(p->keys))}) + ";");
        }
    }
    // Without any event the script still gets one step, so it is never empty.
    if (lines.empty()) lines.push_back(script_call(kOpStep, {json_quote("open")}) + ";");
    std::string script;
    for (size_t i = 0; i < lines.size(); ++i) script += (i ? "\n" : "") + lines[i];

    std::string doc;
    doc += "apiVersion = \"v1\"\n";
    doc += "kind = \"Test\"\n";
    doc += "\n";
    doc += "[metadata]\n";
    doc += "name = " + json_quote(name) + "\n";
    doc += "owner = " + json_quote(owner) + "\n";
    doc += "\n";
    doc += "[spec]\n";
    doc += "timeout = \"60s\"\n";
    doc += "desktop = { app = " + json_quote(app) + " }\n";
    // A TOML literal string has no escapes, so quotes and backslashes in the script stay readable
    // as they are. It cannot contain its own delimiter; a script that does is written as one
    // quoted string.
    if (script.find("'''") != std::string::npos) doc += "script = " + json_quote(script) + "\n";
    else doc += "script = '''\n" + script + "\n'''\n";
    // Has to follow every key of [spec], because in TOML a key after a table header belongs to
    // that table.
    if (!secrets.empty()) {
        doc += "\n[spec.secrets]\n";
        for (const auto& s : secrets) doc += s + " = { required = true }\n";
    }
    return doc;
}

}  // namespace mendrel::desktop
