/*
 * Finds the objects of a PDF by scanning its bytes for "number number obj" headers, without using
 * the cross-reference table. Each object found is stored as views into a copy of the file that the
 * table owns, with stream data decoded on the way. Objects packed inside object streams are added
 * by a separate step, which has to run after the scan because it reads the decoded streams.
 */
#include "runner/engines/pdf/objects.hpp"

#include <vector>

#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/file_index.hpp"
#include "runner/engines/pdf/filters.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

const PdfObject* PdfObjectTable::find(uint32_t number) const {
    auto it = objects_.find(number);
    return it == objects_.end() ? nullptr : &it->second;
}

// Objects keep views of these bytes, so adding a string must not move the ones stored earlier; a
// short string may hold its bytes within itself.
std::string_view PdfObjectTable::keep(std::string bytes) {
    storage_.push_back(std::move(bytes));
    return storage_.back();
}

namespace {

bool is_ws_at(std::string_view b, size_t pos) {
    return pos < b.size() && is_whitespace(static_cast<unsigned char>(b[pos]));
}

// "12 0 obj" at `pos`: the object number and the offset after "obj".
struct Header {
    uint32_t number;
    size_t end;
};
// read_u32 moves `pos` past the digits. For "12 0 obj" at 0 the result is number 12 and end 8; "12
// 0 object" is refused because "obj" must end at a delimiter.
std::optional<Header> object_header(const FileIndex& index, size_t pos) {
    const std::string_view b = index.bytes();
    auto number = read_u32(b, pos);
    if (!number || !is_ws_at(b, pos)) return std::nullopt;
    pos = index.skip_whitespace(pos + 1);
    if (!read_u32(b, pos) || !is_ws_at(b, pos)) return std::nullopt;
    pos = index.skip_whitespace(pos + 1);
    if (!b.substr(pos).starts_with("obj") || !at_delimiter(b, pos + 3)) return std::nullopt;
    return Header{*number, pos + 3};
}

// Where the scan goes on after the object at `header`, or none to drop the
// object and go on right after "obj".
class Scanner {
public:
    // `copy` must hold the same bytes as the index, since offsets from one are used in the other.
    Scanner(const FileIndex& index, std::string_view copy, PdfBudget& budget, PdfObjectTable& table)
        : index_(index), b_(copy), budget_(budget), table_(table) {}

    void run() {
        size_t pos = 0;
        while (pos < b_.size()) {
            const unsigned char c = static_cast<unsigned char>(b_[pos]);
            // A digit in the middle of a number or word cannot start a header: in "112 0 obj" the
            // offsets 1 and 2 are passed over.
            if (!is_digit(c) || (pos > 0 && !is_delimiter(static_cast<unsigned char>(b_[pos - 1])))) {
                ++pos;
                continue;
            }
            auto header = object_header(index_, pos);
            if (!header) {
                ++pos;
                continue;
            }
            auto next = read_object(header->number, header->end);
            if (stopped_) return;
            // A dropped object is not skipped as a whole; scanning resumes inside it, so headers
            // further on are still found.
            pos = next ? *next : header->end;
        }
    }

private:
    std::optional<size_t> read_object(uint32_t number, size_t after_obj) {
        const size_t body = index_.skip_whitespace(after_obj);
        // An object that is not a dictionary, such as an array or a number, is stored as its bytes
        // up to "endobj", and dropped if there is none.
        if (!b_.substr(body).starts_with("<<")) {
            auto endobj = index_.next_endobj(body);
            if (!endobj) return std::nullopt;
            table_.put(PdfObject{number, b_.substr(body, *endobj - body), std::nullopt});
            return *endobj + 6;
        }
        auto dict_end = dict_extent(b_, body, &budget_.scan_left);
        if (!dict_end) {
            // No extent can mean malformed bytes or a spent allowance. The first drops this object
            // alone; the second ends the scan, and the table keeps what it has.
            if (budget_.scan_left == 0) {
                budget_.hit(Bound::ScanWalk);
                stopped_ = true;
            }
            return std::nullopt;
        }
        const std::string_view dict = b_.substr(body, *dict_end - body);
        const size_t after_dict = index_.skip_whitespace(*dict_end);
        if (!b_.substr(after_dict).starts_with("stream")) {
            auto endobj = index_.next_endobj(*dict_end);
            table_.put(PdfObject{number, dict, std::nullopt});
            // Without an "endobj" the dictionary is still kept, and the scan goes on right behind
            // it.
            return endobj ? *endobj + 6 : *dict_end;
        }
        size_t data_start = after_dict + 6;
        // "stream" must be followed by a line end, which is not part of the data; otherwise the
        // object is dropped.
        if (b_.substr(data_start).starts_with("\r\n")) data_start += 2;
        else if (is_ws_at(b_, data_start) && (b_[data_start] == '\n' || b_[data_start] == '\r')) data_start += 1;
        else return std::nullopt;

        std::optional<size_t> data_end;
        // Comparing with the bytes left, instead of adding first, keeps a huge length from
        // overflowing the offset.
        if (auto length = dict_int_value(dict, "Length"); length && *length >= 0 &&
                                                          static_cast<uint64_t>(*length) <= b_.size() - data_start) {
            const size_t end = data_start + static_cast<size_t>(*length);
            // The length is accepted only if "endstream" follows it, past white space. Data that
            // itself contains that word is then kept whole. In the other case the first
            // "endstream" after the start ends the data.
            if (b_.substr(index_.skip_whitespace(end)).starts_with("endstream")) data_end = end;
        }
        if (!data_end) {
            data_end = index_.next_endstream(data_start);
            if (!data_end) return std::nullopt;
        }
        auto endstream = index_.next_endstream(*data_end);
        const size_t located = endstream ? *endstream + 9 : *data_end;
        auto endobj = index_.next_endobj(located);

        std::optional<std::string_view> stream;
        // Images are not decoded and so take nothing from the Flate budget. They stay in the table
        // without a stream, as do streams that fail to decode.
        if (!dict_has_name(dict, "Subtype", "Image")) {
            auto decoded = decode_stream_data(dict, b_.substr(data_start, *data_end - data_start), budget_);
            if (decoded) stream = table_.keep(std::move(*decoded));
        }
        table_.put(PdfObject{number, dict, stream});
        return endobj ? *endobj + 6 : located;
    }

