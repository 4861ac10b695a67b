#pragma once
// Builds PDF files for the PDF reader's tests and benchmark, so that no
// binary fixtures are needed: numbered objects, streams (Flate or plain),
// object streams with a cross-reference stream or a classic cross-reference
// table, and a text document with three kinds of font (WinAnsi, ToUnicode
// with two-byte codes, Differences).

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

namespace mendrel::test {

std::string flate(std::string_view data, int level = 6);

// Raw deflate (no zlib header or checksum).
std::string raw_deflate(std::string_view data);

// A literal string with its parentheses and backslashes escaped.
std::string pdf_literal(std::string_view bytes);

std::string pdf_hex(std::string_view bytes);

class PdfWriter {
public:
    // The next free object number, kept for an object set later.
    uint32_t reserve() { return next_++; }

    uint32_t add(std::string body);
    void set(uint32_t number, std::string body);
    // `entries` are the dictionary's entries besides /Length and /Filter.
    uint32_t add_stream(std::string entries, std::string_view data, bool compress = false);
    void set_stream(uint32_t number, std::string entries, std::string_view data, bool compress = false);
    // Objects without a stream set while this is on go into one object
    // stream, and the file gets a cross-reference stream.
    void use_object_stream(bool on) { in_object_stream_ = on; }

    std::string finish(uint32_t root);

private:
    struct Object {
        std::string body;
        std::optional<std::string> stream;
        bool packed = false;
    };
    std::map<uint32_t, Object> objects_;
    uint32_t next_ = 1;
    bool in_object_stream_ = false;
};

// A ToUnicode CMap with the given bfchar and bfrange lines.
std::string tounicode_cmap(const std::vector<std::string>& bfchar, const std::vector<std::string>& bfrange);

// Text for the two-byte font /F2 of text_document: each character below
// U+1000 is the code 0x1000 plus it, and "fi" is the ligature code 0x2001.
std::string f2_codes(std::u32string_view text);

struct TextDocumentOptions {
    bool compress = true;
    bool object_stream = false;
};

// Pages with the given content streams, sharing one resources dictionary:
// /F1 Helvetica with WinAnsiEncoding, /F2 a two-byte font with a ToUnicode
// CMap (see f2_codes), /F3 Helvetica whose Differences map 39 to quoteright
// and 128 to Euro.
std::string text_document(const std::vector<std::string>& page_contents, TextDocumentOptions options = {});

// A content stream showing lines of text with /F1, one below the other.
std::string lines_content(const std::vector<std::string>& lines, std::string_view font = "/F1");

// A one-page document showing lines with /F1.
std::string lines_document(const std::vector<std::string>& lines, TextDocumentOptions options = {});

}  // namespace mendrel::test
