#include "runner/engines/script/host/link.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/fds.hpp"
#include "platform/proc_memory.hpp"

namespace mendrel::runner::host {

namespace {

// A frame's head: the body's length, then its type.
void put_head(char (&head)[5], FrameType type, size_t body_size) {
    const uint32_t len = uint32_t(body_size);
    std::memcpy(head, &len, 4);
    head[4] = char(type);
}

}  // namespace

bool write_frame(const platform::UniqueFd& fd, FrameType type, std::string_view body) {
    char head[5];
    put_head(head, type, body.size());
    // Head and body in one call, so the reader wakes once per frame.
    const auto w = platform::write_two(fd, std::string_view(head, sizeof head), body);
    if (!w.ok()) return false;
    size_t sent = w.value();
    if (sent < sizeof head) return platform::write_fully(fd, head + sent, sizeof head - sent).ok() &&
                                   platform::write_fully(fd, body.data(), body.size()).ok();
    sent -= sizeof head;
    return platform::write_fully(fd, body.data() + sent, body.size() - sent).ok();
}

std::string frame_bytes(FrameType type, std::string_view body) {
    char head[5];
    put_head(head, type, body.size());
    std::string out(head, sizeof head);
    out.append(body);
    return out;
}

size_t write_some_now(const platform::UniqueFd& fd, std::string_view bytes) { return platform::send_now(fd, bytes); }

bool write_bytes(const platform::UniqueFd& fd, std::string_view bytes) { return platform::write_fully(fd, bytes.data(), bytes.size()).ok(); }

namespace {

bool hold_body(std::string& body, size_t len) {
    try {
        body.resize(len);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

std::optional<Frame> read_frame(const platform::UniqueFd& fd, size_t max_body, const std::function<void()>& make_room) {
    char head[5];
    if (!platform::read_fully(fd, head, sizeof head)) return std::nullopt;
    uint32_t len = 0;
    std::memcpy(&len, head, 4);
    if (len > max_body) return std::nullopt;
    Frame f{FrameType(uint8_t(head[4])), {}};
    bool held = hold_body(f.body, len);
    if (!held && make_room) {
        make_room();
        held = hold_body(f.body, len);
    }
    if (!held) {
        char skipped[64 * 1024];
        for (uint32_t left = len; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, sizeof skipped);
            if (!platform::read_fully(fd, skipped, n)) return std::nullopt;
            left -= n;
        }
        f.unheld = true;
        return f;
    }
    if (!platform::read_fully(fd, f.body.data(), len)) return std::nullopt;
    return f;
}

void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

void put_text(std::string& out, std::string_view text) {
    put_u32(out, uint32_t(text.size()));
    out.append(text);
}

std::optional<uint32_t> FieldReader::u32() {
    if (body_.size() - pos_ < 4) return std::nullopt;
    uint32_t v = 0;
    std::memcpy(&v, body_.data() + pos_, 4);
    pos_ += 4;
    return v;
}

std::optional<std::string_view> FieldReader::text() {
    auto len = u32();
    if (!len || body_.size() - pos_ < *len) return std::nullopt;
    auto out = body_.substr(pos_, *len);
    pos_ += *len;
    return out;
}

uint64_t data_bytes() { return platform::own_data_bytes(); }
uint64_t resident_bytes() { return platform::own_resident_bytes(); }

}  // namespace mendrel::runner::host
