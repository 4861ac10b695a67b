/*
 * Turns the script's arguments for table and image checkpoints into checked settings, and compares
 * a table with its expectation. The parsers refuse at the first bad field, so their callers get
 * either a complete value or a single error. parse_table_expectation builds the TableExpectation
 * that compare_table later reads, in which an unset optional means that part is not checked. The
 * comparison works the other way round: it gathers the problems of each part asked for and joins
 * them into one message, with no value standing for a match.
 */
#include "runner/operations/checkpoints/checkpoint_options.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/operations/run_context/call_args.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

constexpr std::string_view kExpectationKeys[] = {"headers", "rows", "minRows", "containsRow"};
// The order matters: parse_ignore_regions pairs these names by index with the fields of a region.
constexpr std::string_view kRegionKeys[] = {"x", "y", "width", "height"};

// Compares exactly, case included, so "minrows" is not taken for "minRows".
template <class List>
bool listed(const List& keys, std::string_view key) {
    for (const auto& k : keys)
        if (k == key) return true;
    return false;
}

// "[" + the quoted texts joined by ", " + "]".
std::string list_text(const std::vector<std::string>& texts) {
    // An empty list gives "[]".
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += quote_text(texts[i]);
    }
    return out + "]";
}

// Called once the lists are known to differ. Only the first differing column is detailed; when one
// list merely continues the other, as ["A"] against ["A", "B"], no shared column differs and the
// message shows just the two lists.
std::string headers_problem(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    std::string detail;
    const size_t shorter = std::min(want.size(), got.size());
    for (size_t i = 0; i < shorter; ++i) {
        if (want[i] == got[i]) continue;
        detail = fmt::format(" (col {}: expected {}, got {})", i, quote_text(want[i]), quote_text(got[i]));
        break;
    }
    return fmt::format("headers mismatch: expected {}, got {}{}", list_text(want), list_text(got), detail);
}

// One limit for both kinds of row problem, a wrong width and a wrong cell, so a large table that
// differs everywhere still gives a readable message.
constexpr size_t kRowProblems = 5;

// Looks only at the rows both sides have; compare_table reports a difference in row count itself.
// Rows and columns are numbered from 0 in the messages.
std::optional<std::string> rows_problem(const std::vector<std::vector<std::string>>& want,
                                        const desktop::TableData& table) {
    std::vector<std::string> problems;
    const size_t both = std::min(want.size(), table.rows.size());
    for (size_t r = 0; r < both && problems.size() < kRowProblems; ++r) {
        const auto& w = want[r];
        const auto& g = table.rows[r];
        // Rows of unequal width count as one problem and their cells are skipped: after a missing
        // cell each later one would be reported as shifted. It also keeps the cell loop within
        // both rows.
        if (w.size() != g.size()) {
            problems.push_back(
                fmt::format("row {}: expected {} cols {}, got {} cols {}", r, w.size(), list_text(w), g.size(), list_text(g)));
            continue;
        }
        // The limit is tested here too, as a single wide row could otherwise exceed it.
        for (size_t c = 0; c < w.size() && problems.size() < kRowProblems; ++c) {
            if (w[c] == g[c]) continue;
            // A row may be wider than the header list, so a column without a header is named by
            // its number alone.
            std::string label = c < table.headers.size() ? fmt::format(" ({})", quote_text(table.headers[c])) : "";
            problems.push_back(
                fmt::format("row {} col {}{}: expected {}, got {}", r, c, label, quote_text(w[c]), quote_text(g[c])));
        }
    }
    if (problems.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < problems.size(); ++i) {
        if (i) out += "; ";
        out += problems[i];
    }
    return out;
}

