#pragma once
// Writing records whose members have a declared order (rather than the value
// tree's sorted order): members are written in the order the record gives.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace mendrel::json {

class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    ObjectWriter(const ObjectWriter&) = delete;

    // Starts a member; the caller writes its value next.
    std::string& key(std::string_view k) {
        if (!first_) out_.push_back(',');
        first_ = false;
        write_string(out_, k);
        out_.push_back(':');
        return out_;
    }
    void value(std::string_view k, const Json& v) { write_to(key(k), v); }
    void member(std::string_view k, std::string_view text) { write_string(key(k), text); }
    void member(std::string_view k, const std::string& text) { write_string(key(k), text); }
    void member(std::string_view k, const char* text) { write_string(key(k), text); }
    void member(std::string_view k, bool b) { key(k) += b ? "true" : "false"; }
    void member(std::string_view k, uint64_t n) { key(k) += std::to_string(n); }
    void member(std::string_view k, int64_t n) { key(k) += std::to_string(n); }
    void raw(std::string_view k, std::string_view json_text) { key(k) += json_text; }
    void end() { out_.push_back('}'); }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace mendrel::json
