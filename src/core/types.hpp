#pragma once
// Object kinds and the small name syntaxes shared by spec documents.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mendrel {

enum class ObjectKind {
    Layer,
    Route,
    Secret,
    Test,
    TestModule,
    Monitor,
    Suite,
    Usage,
    Workload,
    RolloutPolicy,
    ApprovalPolicy,
    Settings,
    Placement,
    Template,
    Targets,
    Pipeline,
    Attachment,
    Environment,
    Destination,
    DataStream,
    Fabric,
};

inline constexpr ObjectKind kAllObjectKinds[] = {
    ObjectKind::Layer,       ObjectKind::Route,          ObjectKind::Secret,      ObjectKind::Test,
    ObjectKind::TestModule,  ObjectKind::Monitor,        ObjectKind::Suite,       ObjectKind::Usage,
    ObjectKind::Workload,    ObjectKind::RolloutPolicy,  ObjectKind::ApprovalPolicy, ObjectKind::Settings,
    ObjectKind::Placement,   ObjectKind::Template,       ObjectKind::Targets,     ObjectKind::Pipeline,
    ObjectKind::Attachment,  ObjectKind::Environment,    ObjectKind::Destination, ObjectKind::DataStream,
    ObjectKind::Fabric,
};

// The kind's name as documents write it ("Test", "TestModule", ...).
std::string_view object_kind_name(ObjectKind kind);
std::optional<ObjectKind> object_kind_from_name(std::string_view name);
// The kind named by `word` (byte for byte), or the message
// "unknown SpecKind \"...\"".
std::variant<ObjectKind, std::string> parse_object_kind(std::string_view word);
// The directory a kind's documents live under ("tests/", "policies/rollout/").
std::string_view object_kind_directory(ObjectKind kind);

// The object name rule of a kind (Secret: ASCII letters, digits and
// underscores; others: 1 to 253 bytes of [a-z0-9.-], starting and ending
// with a letter or digit).
bool is_valid_name(ObjectKind kind, std::string_view name);

// Non-empty, ASCII letters, digits and underscores.
bool is_identifier(std::string_view text);

// Dotted key paths with quoted segments. parse_key_path throws
// mendrel::Error with the exact message.
std::vector<std::string> parse_key_path(std::string_view text);
std::string render_key_path(const std::vector<std::string>& segments);

}  // namespace mendrel
