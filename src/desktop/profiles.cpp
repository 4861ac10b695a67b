#include "desktop/profiles.hpp"

#include "core/json_write.hpp"

namespace mendrel::desktop {

using namespace json;

const RecordDesc<AppProfile>& AppProfile::desc() {
    using P = AppProfile;
    static const RecordDesc<P> d{
        "AppProfile",
        {
            field<&P::app, Str>("app", Presence::required),
            field<&P::args, ListOf<Str>>("args", Presence::defaulted),
            field<&P::working_dir, Opt<Str>>("working_dir", Presence::optional),
            field<&P::accessibility_args, ListOf<Str>>("accessibility_args", Presence::defaulted),
            field<&P::child_processes, ListOf<Str>>("child_processes", Presence::defaulted),
            field<&P::sap_scripting, Bool>("sap_scripting", Presence::defaulted),
        },
        Unknown::refuse,
    };
    return d;
}

namespace {

void write_texts(std::string& out, const std::vector<std::string>& texts) {
    out.push_back('[');
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out.push_back(',');
        write_string(out, texts[i]);
    }
    out.push_back(']');
}

}  // namespace

void write_app_profile(std::string& out, const AppProfile& p) {
    ObjectWriter w(out);
    w.member("app", p.app);
    if (!p.args.empty()) write_texts(w.key("args"), p.args);
    if (p.working_dir) w.member("working_dir", *p.working_dir);
    if (!p.accessibility_args.empty()) write_texts(w.key("accessibility_args"), p.accessibility_args);
    if (!p.child_processes.empty()) write_texts(w.key("child_processes"), p.child_processes);
    if (p.sap_scripting) w.member("sap_scripting", true);
    w.end();
}

void write_profile_map(std::string& out, const ProfileMap& profiles) {
    ObjectWriter w(out);
    for (const auto& [name, profile] : profiles) write_app_profile(w.key(name), profile);
    w.end();
}

const RecordDesc<DismissRule>& DismissRule::desc() {
    using R = DismissRule;
    static const RecordDesc<R> d{
        "DismissRule",
        {
            field<&R::window, Str>("window", Presence::required),
            field<&R::click, Opt<QueryRule>>("click", Presence::optional),
            field<&R::press, Opt<Str>>("press", Presence::optional),
        },
        Unknown::skip,
    };
    return d;
}

void write_dismiss_rule(std::string& out, const DismissRule& rule) {
    ObjectWriter w(out);
    w.member("window", rule.window);
    if (rule.click) write_query(w.key("click"), *rule.click);
    if (rule.press) w.member("press", *rule.press);
    w.end();
}

}  // namespace mendrel::desktop
