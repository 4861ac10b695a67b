#pragma once
// The object table of one PDF file: every indirect object found by one
// linear scan for object headers (cross-reference data is never read),
// with its dictionary or body bytes and its decoded stream, then the
// objects stored inside object streams.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runner/engines/pdf/budget.hpp"

namespace mendrel::runner::pdf {

class FileIndex;

struct PdfObject {
    uint32_t number = 0;
    // "<<" through its ">>", or the raw body up to "endobj", or the raw
    // bytes in an object stream. Held by the table.
    std::string_view dict;
    // Decoded; absent without a stream, for images and when decoding gave
    // nothing.
    std::optional<std::string_view> stream;
};

// Objects by number, walked in ascending order. The table owns the bytes its
// objects view: one copy of the file and the decoded streams.
class PdfObjectTable {
public:
    PdfObjectTable() = default;
    PdfObjectTable(const PdfObjectTable&) = delete;
    PdfObjectTable& operator=(const PdfObjectTable&) = delete;
    PdfObjectTable(PdfObjectTable&&) = default;
    PdfObjectTable& operator=(PdfObjectTable&&) = default;

    const PdfObject* find(uint32_t number) const;
    const std::map<uint32_t, PdfObject>& objects() const { return objects_; }
    size_t size() const { return objects_.size(); }

    // Replaces any earlier object of that number.
    void put(const PdfObject& object) { objects_.insert_or_assign(object.number, object); }
    // Only when the number is new; true when it was.
    bool put_if_absent(const PdfObject& object) { return objects_.try_emplace(object.number, object).second; }
    // Keeps bytes for the table's lifetime and views them.
    std::string_view keep(std::string bytes);

private:
    std::map<uint32_t, PdfObject> objects_;
    std::deque<std::string> storage_;
};

PdfObjectTable scan_objects(std::string_view bytes, PdfBudget& budget);
PdfObjectTable scan_objects(const FileIndex& index, PdfBudget& budget);

struct ObjectStreamInfo {
    int64_t first = 0;
    int64_t count = 0;
    std::string_view data;
};
std::optional<ObjectStreamInfo> object_stream_header(const PdfObject& object);

// Adds the objects of every object stream whose numbers are still free.
void expand_object_streams(PdfObjectTable& table);

}  // namespace mendrel::runner::pdf
