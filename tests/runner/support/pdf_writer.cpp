/*
 * Collects numbered PDF objects in a map and serialises them in one pass, noting the byte offset
 * of each object written directly so that the cross-reference data can point to it. Callers take
 * numbers with reserve or the add functions, fill them in any order, and call finish with the
 * catalog's number. The document helpers at the end use the writer this way to make text pages in
 * three fonts. What finish emits depends on whether an object was marked as packed when it was
 * set.
 */
#include "runner/support/pdf_writer.hpp"

namespace mendrel::test {

std::string flate(std::string_view data, int level) {
    // compressBound gives the worst case, so one call is enough; compress2 then changes `size` to
    // the length really used, and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

std::string raw_deflate(std::string_view data) {
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KB window. deflateBound depends on these
    // settings, so it comes after the init; with an output of that size, a single Z_FINISH call
    // completes the stream.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// For example, the bytes a(b become (a\(b) in the file.
std::string pdf_literal(std::string_view bytes) {
    std::string out = "(";
    for (char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + ")";
}

std::string pdf_hex(std::string_view bytes) {
    std::string out = "<";
    // Unsigned, so that a byte such as 0xE9 gives E9 and not a negative number.
    for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
    return out + ">";
}

uint32_t PdfWriter::add(std::string body) {
    const uint32_t n = reserve();
    set(n, std::move(body));
    return n;
}

void PdfWriter::set(uint32_t number, std::string body) {
    // The packing flag is read here and not in reserve(), so what counts is its state when the
    // body is set. Setting a number again replaces the object.
    objects_[number] = Object{std::move(body), std::nullopt, in_object_stream_};
    // Keeps next_ above every number in use, as finish takes it for /Size. With next_ at 3,
    // setting object 9 moves it to 10, and numbers 3 to 8 are listed as free unless set later.
    if (number >= next_) next_ = number + 1;
}

uint32_t PdfWriter::add_stream(std::string entries, std::string_view data, bool compress) {
    const uint32_t n = reserve();
    set_stream(n, std::move(entries), data, compress);
    return n;
}

void PdfWriter::set_stream(uint32_t number, std::string entries, std::string_view data, bool compress) {
    std::string stored = compress ? flate(data) : std::string(data);
    std::string dict = "<< " + entries + (compress ? " /Filter /FlateDecode" : "") +
                       fmt::format(" /Length {} >>", stored.size());
    // Never packed, whatever the flag says: PDF doesn't allow a stream inside an object stream.
    // /Length above counts the stored bytes, after compression.
    objects_[number] = Object{std::move(dict), std::move(stored), false};
    if (number >= next_) next_ = number + 1;
}

// Writes a classic table when nothing is packed, otherwise an object stream and a cross-reference
// stream, since a classic table can't point into an object stream. Both streams take their numbers
// from the same counter as the other objects.
std::string PdfWriter::finish(uint32_t root) {
    std::vector<uint32_t> packed;
    for (auto& [n, o] : objects_)
        if (o.packed) packed.push_back(n);
    uint32_t objstm = 0;
    if (!packed.empty()) {
        std::string header, body;
        for (uint32_t n : packed) {
            // Pairs of object number and offset, the offset counted from /First, where the bodies
            // start. If object 4 is "<< >>" and object 5 follows, the header is "4 0 5 6 " (five
            // characters and a newline before object 5) and /First is 8.
            header += fmt::format("{} {} ", n, body.size());
            body += objects_[n].body + "\n";
        }
        objstm = reserve();
        set_stream(objstm, fmt::format("/Type /ObjStm /N {} /First {}", packed.size(), header.size()),
                   header + body, true);
    }
    // The second line is a comment of four bytes above 127, which marks the file as binary.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<uint32_t, size_t> offsets;
    for (auto& [n, o] : objects_) {
        if (o.packed) continue;
        offsets[n] = out.size();
        out += fmt::format("{} 0 obj\n{}\n", n, o.body);
        if (o.stream) out += "stream\n" + *o.stream + "\nendstream\n";
        out += "endobj\n";
    }
    if (packed.empty()) {
        const size_t xref = out.size();
        // Entries must be exactly 20 bytes long, as readers compute their position; hence the
        // space before each newline. Object 0 heads the free list.
        out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", next_);
        for (uint32_t n = 1; n < next_; ++n) {
            auto it = offsets.find(n);
            // A number that was reserved but never set still needs its entry, or the later ones
            // would shift.
            out += it == offsets.end() ? std::string("0000000000 00000 f \n")
                                       : fmt::format("{:010} 00000 n \n", it->second);
        }
        out += fmt::format("trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n", next_, root, xref);
        return out;
    }
    // A cross-reference stream: type, offset or object stream, index.
    const uint32_t xref_number = next_++;
    // The cross-reference stream lists itself, so its number and offset are fixed before the rows
    // are built.
    offsets[xref_number] = out.size();
    std::string rows;
    // One row of 1 + 4 + 2 bytes, high byte first, to match /W [1 4 2] below. row(1, 0x1234, 0)
    // gives 01 00 00 12 34 00 00.
    auto row = [&](uint8_t type, uint32_t field2, uint16_t field3) {
        rows.push_back(static_cast<char>(type));
        for (int s = 24; s >= 0; s -= 8) rows.push_back(static_cast<char>(field2 >> s));
        rows.push_back(static_cast<char>(field3 >> 8));
        rows.push_back(static_cast<char>(field3));
    };
    row(0, 0, 0xFFFF);
    std::map<uint32_t, uint16_t> index_in_stream;
    for (size_t i = 0; i < packed.size(); ++i) index_in_stream[packed[i]] = static_cast<uint16_t>(i);
    for (uint32_t n = 1; n < next_; ++n) {
        // Type 2 names the object stream and the index in it, type 1 a byte offset, and type 0 a
        // free number.
        if (auto it = index_in_stream.find(n); it != index_in_stream.end()) row(2, objstm, it->second);
        else if (auto off = offsets.find(n); off != offsets.end()) row(1, static_cast<uint32_t>(off->second), 0);
        else row(0, 0, 0);
    }
    const std::string data = flate(rows);
    out += fmt::format("{} 0 obj\n<< /Type /XRef /Size {} /W [1 4 2] /Root {} 0 R /Filter /FlateDecode /Length {} >>\n"
                       "stream\n",
                       xref_number, next_, root, data.size());
    out += data + "\nendstream\nendobj\n";
    out += fmt::format("startxref\n{}\n%%EOF\n", offsets[xref_number]);
    return out;
}

std::string tounicode_cmap(const std::vector<std::string>& bfchar, const std::vector<std::string>& bfrange) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // The count in front must equal the number of lines, and an empty list leaves out its whole
    // block.
    if (!bfchar.empty()) {
        out += fmt::format("{} beginbfchar\n", bfchar.size());
        for (auto& l : bfchar) out += l + "\n";
        out += "endbfchar\n";
    }
    if (!bfrange.empty()) {
        out += fmt::format("{} beginbfrange\n", bfrange.size());
        for (auto& l : bfrange) out += l + "\n";
        out += "endbfrange\n";
    }
    return out + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// "fin" gives the bytes 20 01 10 6E: one code for the pair, then 0x1000 + 0x6E. Characters must
// stay below U+1000; U+1001 would give the ligature's code.
std::string f2_codes(std::u32string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = 0x1000 + static_cast<uint32_t>(text[i]);
        if (text[i] == U'f' && i + 1 < text.size() && text[i + 1] == U'i') {
            code = 0x2001;
            ++i;
        }
        out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
    }
    return out;
}

std::string text_document(const std::vector<std::string>& page_contents, TextDocumentOptions options) {
    PdfWriter w;
    // Reserved first because the pages name their parent before the list of kids is known; both
    // are set at the end.
    const uint32_t catalog = w.reserve();
    const uint32_t pages = w.reserve();
    // Undoes f2_codes: 0x2001 maps to the two characters "fi", and 0x1000 to 0x1FFF map to U+0000
    // upwards, so 0x1041 is "A".
    const uint32_t cmap = w.add_stream("", tounicode_cmap({"<2001> <00660069>"}, {"<1000> <1FFF> <0000>"}),
                                       options.compress);
    w.use_object_stream(options.object_stream);
    const uint32_t f1 = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const uint32_t descriptor =
        w.add("<< /Type /FontDescriptor /FontName /Custom /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
              "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>");
    const uint32_t cid = w.add(fmt::format(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Custom /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor {} 0 R /DW 500 >>",
        descriptor));
    const uint32_t f2 = w.add(fmt::format(
        "<< /Type /Font /Subtype /Type0 /BaseFont /Custom /Encoding /Identity-H /DescendantFonts [{} 0 R] "
        "/ToUnicode {} 0 R >>",
        cid, cmap));
    const uint32_t encoding = w.add("<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [39 /quoteright 128 /Euro] >>");
    const uint32_t f3 = w.add(fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding {} 0 R >>", encoding));
    const uint32_t resources =
        w.add(fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R /F3 {} 0 R >> >>", f1, f2, f3));
    std::string kids;
    for (const auto& content : page_contents) {
        w.use_object_stream(false);
        const uint32_t stream = w.add_stream("", content, options.compress);
        w.use_object_stream(options.object_stream);
        const uint32_t page = w.add(fmt::format(
            "<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Resources {} 0 R /Contents {} 0 R >>", pages,
            resources, stream));
        kids += fmt::format("{} 0 R ", page);
    }
    // With object_stream the flag is still on here, so the page tree and the catalog are packed
    // too.
    w.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_contents.size()));
    w.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
    return w.finish(catalog);
}

std::string lines_content(const std::vector<std::string>& lines, std::string_view font) {
    std::string out = fmt::format("BT {} 12 Tf 72 720 Td\n", font);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Td moves relative to the start of the previous line, so the third line stands at 720 -
        // 28 = 692. An empty line still takes its space.
        if (i) out += "0 -14 Td\n";
        out += pdf_literal(lines[i]) + " Tj\n";
    }
    return out + "ET\n";
}

std::string lines_document(const std::vector<std::string>& lines, TextDocumentOptions options) {
    return text_document({lines_content(lines)}, options);
}

}  // namespace mendrel::test
