// expectTable and expectImage: a table read from the surface against an
// expected table, and a screenshot of the surface or of one element against
// a baseline PNG of the test's files.

#include <cmath>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "core/result.hpp"
#include "core/json_member.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/operations/checkpoints/checkpoint_options.hpp"
#include "runner/operations/checkpoints/checkpoint_polls.hpp"
#include "runner/operations/checkpoints/checkpoints.hpp"
#include "runner/engines/image/compare.hpp"
#include "runner/surfaces/common/screenshot.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/selector_waits.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner::checkpoint {

namespace asio = boost::asio;
using json::Json;
using namespace std::chrono_literals;

namespace {

// How long one table attempt waits for an alternative's element on a page.
constexpr auto kTableAttempt = 150ms;

// Works on its own copy and masks headers and cells one by one, leaving the table's shape as it
// was.
desktop::TableData masked(desktop::TableData table, const Secrets& secrets) {
    for (auto& h : table.headers) h = TextMasker::whole(secrets, h).take();
    for (auto& row : table.rows)
        for (auto& cell : row) cell = TextMasker::whole(secrets, cell).take();
    return table;
}

// Gives {headers, rows}, each row an array of its cell texts in order.
Json table_json(const desktop::TableData& table) {
    Json rows = Json::array();
    for (const auto& row : table.rows) rows.push_back(row);
    Json out = Json::object();
    out["headers"] = table.headers;
    out["rows"] = std::move(rows);
    return out;
}

}  // namespace

asio::awaitable<StepResult<Json>> handle(Op<kOpExpectTable>, RunContext& run, const CallArgs& args) {
    const SelectorAlternatives& alternatives = *args.selectors(0);
    // Parsed before the surface is touched, so a malformed expectation ends the step at once
    // instead of using up the time limit.
    auto expectation = parse_table_expectation(args.at(1));
    if (!expectation.ok()) co_return std::move(expectation).error();
    auto options = checked_options(script_operation(kOpExpectTable), args.all());
    if (!options.ok()) co_return std::move(options).error();
    const std::optional<double> timeout = option_timeout(options.value());
    auto surface_checked = surface_of(run);
    if (!surface_checked.ok()) co_return std::move(surface_checked).error();
    const Surface surface = *surface_checked.value();

    const auto deadline = wait_deadline(*run.control, timeout);
    std::optional<std::string> last_mismatch;
    for (bool first = true;; first = false) {
        if (!first && !co_await pause_before_next(deadline, kCheckpointInterval)) break;
        if (run.control->check_deadline()) co_return StepError::aborted();
        // One limit shared by all alternatives of the attempt: if the first takes 140 ms, the
        // second has about 10 ms left. It never goes past the step's own deadline, so with 60 ms
        // left the attempt gets 60.
        const auto attempt_deadline = std::min(deadline, Clock::now() + Clock::duration(kTableAttempt));
        std::optional<TableRead> read;
        size_t position = 0;
        for (size_t i = 0; i < alternatives.size(); ++i) {
            auto table = co_await surface.read_table(alternatives[i], attempt_deadline);
            if (!table.ok()) {
                // A Fail means this alternative gave no table this time, so the next one is tried.
                // Other errors end the step, as waiting would not cure them.
                if (table.error().kind == StepError::Kind::Fail) continue;
                co_return std::move(table).error();
            }
            read = std::move(table).value();
            position = i;
            break;
        }
        if (!read) continue;
        // Noted before the comparison, so a table that is read but does not match still records
        // its frame.
        if (read->frame_label) run.in_frame_slot.set(read->frame_label);
        // Masked before the comparison, because the mismatch text is built from this table and
        // ends up in the failure message.
        desktop::TableData table = masked(std::move(read->table), run.secrets);
        if (auto mismatch = compare_table(expectation.value(), table)) {
            // Kept across attempts: if the table later disappears, the failure still tells how it
            // last differed.
            last_mismatch = std::move(mismatch);
            continue;
        }
        note_selector_fallback(run, alternatives, position);
        // The details get only the two counts, while the script gets the whole table.
        Json summary = Json::object();
        summary["headers"] = table.headers.size();
        summary["rows"] = table.rows.size();
        run.details.result = std::move(summary);
        co_return table_json(table);
    }
    const std::string sel = alternatives_text(alternatives);
    // Reached without a mismatch only when no attempt read a table at all, since a table that was
    // read either matched or left its mismatch.
    if (!last_mismatch) co_return StepError::fail(fmt::format("no visible table matches {}", sel));
    co_return StepError::fail(fmt::format("table {} did not match: {}", sel, *last_mismatch));
}

