#include "documents/file_name.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel::documents {

std::optional<std::string> check_file_name(std::string_view name) {
    const std::string quoted = quote_text(name);
    size_t count = utf8::count_chars(name);
    if (count < 1 || count > 128) return fmt::format("file name {} is not 1 to 128 characters", quoted);
    for (size_t pos = 0; pos < name.size();) {
        auto c = utf8::decode(name, pos);
        if (!c) break;
        bool control = *c <= 0x1F || (*c >= 0x7F && *c <= 0x9F);
        if (control || std::u32string_view(U"/\\:*?\"<>|").find(*c) != std::u32string_view::npos)
            return fmt::format("file name {} has {}, which a file name cannot have", quoted, quote_char(*c));
    }
    auto edge = [](char c) { return c == '.' || c == ' '; };
    if (edge(name.front()) || edge(name.back()))
        return fmt::format("file name {} starts or ends with a dot or space", quoted);
    if (name.find('.') == std::string_view::npos)
        return fmt::format("file name {} has no extension (orders.csv, logo.png)", quoted);
    return std::nullopt;
}

}  // namespace mendrel::documents
