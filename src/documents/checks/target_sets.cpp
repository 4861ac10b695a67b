/*
 * Checks the written form of target sets at three levels: the body of a Targets document, a
 * reference to a target set, and the format template inside such a reference. check_targets first
 * sorts the source into a kind by which of its fields are present; that kind decides whether the
 * query rules run and how each attribute's source text is judged. Findings on a document are
 * appended and checking goes on, whereas the two parsers stop at their first fault and return its
 * message. A reference without a format gets "{address}", which passes through the same parser as
 * a written one.
 */
#include "documents/checks/target_sets.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/glob.hpp"
#include "core/quote.hpp"
#include "core/types.hpp"
#include "core/utf8.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/labels.hpp"
#include "documents/checks/text_rules.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

using json::Json;

namespace {


// 1 to 63 bytes, a-z first, then a-z, 0-9 and "_": format fields, attribute
// names and push columns.
bool is_field_name(std::string_view text) {
    // The empty test comes first because front() needs at least one byte. "a_9" passes; "_a" and
    // "9a" fail on their first byte.
    if (text.empty() || text.size() > 63 || !is_ascii_lower(text.front())) return false;
    for (char c : text)
        if (!is_ascii_lower(c) && !is_ascii_digit(c) && c != '_') return false;
    return true;
}

// A control character (U+0000 to U+001F, U+007F to U+009F) anywhere in the
// text; bytes that are not UTF-8 count as one.
bool has_control_or_invalid_byte(std::string_view text) {
    // The loop has no step of its own and relies on decode to move pos past each character; a
    // failed decode ends the loop at once.
    for (size_t pos = 0; pos < text.size();) {
        auto c = utf8::decode(text, pos);
        if (!c || *c <= 0x1F || (*c >= 0x7F && *c <= 0x9F)) return true;
    }
    return false;
}

// Decimal digits only, at least one; the value saturates above 2^32 so that
// a long run of digits cannot overflow.
std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        // The clamp runs after each digit, so value is at most 2^33 before the next step and ten
        // times that plus nine still fits 64 bits. "99999999999" ends at 2^33, well above the
        // limits of 255 and 32 that callers compare with.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t{1} << 33);
    }
    return value;
}

bool is_ipv4_address(std::string_view text) {
    if (text.size() > 15) return false;
    int numbers = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        auto value = decimal(part);
        // The size test lets a single "0" through while "01" and "00" are refused.
        if (!value || *value > 255 || (part.size() > 1 && part.front() == '0')) return false;
        ++numbers;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // The number of parts is tested only here, after the loop: "1.2.3" counts three and
    // "1.2.3.4.5" counts five, and both are refused.
    return numbers == 4;
}

// Compiles the pattern only to learn whether it can be compiled; the result is thrown away. An
// Error becomes its message, nullopt means the pattern compiles, and other exceptions pass through
// to the caller.
std::optional<std::string> glob_fault(std::string_view pattern) {
    try {
        GlobPattern::compile(pattern);
        return std::nullopt;
    } catch (const Error& e) {
        return e.root();
    }
}

enum class SourceKind { query, push, hosts, invalid };

// Looks only at which fields are set, not at what they hold. Connection with object is a query,
// connection alone is a push, hosts alone is hosts. Everything else is invalid, such as an object
// without a connection, hosts beside a connection, or nothing at all.
SourceKind source_kind(const kinds::TargetSource& s) {
    bool connection = s.connection.has_value(), object = s.object.has_value(), hosts = s.hosts.has_value();
    if (connection && object && !hosts) return SourceKind::query;
    if (connection && !object && !hosts) return SourceKind::push;
    if (!connection && !object && hosts) return SourceKind::hosts;
    return SourceKind::invalid;
}

// An optional field counts as soon as it is set, even to an empty text; networks and network_attrs
// count when they have an entry.
bool has_query_fields(const kinds::TargetSource& s) {
    return s.network_view || !s.networks.empty() || !s.network_attrs.empty() || s.name || s.dns_view;
}

// The limit is 256 bytes, not characters. A view that is set but empty is refused, so leaving it
// out is the only way to name none.
bool is_view(std::string_view text) { return !text.empty() && text.size() <= 256 && !has_control_or_invalid_byte(text); }

