/*
 * Splits a content stream into tokens, one per call or all at once. next() runs read(), which
 * calls itself for array elements, and charge_to() takes the bytes passed since the last charge
 * off a counter the caller owns. That counter can serve several lexers in turn. When it cannot
 * cover a charge, out_of_work_ is set and next() gives nothing from then on.
 */
#include "runner/engines/pdf/content_tokens.hpp"

#include <charconv>
#include <cmath>

#include "core/utf8_lossy.hpp"
#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

namespace {

std::string as_text(std::string_view bytes) {
    // Pure ASCII is valid UTF-8 already, so only a name with a high byte needs the conversion.
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return utf8::lossy(bytes);
    return std::string(bytes);
}

}  // namespace

ContentLexer::ContentLexer(std::string_view bytes, uint64_t* work_left) : b_(bytes), work_left_(work_left) {}

bool ContentLexer::charge_to(size_t pos) {
    if (!work_left_ || pos <= charged_) return true;
    // charged_ marks how far the bytes are paid for, so none is paid twice: with charged_ at 10,
    // moving to 25 costs 15.
    const uint64_t cost = pos - charged_;
    charged_ = pos;
    // A cost equal to what is left is still paid and leaves 0; the next byte then ends the
    // reading.
    if (cost > *work_left_) {
        *work_left_ = 0;
        out_of_work_ = true;
        return false;
    }
    *work_left_ -= cost;
    return true;
}

std::optional<ContentToken> ContentLexer::next() {
    if (out_of_work_) return std::nullopt;
    auto token = read(0);
    // Comments and whitespace before the token are charged too. A token that the work does not
    // cover is dropped.
    if (!charge_to(pos_)) return std::nullopt;
    return token;
}

std::optional<ContentToken> ContentLexer::read(int depth) {
    while (pos_ < b_.size()) {
        if (out_of_work_) return std::nullopt;
        const char c = b_[pos_];
        const unsigned char u = static_cast<unsigned char>(c);
        if (is_whitespace(u)) {
            ++pos_;
        } else if (c == '%') {
            while (pos_ < b_.size() && b_[pos_] != '\n' && b_[pos_] != '\r') ++pos_;
        } else if (c == '(') {
            auto s = read_literal_string(b_, pos_);
            pos_ = s.end;
            return ContentToken{PdfString{std::move(s.bytes)}};
        } else if (c == '<' && pos_ + 1 < b_.size() && b_[pos_ + 1] == '<') {
            // Inline dictionaries give no token. A walk that finds no end
            // passes over "<<" only, but costs every byte it walked.
            if (!charge_to(pos_)) return std::nullopt;
            // The walk gets a copy of the allowance. If it finds the end, the copy is discarded
            // and the bytes are charged through pos_ like any others; only a failed walk writes
            // its cost back.
            uint64_t walk_left = work_left_ ? *work_left_ : UINT64_MAX;
            auto end = dict_extent(b_, pos_, &walk_left);
            if (!end && work_left_) {
                *work_left_ = walk_left;
                if (walk_left == 0) {
                    out_of_work_ = true;
                    return std::nullopt;
                }
                // The failed walk has paid for these two bytes already.
                charged_ = pos_ + 2;
            }
            pos_ = end ? *end : pos_ + 2;
        } else if (c == '<') {
            size_t end = 0;
            std::string bytes = lenient_hex_bytes(b_, pos_ + 1, &end);
            pos_ = end < b_.size() ? end + 1 : end;
            return ContentToken{PdfString{std::move(bytes)}};
        } else if (c == '/') {
            const size_t end = name_end(b_, pos_ + 1);
            std::string name = as_text(b_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end;
            return ContentToken{PdfName{std::move(name)}};
        } else if (c == '[') {
            ++pos_;
            if (depth >= kArrayNesting) continue;  // too deep: its elements join the enclosing array
            PdfArray items;
            while (true) {
                pos_ = skip_whitespace(b_, pos_);
                if (pos_ >= b_.size()) break;
                // The closing bracket must be caught here, as read() would pass over it as stray.
                if (b_[pos_] == ']') {
                    ++pos_;
                    break;
                }
                auto item = read(depth + 1);
                // An array cut off by the end of the input is still returned with the items read
                // so far.
                if (!item) break;
                items.push_back(std::move(*item));
                // Charging after each item stops a huge array midway instead of after it has been
                // read whole.
                if (work_left_ && !charge_to(pos_)) return std::nullopt;
            }
            return ContentToken{std::move(items)};
        } else if (c == ']' || c == ')' || c == '>' || c == '{' || c == '}') {
            ++pos_;  // stray: passed over
        } else if (c == '\'' || c == '"') {
            // Each quote is an operator by itself, whatever follows it.
            return ContentToken{PdfOperator{b_.substr(pos_++, 1)}};
        } else {
            // The token takes at least one byte, so the loop moves on.
            const size_t end = name_end(b_, pos_ + 1);
            const std::string_view token = b_.substr(pos_, end - pos_);
            pos_ = end;
            // A token that is not a number as a whole becomes an operator, so "1x" is one
            // operator.
            if (auto number = parse_content_number(token)) return ContentToken{*number};
            // Operators are only compared with ASCII words: their raw bytes
            // do as well as their text would.
            return ContentToken{PdfOperator{token}};
        }
    }
    return std::nullopt;
}

std::vector<ContentToken> tokenize_content(std::string_view bytes) {
    std::vector<ContentToken> tokens;
    ContentLexer lexer(bytes);
    while (auto token = lexer.next()) tokens.push_back(std::move(*token));
    return tokens;
}

// Checks the syntax by hand before from_chars, which would accept "inf" and "nan" and refuse a
// leading plus. "-.5" gives -0.5 and "3." gives 3, while "." and "1e" give none.
std::optional<double> parse_content_number(std::string_view token) {
    size_t pos = 0;
    bool negative = false;
    if (pos < token.size() && (token[pos] == '+' || token[pos] == '-')) negative = token[pos++] == '-';
    const size_t start = pos;
    size_t digits = 0;
    while (pos < token.size() && is_digit(static_cast<unsigned char>(token[pos]))) ++pos, ++digits;
    if (pos < token.size() && token[pos] == '.') {
        ++pos;
        while (pos < token.size() && is_digit(static_cast<unsigned char>(token[pos]))) ++pos, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (pos < token.size() && (token[pos] == 'e' || token[pos] == 'E')) {
        size_t p = pos + 1;
        if (p < token.size() && (token[p] == '+' || token[p] == '-')) ++p;
        const size_t exponent_start = p;
        while (p < token.size() && is_digit(static_cast<unsigned char>(token[p]))) ++p;
        if (p == exponent_start) return std::nullopt;
        pos = p;
    }
    if (pos != token.size()) return std::nullopt;
    const std::string_view body = token.substr(start);
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // "1e999" passes the syntax check but does not fit a double, so it gives none.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace mendrel::runner::pdf