// A row matches only as a whole, with the same cells in the same order and number. Otherwise the
// message names the closest row.
std::optional<std::string> contains_problem(const std::vector<std::string>& want, const desktop::TableData& table) {
    for (const auto& row : table.rows)
        if (row == want) return std::nullopt;
    std::string detail = "; table has 0 rows";
    if (!table.rows.empty()) {
        // The row most like the asked one: the most cells in their asked
        // places, then the most asked cells anywhere in it (a row asked
        // without its leading columns still finds its like); among equals
        // the last.
        size_t best = 0;
        // Pairs compare by their first number, then by the second. With ["b", "c"] asked, the row
        // ["a", "b", "c"] scores {0, 2} and the row ["b", "x"] scores {1, 1}, so the latter is
        // closer.
        std::pair<size_t, size_t> best_score{0, 0};
        for (size_t r = 0; r < table.rows.size(); ++r) {
            const auto& row = table.rows[r];
            std::pair<size_t, size_t> score{0, 0};
            for (size_t c = 0; c < std::min(row.size(), want.size()); ++c)
                if (row[c] == want[c]) ++score.first;
            // Each cell of the row answers for one asked cell at most: ["a", "a"] asked of ["a",
            // "b"] counts 1, not 2.
            std::vector<bool> used(row.size(), false);
            for (const auto& cell : want)
                for (size_t c = 0; c < row.size(); ++c)
                    if (!used[c] && row[c] == cell) {
                        used[c] = true;
                        ++score.second;
                        break;
                    }
            if (score >= best_score) {
                best = r;
                best_score = score;
            }
        }
        detail = fmt::format("; closest row {} was {}", best, list_text(table.rows[best]));
    }
    return fmt::format("no row matched {} (checked {} rows{})", list_text(want), table.rows.size(), detail);
}

}  // namespace

// An empty array is accepted and gives an empty list. The first entry that is no string ends the
// reading with an error.
StepResult<std::vector<std::string>> table_string_list(std::string_view name, const Json& value) {
    if (!value.is_array()) return StepError::error(fmt::format("{}: {} must be an array of strings", kOpExpectTable, name));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& entry : value) {
        if (entry.is_string()) {
            out.push_back(entry.get<std::string>());
        } else if (is_secret_handle(entry)) {
            // Tested before the general refusal because that one writes the entry into its
            // message; this one names only the list.
            return StepError::error(fmt::format("{}: {} entries must be plain strings, never secrets", kOpExpectTable, name));
        } else {
            return StepError::error(
                fmt::format("{}: {} entries must be strings, not {}", kOpExpectTable, name, json::write(entry)));
        }
    }
    return out;
}

StepResult<TableExpectation> parse_table_expectation(const Json& value) {
    if (!value.is_object())
        return StepError::error(
            operation_text(kOpExpectTable, " needs an expectation object such as { headers, rows, minRows, containsRow }"));
    // Runs before any value is read, so a misspelt field is refused even when its value is null.
    for (const auto& [key, v] : value.items())
        if (!listed(kExpectationKeys, key))
            return StepError::error(fmt::format(
                "{}: unknown field {} (known: headers, rows, minRows, containsRow)", kOpExpectTable, quote_text(key)));
    // A field set to null counts as left out.
    auto present = [&](const char* key) -> const Json* {
        auto it = value.find(key);
        return it == value.end() || it->is_null() ? nullptr : &*it;
    };
    TableExpectation out;
    if (const Json* headers = present("headers")) {
        auto list = table_string_list("headers", *headers);
        if (!list.ok()) return std::move(list).error();
        out.headers = std::move(list).value();
    }
    if (const Json* rows = present("rows")) {
        if (!rows->is_array()) return StepError::error(operation_text(kOpExpectTable, ": rows must be an array of string arrays"));
        std::vector<std::vector<std::string>> list;
        for (size_t i = 0; i < rows->size(); ++i) {
            // The index goes into the name, so a bad entry in the third row is reported under
            // "rows[2]".
            auto row = table_string_list(fmt::format("rows[{}]", i), (*rows)[i]);
            if (!row.ok()) return std::move(row).error();
            list.push_back(std::move(row).value());
        }
        out.rows = std::move(list);
    }
    if (const Json* min_rows = present("minRows")) {
        // An integer may be held as unsigned or as signed, and both are taken if not negative. A
        // number held as floating point, even 2.0, fits neither branch and is refused.
        if (min_rows->is_number_unsigned()) {
            out.min_rows = min_rows->get<uint64_t>();
        } else if (min_rows->is_number_integer() && min_rows->get<int64_t>() >= 0) {
            out.min_rows = static_cast<uint64_t>(min_rows->get<int64_t>());
        } else {
            return StepError::error(operation_text(kOpExpectTable, ": minRows must be a non-negative integer"));
        }
    }
    if (const Json* contains = present("containsRow")) {
        auto list = table_string_list("containsRow", *contains);
        if (!list.ok()) return std::move(list).error();
        out.contains_row = std::move(list).value();
    }
    // Tests presence, not content: "rows": [] and "minRows": 0 are enough, while {} or an object
    // with only null fields is refused.
    if (!out.headers && !out.rows && !out.min_rows && !out.contains_row)
        return StepError::error(operation_text(kOpExpectTable, ": specify at least one of headers, rows, minRows, or containsRow"));
    return out;
}