// The caller must have established SourceKind::query, since s.object is dereferenced without a
// test. The two objects take separate sets of fields, and fields of the other object are reported
// rather than ignored.
void check_query(const std::string& path, const kinds::TargetSource& s, DocumentIssues& issues) {
    auto issue = [&](std::string message, std::string field = "spec.source") {
        push_issue(issues, "targets.query", std::move(message), path, std::move(field));
    };
    if (*s.object == kinds::WapiObject::record_host) {
        if (s.network_view || !s.networks.empty() || !s.network_attrs.empty())
            issue("networkView, networks and networkAttrs are for ipv4address");
        if (!s.name) {
            issue("record:host takes a name pattern");
        } else if (auto fault = glob_fault(*s.name)) {
            issue(fmt::format("name {}: {}", quote_text(*s.name), *fault), "spec.source.name");
        }
    } else {
        if (s.name || s.dns_view) issue("name and dnsView are for record:host");
        // The two emptiness tests are equal when both are empty or both are filled, so this
        // demands exactly one of them. The loops below still run after this finding and report
        // each bad entry.
        if (s.networks.empty() == s.network_attrs.empty()) issue("ipv4address takes networks or networkAttrs");
        for (const auto& network : s.networks)
            if (!is_ipv4_cidr(network))
                issue(fmt::format("{} is not an IPv4 network in CIDR notation", quote_text(network)),
                      "spec.source.networks");
        for (const auto& [key, value] : s.network_attrs)
            if (!is_extensible_attribute_name(key) || value.size() > 256 || has_control_or_invalid_byte(value))
                issue(fmt::format("invalid extensible attribute {}", quote_text(key)), "spec.source.networkAttrs");
    }
    // Views are checked for either object, even one that was already reported as belonging to the
    // other, so a single field can give two findings.
    for (const auto* view : {&s.network_view, &s.dns_view})
        if (*view && !is_view(**view)) issue(fmt::format("invalid view {}", quote_text(**view)));
}

// The rule sees only the text behind the prefix, which may be empty: "extattrs." alone hands "" to
// is_extensible_attribute_name, which refuses it.
bool after_prefix(std::string_view text, std::string_view prefix, bool (*rule)(std::string_view)) {
    return text.starts_with(prefix) && rule(text.substr(prefix.size()));
}

// Turns a check that returns a fault into a yes or no, in the function shape that after_prefix
// takes as its rule.
bool is_label_key(std::string_view text) { return !kinds::check_label_key(text); }

// Whether an attribute's source text fits the source kind; the expectation
// of the message when it does not.
std::optional<std::string_view> source_text_fault(SourceKind kind, const kinds::TargetSource& s, std::string_view text) {
    switch (kind) {
    case SourceKind::query:
        if (*s.object == kinds::WapiObject::record_host) {
            if (after_prefix(text, "extattrs.", is_extensible_attribute_name)) return std::nullopt;
            return "is not extattrs.<attribute>";
        }
        // The network.extattrs form is accepted only here, not for record:host, where it falls
        // under the shorter expectation above.
        if (after_prefix(text, "extattrs.", is_extensible_attribute_name) ||
            after_prefix(text, "network.extattrs.", is_extensible_attribute_name))
            return std::nullopt;
        return "is not extattrs.<attribute> or network.extattrs.<attribute>";
    case SourceKind::push:
        if (is_field_name(text)) return std::nullopt;
        return "is not a column name ([a-z][a-z0-9_]*)";
    case SourceKind::hosts:
        if (after_prefix(text, "labels.", is_label_key)) return std::nullopt;
        return "is not labels.<label key>";
    // An invalid source has its own finding in check_targets, and without a kind there is no rule
    // to hold the attribute against.
    case SourceKind::invalid: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// One pass that gathers plain text in `literal` and moves it into a segment when a field or the
// end is reached. "a{{b}}-{x}" gathers "a{b}-", then yields that Text followed by the Field "x".
std::variant<FormatTemplate, std::string> parse_format_template(std::string_view text) {
    FormatTemplate out;
    std::string literal;
    bool has_field = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        // The doubled brace must be tested before the single one, or "{{" would be taken for the
        // start of a field.
        if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            literal += '{';
            i += 2;
        } else if (c == '{') {
            // The field runs to the nearest closing brace. In "{a{b}" that gives "a{b", which then
            // fails as a field name.
            size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos) return fmt::format("format {}: unterminated {{", quote_text(text));
            std::string_view field = text.substr(i + 1, close - i - 1);
            if (!is_field_name(field))
                return fmt::format("format {}: {{{}}} is not a field", quote_text(text), field);
            // The exchange leaves literal empty for the text after the field. The empty test keeps
            // "{a}{b}" at two Field segments with no empty Text between them.
            if (!literal.empty())
                out.segments.push_back(FormatSegment{FormatSegment::Kind::Text, std::exchange(literal, {})});
            out.segments.push_back(FormatSegment{FormatSegment::Kind::Field, std::string(field)});
            has_field = true;
            i = close + 1;
        } else if (c == '}') {
            if (i + 1 >= text.size() || text[i + 1] != '}')
                return fmt::format("format {}: a single }} (write }}}})", quote_text(text));
            literal += '}';
            i += 2;
        } else {
            literal += c;
            ++i;
        }
    }
    if (!literal.empty()) out.segments.push_back(FormatSegment{FormatSegment::Kind::Text, std::move(literal)});
    // Tested last, so a malformed brace is reported first. "host" and the empty text both end up
    // here.
    if (!has_field) return fmt::format("format {} names no field", quote_text(text));
    return out;
}

