#pragma once
// Target sets: the Targets document's checks, the references to a target set
// that a layer's template use passes in its `with` table, and the format
// templates ("host-{name}.{zone}") that turn a target into a text. Only the
// written form is read and checked; nothing is looked up or rendered here.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "documents/kinds/kinds.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// One piece of a format template: literal text (doubled braces already
// reduced to one) or a field name.
struct FormatSegment {
    enum class Kind { Text, Field };
    Kind kind = Kind::Text;
    std::string text;
    friend bool operator==(const FormatSegment&, const FormatSegment&) = default;
};

// At least one Field; two Text segments never follow each other and no Text
// is empty.
struct FormatTemplate {
    std::vector<FormatSegment> segments;
    friend bool operator==(const FormatTemplate&, const FormatTemplate&) = default;
};

// The template, or the message of its first fault.
std::variant<FormatTemplate, std::string> parse_format_template(std::string_view text);

// One entry of a reference's `where` table: the attribute must equal
// `value`, or, with `is_label`, the value of the host label named `value`.
struct WhereCondition {
    std::string attribute;
    bool is_label = false;
    std::string value;
    friend bool operator==(const WhereCondition&, const WhereCondition&) = default;
};

struct TargetSetRef {
    std::string targets;                // the Targets document's name
    std::vector<WhereCondition> where;  // in ascending order of the attributes
    FormatTemplate format;              // "{address}" when not written
    friend bool operator==(const TargetSetRef&, const TargetSetRef&) = default;
};

// A value that is no table with `targets`: the caller takes it as it is.
struct NotTargetSetRef {
    friend bool operator==(const NotTargetSetRef&, const NotTargetSetRef&) = default;
};

// Not a reference, the reference, or the message of its first fault.
using TargetSetRead = std::variant<NotTargetSetRef, TargetSetRef, std::string>;
TargetSetRead read_target_set_ref(const json::Json& value);

// 1 to 128 bytes, no control character and none of "=", "~", "," and "&".
bool is_extensible_attribute_name(std::string_view text);

// An IPv4 network written as address/prefix ("10.0.0.0/8"): four decimal
// numbers of 0 to 255 without leading zeros (at most 15 characters in all),
// then a prefix of at most 32 with an optional "+" and leading zeros allowed.
bool is_ipv4_cidr(std::string_view text);

// The rules of a Targets document's body; appends issues, never fails.
void check_targets(const std::string& path, const kinds::Targets& targets, DocumentIssues& issues);

}  // namespace mendrel::documents