// The parts are checked independently, so one failure doesn't hide another. An expected empty list
// of rows still demands something: against a table of two rows it gives the count mismatch.
std::optional<std::string> compare_table(const TableExpectation& expectation, const desktop::TableData& table) {
    std::vector<std::string> problems;
    if (expectation.headers && *expectation.headers != table.headers)
        problems.push_back(headers_problem(*expectation.headers, table.headers));
    if (expectation.min_rows && table.rows.size() < *expectation.min_rows)
        problems.push_back(fmt::format("expected at least {} rows, got {}", *expectation.min_rows, table.rows.size()));
    if (expectation.rows) {
        if (expectation.rows->size() != table.rows.size())
            problems.push_back(fmt::format("row count mismatch: expected {} rows, got {}", expectation.rows->size(),
                                           table.rows.size()));
        if (auto rows = rows_problem(*expectation.rows, table)) problems.push_back(std::move(*rows));
    }
    if (expectation.contains_row)
        if (auto missing = contains_problem(*expectation.contains_row, table)) problems.push_back(std::move(*missing));
    if (problems.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < problems.size(); ++i) {
        if (i) out += "; ";
        out += problems[i];
    }
    return out;
}

// An empty array gives no regions. All four fields are required in each object, and others are
// refused.
StepResult<std::vector<IgnoreRegion>> parse_ignore_regions(const Json& value) {
    if (!value.is_array())
        return StepError::error(operation_text(kOpExpectImage, ": ignoreRegions must be an array of { x, y, width, height } objects"));
    std::vector<IgnoreRegion> out;
    for (size_t i = 0; i < value.size(); ++i) {
        const Json& entry = value[i];
        if (!entry.is_object()) return StepError::error(fmt::format("{}: ignoreRegions[{}] must be an object", kOpExpectImage, i));
        for (const auto& [key, v] : entry.items())
            if (!listed(kRegionKeys, key))
                return StepError::error(fmt::format(
                    "{}: ignoreRegions[{}] unknown field {} (known: x, y, width, height)", kOpExpectImage, i, quote_text(key)));
        IgnoreRegion region;
        // In the order of kRegionKeys, so index k names a field and its place in the region alike.
        uint32_t* slots[] = {&region.x, &region.y, &region.width, &region.height};
        for (size_t k = 0; k < 4; ++k) {
            auto it = entry.find(std::string(kRegionKeys[k]));
            // The range is settled before the cast below, since converting a double that uint32_t
            // can't hold is undefined. Missing, null, negative and non-finite values fail here;
            // fractions pass and are rounded, so 0.4 becomes 0.
            const bool fits = it != entry.end() && it->is_number() &&
                              (it->get<double>() == 0 ||
                               (std::isfinite(it->get<double>()) && it->get<double>() > 0 &&
                                it->get<double>() <= 4294967295.0));
            if (!fits)
                return StepError::error(
                    fmt::format("{}: ignoreRegions[{}].{} must be a non-negative number", kOpExpectImage, i, kRegionKeys[k]));
            // Halves away from zero; 4294967294.5 and above round to the top.
            *slots[k] = static_cast<uint32_t>(std::min(std::round(it->get<double>()), 4294967295.0));
        }
        out.push_back(region);
    }
    return out;
}

}  // namespace mendrel::runner