    const FileIndex& index_;
    std::string_view b_;
    PdfBudget& budget_;
    PdfObjectTable& table_;
    bool stopped_ = false;
};

}  // namespace

// The temporary index lives until the call returns, and the table does not refer to it afterwards.
PdfObjectTable scan_objects(std::string_view bytes, PdfBudget& budget) { return scan_objects(FileIndex(bytes), budget); }

PdfObjectTable scan_objects(const FileIndex& index, PdfBudget& budget) {
    PdfObjectTable table;
    // The objects view the table's own copy; the index's positions hold for
    // it as for the original.
    const std::string_view copy = table.keep(std::string(index.bytes()));
    Scanner(index, copy, budget, table).run();
    return table;
}

// Needs decoded data and direct integers for both entries; their ranges are checked by
// expand_object_streams.
std::optional<ObjectStreamInfo> object_stream_header(const PdfObject& object) {
    if (!object.stream || !dict_has_name(object.dict, "Type", "ObjStm")) return std::nullopt;
    auto count = dict_int_value(object.dict, "N");
    auto first = dict_int_value(object.dict, "First");
    if (!count || !first) return std::nullopt;
    return ObjectStreamInfo{*first, *count, *object.stream};
}

void expand_object_streams(PdfObjectTable& table) {
    // Gathered first so that the table is not changed while it is being walked.
    std::vector<ObjectStreamInfo> streams;
    for (const auto& [number, object] : table.objects())
        if (auto info = object_stream_header(object)) streams.push_back(*info);

    for (const auto& info : streams) {
        const std::string_view data = info.data;
        const uint64_t first = static_cast<uint64_t>(info.first);
        const uint32_t count = static_cast<uint32_t>(info.count);
        // The unsigned casts make negative values large, so these tests turn them away too: a
        // count of -1 becomes 4294967295.
        if (first > data.size() || count > 10000) continue;
        const std::string_view header = data.substr(0, static_cast<size_t>(first));
        struct Pair {
            uint32_t number;
            uint32_t offset;
        };
        std::vector<Pair> pairs;
        size_t pos = 0;
        // Reading stops at the first pair that is incomplete, and the pairs before it are still
        // used.
        while (pairs.size() < count) {
            pos = skip_whitespace(header, pos);
            auto number = read_u32(header, pos);
            if (!number) break;
            pos = skip_whitespace(header, pos);
            auto offset = read_u32(header, pos);
            if (!offset) break;
            pairs.push_back({*number, *offset});
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            // Offsets count from `first`, and an object ends where the next begins. With the
            // header "5 0 7 12 " and `first` 9, object 5 takes bytes 9 to 20 and object 7 the rest
            // from 21. The 64-bit sum cannot overflow.
            const uint64_t start = first + pairs[i].offset;
            const uint64_t end = i + 1 < pairs.size() ? first + pairs[i + 1].offset : data.size();
            // Offsets that repeat or go backwards lose just the object concerned, not the whole
            // stream.
            if (start >= end || end > data.size()) continue;
            table.put_if_absent(
                PdfObject{pairs[i].number, data.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)),
                          std::nullopt});
        }
    }
}

}  // namespace mendrel::runner::pdf
