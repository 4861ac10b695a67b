#pragma once
// The tokens of a content stream: strings, names, numbers, arrays (nested
// at most 8 deep) and operators. Read one at a time, so that the
// interpreter can stop in the middle of a stream.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mendrel::runner::pdf {

struct ContentToken;
struct PdfString {
    std::string bytes;
};
struct PdfName {
    std::string text;
};
// Views the content it was read from.
struct PdfOperator {
    std::string_view text;
};
using PdfArray = std::vector<ContentToken>;

struct ContentToken {
    std::variant<PdfString, PdfName, double, PdfArray, PdfOperator> value;

    const PdfString* string() const { return std::get_if<PdfString>(&value); }
    const PdfName* name() const { return std::get_if<PdfName>(&value); }
    const double* number() const { return std::get_if<double>(&value); }
    const PdfArray* array() const { return std::get_if<PdfArray>(&value); }
    const PdfOperator* op() const { return std::get_if<PdfOperator>(&value); }
};

inline constexpr int kArrayNesting = 8;

class ContentLexer {
public:
    // `work_left`, when given, is charged with every byte read, inline
    // dictionaries walked included; the lexer ends once it is spent.
    explicit ContentLexer(std::string_view bytes, uint64_t* work_left = nullptr);

    // The next token; none at the end or once the work is spent.
    std::optional<ContentToken> next();
    // True when the work ran out before the end of the bytes.
    bool out_of_work() const { return out_of_work_; }

private:
    std::optional<ContentToken> read(int depth);
    bool charge_to(size_t pos);

    std::string_view b_;
    size_t pos_ = 0;
    size_t charged_ = 0;
    uint64_t* work_left_;
    bool out_of_work_ = false;
};

// The whole stream's tokens; operators view `bytes`.
std::vector<ContentToken> tokenize_content(std::string_view bytes);

// A regular token as a finite decimal number: optional sign, digits with
// an optional point, optional exponent.
std::optional<double> parse_content_number(std::string_view token);

}  // namespace mendrel::runner::pdf
