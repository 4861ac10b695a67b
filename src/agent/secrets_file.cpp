#include "agent/secrets_file.hpp"

#include "core/error.hpp"
#include "core/record.hpp"
#include "platform/fs.hpp"
#include "documents/toml_record.hpp"

namespace mendrel::agent {

namespace {

// A secret's value. One of another type is named by its kind alone: a
// mistyped secret value is still a secret.
struct SecretText {
    using value_type = std::string;
    static constexpr std::string_view expecting = "a string";
    static std::string from(json::Json&& v) {
        if (!v.is_string())
            throw json::invalid_type(json::Unexpected::other(json::Unexpected::of(v).kind_text()), expecting);
        return std::move(v.get_ref<std::string&>());
    }
};

}  // namespace

std::map<std::string, std::string> read_secrets_file(const platform::Path& path) {
    std::string text = platform::read_text_file(path);
    try {
        return documents::toml::read_document<json::MapOf<SecretText>>(text);
    } catch (Error& e) {
        e.context(path.string());
        throw;
    }
}

}  // namespace mendrel::agent
