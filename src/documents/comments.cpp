#include "documents/comments.hpp"

#include <optional>

#include "core/duration.hpp"
#include "documents/toml.hpp"

namespace mendrel::documents {

DocumentComments collect_document_comments(std::string_view source) {
    std::vector<toml::LayoutEvent> events;
    auto parsed = toml::parse(source, &events);
    if (parsed.error || parsed.too_deep) return {};
    return collect_document_comments(std::move(events));
}

DocumentComments collect_document_comments(std::vector<toml::LayoutEvent> events) {
    DocumentComments out;
    std::vector<std::string> pending;
    // The key whose line is still open, for its end-of-line comment.
    std::optional<LocationPath> open_key;
    for (auto& ev : events) {
        switch (ev.kind) {
        case toml::LayoutEvent::Kind::Comment: {
            std::string text(trim_unicode_space(ev.comment));
            if (text.empty() || text[0] != '#') break;
            if (ev.standalone) pending.push_back(std::move(text));
            else if (open_key) out.end_of_line[*open_key] = std::move(text);
            break;
        }
        case toml::LayoutEvent::Kind::Key:
        case toml::LayoutEvent::Kind::Header:
            if (!pending.empty()) {
                auto& lines = out.leading[ev.path];
                lines.insert(lines.end(), pending.begin(), pending.end());
                pending.clear();
            }
            if (ev.kind == toml::LayoutEvent::Kind::Key) open_key = std::move(ev.path);
            else open_key.reset();
            break;
        case toml::LayoutEvent::Kind::LineEnd:
            open_key.reset();
            break;
        }
    }
    out.closing = std::move(pending);
    return out;
}

}  // namespace mendrel::documents