// The key "targets" alone decides whether the value is meant as a reference. Without it the value
// is NotTargetSetRef and no fault; with it, every departure from the expected form becomes a
// message.
TargetSetRead read_target_set_ref(const Json& value) {
    if (!value.is_object() || value.empty() || !value.contains("targets")) return NotTargetSetRef{};
    for (const auto& [key, _] : value.items())
        if (key != "targets" && key != "where" && key != "format")
            return fmt::format("unknown key {} (targets, where, format)", quote_text(key));
    TargetSetRef ref;
    const Json& targets = value.at("targets");
    // The type test must stand before get_ref, which throws when the value is not a string.
    if (!targets.is_string() || !is_valid_name(ObjectKind::Targets, targets.get_ref<const std::string&>()))
        return std::string("targets names a target set");
    ref.targets = targets.get<std::string>();
    if (auto where = value.find("where"); where != value.end()) {
        if (!where->is_object()) return std::string("where is a table of attribute = value");
        // Nothing is sorted here: the order of ref.where is the order in which items() visits the
        // table.
        for (const auto& [attribute, condition] : where->items()) {
            if (condition.is_string()) {
                ref.where.push_back(WhereCondition{attribute, false, condition.get<std::string>()});
                continue;
            }
            // Exactly one key is allowed, so a table with "label" and anything else is refused. {
            // label = "site" } is stored as is_label with value "site"; whether "site" is a valid
            // label key is not tested here but in check_layer_uses.
            if (condition.is_object() && condition.size() == 1 && condition.contains("label") &&
                condition.at("label").is_string()) {
                ref.where.push_back(WhereCondition{attribute, true, condition.at("label").get<std::string>()});
                continue;
            }
            return fmt::format("where.{} is a string or {{ label = \"<key>\" }}", attribute);
        }
    }
    std::string format = "{address}";
    if (auto written = value.find("format"); written != value.end()) {
        if (!written->is_string()) return std::string("format is a string");
        format = written->get<std::string>();
    }
    auto parsed = parse_format_template(format);
    if (auto* message = std::get_if<std::string>(&parsed)) return std::move(*message);
    ref.format = std::get<FormatTemplate>(std::move(parsed));
    return ref;
}

bool is_extensible_attribute_name(std::string_view text) {
    if (text.empty() || text.size() > 128 || has_control_or_invalid_byte(text)) return false;
    return text.find_first_of("=~,&") == std::string_view::npos;
}

bool is_ipv4_cidr(std::string_view text) {
    size_t slash = text.find('/');
    if (slash == std::string_view::npos || !is_ipv4_address(text.substr(0, slash))) return false;
    std::string_view prefix = text.substr(slash + 1);
    if (prefix.starts_with('+')) prefix.remove_prefix(1);
    auto value = decimal(prefix);
    return value && *value <= 32;
}

// The source kind is worked out once and steers the rest. Its findings do not end the function, so
// limits and attributes are still checked when the source is wrong.
void check_targets(const std::string& path, const kinds::Targets& targets, DocumentIssues& issues) {
    const auto& s = targets.source;
    SourceKind kind = source_kind(s);
    // At most one of these two findings is made: for an invalid source the query fields are not
    // held against it.
    if (kind == SourceKind::invalid)
        push_issue(issues, "targets.source",
                   "source names a connection (with an Infoblox query or for pushes) or hosts, not both", path,
                   "spec.source");
    else if (kind != SourceKind::query && has_query_fields(s))
        push_issue(issues, "targets.source",
                   "query fields (networkView, networks, networkAttrs, name, dnsView) need an object", path,
                   "spec.source");
    if (s.connection && !is_team_slug(*s.connection))
        push_issue(issues, "spec.invalid_name", fmt::format("invalid connection name {}", quote_text(*s.connection)),
                   path, "spec.source.connection");
    // The guard is what allows check_query to read the object without testing it.
    if (kind == SourceKind::query) check_query(path, s, issues);
    if (targets.max < 1 || targets.max > 20000)
        push_issue(issues, "targets.max", fmt::format("max is 1 to {}", 20000), path, "spec.max");
    if (targets.limits.removed_percent && *targets.limits.removed_percent > 100)
        push_issue(issues, "targets.limits", "removedPercent is at most 100", path, "spec.limits");
    for (const auto& [name, source] : targets.attrs) {
        std::string field = "spec.attrs." + name;
        // "key", "address" and "name" would pass as field names, so they have to be refused one by
        // one.
        if (!is_field_name(name) || name == "key" || name == "address" || name == "name")
            push_issue(issues, "targets.attr",
                       fmt::format("attribute {} must match [a-z][a-z0-9_]* and not be key, address or name",
                                   quote_text(name)),
                       path, field);
        // Independent of the name check above, so one attribute can have a finding for its name
        // and another for its source.
        if (auto expectation = source_text_fault(kind, s, source))
            push_issue(issues, "targets.attr",
                       fmt::format("attribute {}: {} {}", name, quote_text(source), *expectation), path, field);
    }
}

void check_targets_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* targets = typed_body<kinds::Targets>(document)) check_targets(path, *targets, issues);
}

}  // namespace mendrel::documents