asio::awaitable<StepResult<Json>> handle(Op<kOpExpectImage>, RunContext& run, const CallArgs& args) {
    // Null when the call names no selector; the whole surface is then compared instead of one
    // element.
    const SelectorAlternatives* alternatives = args.selectors(0);
    const std::string& name = args.file(1).name;
    auto bytes = file_value_bytes(*args.file(1).content);
    if (!bytes.ok()) co_return StepError::error(fmt::format("{}: {}", name, bytes.error()));
    // Captures locals by reference, which holds because the coroutine waits for the pool's work
    // before going on. The exception is turned into a step error here, so that it names the
    // baseline file.
    auto decode = [&]() -> StepResult<RgbaImage> {
        try {
            return decode_png(std::span<const uint8_t>(bytes.value()));
        } catch (const Error& e) {
            return StepError::error(fmt::format("{}: {}", name, e.display()));
        }
    };
    // Decoding is heavy work, so it runs on the pool and leaves the run's own thread free. It
    // happens once, before the loop, and each attempt reuses the image.
    auto decoded = co_await off_runtime(heavy_pool(), decode);
    if (!decoded.ok()) co_return std::move(decoded).error();
    const RgbaImage baseline = std::move(decoded).value();
    // Frees the encoded bytes, which would otherwise stay in memory for the whole wait.
    bytes = ArgResult<std::vector<uint8_t>>(std::vector<uint8_t>());  // the encoded baseline is done with
    const Json& options = *args.options();
    const std::optional<double> timeout = option_timeout(options);
    const double threshold = json::number_member(options, "threshold").value_or(kImageMismatchShare);
    std::vector<IgnoreRegion> regions;
    // A null ignoreRegions counts as absent and leaves the list empty; one that does not parse
    // ends the step before any screenshot.
    if (const Json* r = json::member(options, "ignoreRegions"); r && !r->is_null()) {
        auto parsed = parse_ignore_regions(*r);
        if (!parsed.ok()) co_return std::move(parsed).error();
        regions = std::move(parsed).value();
    }
    auto surface_checked = surface_of(run);
    if (!surface_checked.ok()) co_return std::move(surface_checked).error();
    const Surface surface = *surface_checked.value();

    const auto deadline = wait_deadline(*run.control, timeout);
    std::string last_failure;
    // The first attempt runs without a pause or a deadline test, so at least one is made. Each
    // path that goes round again must set last_failure, because it is the whole text of the final
    // failure.
    for (bool first = true;; first = false) {
        if (!first && !co_await pause_before_next(deadline, kImageCheckpointInterval)) break;
        if (run.control->check_deadline()) co_return StepError::aborted();
        std::optional<Located> chosen;
        size_t position = 0;
        if (alternatives) {
            for (size_t i = 0; i < alternatives->size(); ++i) {
                auto found = co_await surface.locate((*alternatives)[i], run.test->files);
                if (!found.ok()) co_return std::move(found).error();
                // A hidden match is passed over like a missing one, and the next alternative gets
                // its turn.
                if (!found.value() || !counts_as_visible(*found.value())) continue;
                chosen = std::move(found).value();
                position = i;
                break;
            }
            if (!chosen) {
                // Replaces the reason of an earlier attempt, so the step reports how the last
                // attempt ended, not the closest one.
                last_failure = fmt::format("no visible element matches {}", alternatives_text(*alternatives));
                continue;
            }
            note_element_frame(run, *chosen);
        }
        // A null element asks for the whole surface. When an element was chosen, its address is
        // only lent for the length of this call.
        auto captured = co_await capture_element_screenshot(surface, chosen ? &*chosen : nullptr);
        if (!captured.ok()) {
            // A capture that fails, for instance for an element that has just gone, is tried again
            // with a new search; other errors end the step.
            if (captured.error().kind != StepError::Kind::Fail) co_return std::move(captured).error();
            last_failure = std::move(captured).error().message;
            continue;
        }
        // Turns an exception into a plain text, so that a failed comparison can be told from a
        // measured difference and tried again with a new screenshot.
        auto compare = [&]() -> Result<ImageDiff, std::string> {
            try {
                return compare_images(captured.value(), baseline, regions);
            } catch (const Error& e) {
                return e.display();
            }
        };
        auto compared = co_await off_runtime(heavy_pool(), compare);
        if (!compared.ok()) {
            last_failure = fmt::format("image comparison against {} failed: {}", name, compared.error());
            continue;
        }
        const ImageDiff diff = compared.value();
        // The limit itself passes: with a threshold of 0.01 a ratio of 0.01 holds and 0.0101 does
        // not. A threshold of 0 accepts only a ratio of 0.
        if (diff.mismatch_ratio <= threshold) {
            if (alternatives) note_selector_fallback(run, *alternatives, position);
            Json answer = Json::object();
            answer["mismatchRatio"] = diff.mismatch_ratio;
            answer["mismatchedPixels"] = diff.mismatched;
            answer["totalPixels"] = diff.compared;
            run.details.result = answer;
            co_return answer;
        }
        // Ratios are rounded to four decimals, so 0.01004 against 0.01 prints as 0.0100 on both
        // sides; the pixel counts beside them show the difference.
        last_failure = fmt::format("image mismatch against {}: {:.4f} ({}/{} pixels) exceeds threshold {:.4f}", name,
                                   diff.mismatch_ratio, diff.mismatched, diff.compared, threshold);
    }
    co_return StepError::fail(std::move(last_failure));
}

}  // namespace mendrel::runner::checkpoint
