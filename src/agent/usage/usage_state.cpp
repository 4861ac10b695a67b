#include "agent/usage/usage_state.hpp"

#include "core/error.hpp"
#include "core/float_text.hpp"
#include "core/json.hpp"
#include "platform/fs.hpp"

namespace mendrel::agent {

using namespace json;

const RecordDesc<Totals>& Totals::desc() {
    static const RecordDesc<Totals> d{
        "Totals",
        {
            field<&Totals::active_s, F64>("active_s", Presence::required),
            field<&Totals::foreground_s, F64>("foreground_s", Presence::required),
        },
    };
    return d;
}

const RecordDesc<UsageState>& UsageState::desc() {
    static const RecordDesc<UsageState> d{
        "UsageState",
        {
            field<&UsageState::apps, MapOf<Nested<Totals>>>("apps", Presence::required),
            field<&UsageState::web, MapOf<F64>>("web", Presence::required),
            field<&UsageState::last_hour, Opt<Int<int64_t>>>("last_hour", Presence::optional),
        },
    };
    return d;
}

std::string usage_state_text(const UsageState& state) {
    std::string out = "{\n  \"apps\": ";
    if (state.apps.empty()) out += "{}";
    else {
        out += "{\n";
        bool first = true;
        for (const auto& [name, t] : state.apps) {
            if (!first) out += ",\n";
            first = false;
            out += "    ";
            write_string(out, name);
            out += ": {\n      \"active_s\": " + float_plain_text(t.active_s) + ",\n      \"foreground_s\": " +
                   float_plain_text(t.foreground_s) + "\n    }";
        }
        out += "\n  }";
    }
    out += ",\n  \"web\": ";
    if (state.web.empty()) out += "{}";
    else {
        out += "{\n";
        bool first = true;
        for (const auto& [domain, s] : state.web) {
            if (!first) out += ",\n";
            first = false;
            out += "    ";
            write_string(out, domain);
            out += ": " + float_plain_text(s);
        }
        out += "\n  }";
    }
    out += ",\n  \"last_hour\": " + (state.last_hour ? std::to_string(*state.last_hour) : std::string("null")) + "\n}";
    return out;
}

UsageState parse_usage_state(std::string_view text) { return read_document<Nested<UsageState>>(text); }

UsageState load_usage_state(const platform::Path& path) {
    std::string text;
    try {
        text = platform::read_file(path);
    } catch (const Error&) {
        if (const auto there = platform::exists_at(path); there.ok() && !there.value()) return {};
        throw;
    }
    try {
        return parse_usage_state(text);
    } catch (Error& e) {
        throw e.context(path.string());
    }
}

void save_usage_state(const UsageState& state, const platform::Path& path) {
    auto temp = path;
    temp.replace_extension("tmp");
    platform::write_file_atomic(path, usage_state_text(state), temp);
}

int64_t hour_start(int64_t t) {
    int64_t r = t % 3600;
    return r < 0 ? t - r - 3600 : t - r;
}

size_t merge_hour_records(UsageState& state, const std::vector<usage::HourRecord>& records, int64_t now) {
    const int64_t current = hour_start(now);
    const auto previous = state.last_hour;
    size_t taken = 0;
    std::optional<int64_t> newest;
    for (const auto& r : records) {
        if (r.hour >= current || (previous && r.hour <= *previous)) continue;
        auto& t = state.apps[r.product];
        t.active_s += r.active_s;
        t.foreground_s += r.foreground_s;
        ++taken;
        newest = newest ? std::max(*newest, r.hour) : r.hour;
    }
    if (newest) state.last_hour = newest;
    return taken;
}

void add_web_seconds(UsageState& state, const std::string& domain, double seconds) {
    if (!(seconds > 0)) return;
    state.web[domain] += seconds;
}

}  // namespace mendrel::agent
