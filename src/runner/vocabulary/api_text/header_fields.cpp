#include "runner/vocabulary/api_text/header_fields.hpp"

namespace mendrel::runner {

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  kTokenExtra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

bool header_reserved(std::string_view n) {
    return n == "host" || n == "content-length" || n == "transfer-encoding" || n == "connection" ||
           n.starts_with("proxy-");
}

}  // namespace mendrel::runner
