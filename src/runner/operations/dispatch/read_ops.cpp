// Reading and evidence: readText, readTable, snapshot, screenshot and cookies.
// Every text read from the surface is masked before the script sees it.

#include <fmt/format.h>

#include "core/heavy_pool.hpp"
#include "core/json_member.hpp"
#include "core/off_runtime.hpp"
#include "runner/operations/dispatch/act_on_element.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/text_pieces.hpp"
#include "runner/surfaces/page/context/browser_settings.hpp"
#include "runner/surfaces/common/element_info.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/selector_waits.hpp"
#include "runner/operations/run_context/step_evidence.hpp"
#include "runner/vocabulary/result/snapshot_masking.hpp"
#include "runner/vocabulary/result/trace.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner::dispatch {

using json::Json;

namespace {

// The element a read works on: the first alternative that shows a visible
// element within the default wait, its frame left as the element note.
StepError no_surface() { return StepError::error("no page is open"); }

bool captures_screenshots(const RunContext& run) {
    return run.options->full_evidence || run.test->evidence == documents::EvidenceMode::always;
}

}  // namespace

OpAnswer handle(Op<kOpReadText>, RunContext& run, const Args& args) {
    std::optional<Located> element;
    if (const SelectorAlternatives* alternatives = args.selectors(0)) {
        auto found = co_await wait_for_selector_task(run, *alternatives);
        if (!found.ok()) co_return std::move(found).error();
        element = std::move(found.value().element);
    }
    if (!run.surface) co_return no_surface();
    auto text = co_await read_element_text(*run.surface, element ? &*element : nullptr, run.secrets);
    if (!text.ok()) co_return std::move(text).error();
    auto masked = co_await masked_within_run(run, text.value());
    if (!masked) co_return StepError::aborted();
    co_return Json(std::move(*masked));
}

OpAnswer handle(Op<kOpReadTable>, RunContext& run, const Args& args) {
    const SelectorAlternatives& list = *args.selectors(0);
    const auto deadline = default_wait_deadline(*run.control);
    // One alternative: the table read waits for it itself. Several: the one
    // that shows first is the table's selector.
    Selector target = list.front();
    if (list.size() > 1) {
        auto found = co_await wait_for_selector_task(run, list);
        if (!found.ok()) co_return std::move(found).error();
        target = std::move(found.value().matched);
    }
    if (!run.surface) co_return no_surface();
    auto read = co_await run.surface->read_table(target, deadline);
    if (!read.ok()) co_return std::move(read).error();
    const TableRead& table = read.value();
    if (table.frame_label) run.in_frame_slot.set(table.frame_label);

    // The cells are the pieces of the table's text, in reading order: a
    // text the page split over cells is masked as one, off the runtime (a
    // page's table may be megabytes of escapes).
    std::vector<std::string_view> texts;
    for (const auto& h : table.table.headers) texts.push_back(h);
    for (const auto& row : table.table.rows)
        for (const auto& c : row) texts.push_back(c);
    std::vector<std::string> masked =
        co_await off_runtime(heavy_pool(), [&] { return redact_pieces(run.secrets, texts); });
    size_t next = 0;
    Json headers = Json::array();
    for (size_t i = 0; i < table.table.headers.size(); ++i) headers.push_back(std::move(masked[next++]));
    Json rows = Json::array();
    for (const auto& row : table.table.rows) {
        Json cells = Json::array();
        for (size_t i = 0; i < row.size(); ++i) cells.push_back(std::move(masked[next++]));
        rows.push_back(std::move(cells));
    }
    run.details.result = Json{{"headers", headers.size()}, {"rows", rows.size()}};
    Json answer = Json::object();
    answer["headers"] = std::move(headers);
    answer["rows"] = std::move(rows);
    co_return answer;
}

OpAnswer handle(Op<kOpSnapshot>, RunContext& run, const Args&) {
    if (!run.surface) co_return no_surface();
    auto tree = co_await run.surface->snapshot();
    if (!tree.ok()) co_return std::move(tree).error();
    // Names and values the page shows may hold a secret. A large page's
    // texts are megabytes: masked off the runtime, within the run's phase,
    // as they may be megabytes of escapes.
    const std::function<bool()> over = run_work_over(run);
    // The tree is handed over, not copied: a large page's is thousands of
    // values, and masking mostly gives it back as it came.
    auto masked = co_await off_runtime(heavy_pool(),
                                       [&] { return redact_snapshot_until(run.secrets, std::move(tree).value(), over); });
    if (!masked) co_return StepError::aborted();
    co_return std::move(*masked);
}

OpAnswer handle(Op<kOpScreenshot>, RunContext& run, const Args& args) {
    if (!captures_screenshots(run) || !run.surface) co_return Json(nullptr);
    ++run.screenshots;
    std::optional<std::string> label = arg_text(args.at(0));
    if (!label) label = fmt::format("shot{}", run.screenshots);
    const uint64_t step = run.steps.empty() ? 0 : run.steps.size() - 1;
    co_await page_check(run, run.control->bounded(kEvidenceCaptureBound));
    const Surface surface = *run.surface;
    co_await file_screenshot(run, surface, step, label);
    co_return Json(nullptr);
}

OpAnswer handle(Op<kOpCookies>, RunContext& run, const Args&) {
    const auto* browser = run.surface ? run.surface->browser() : nullptr;
    if (!browser || !browser->page) co_return no_surface();
    const auto& page = *browser->page;
    Json params = Json::object();
    params["browserContextId"] = page.context_id;
    auto reply = co_await page.connection->send(Cdp::storage_get_cookies, std::move(params), std::nullopt);
    if (!reply.ok()) co_return browser_error(reply.error());
    Json out = Json::array();
    const Secrets residues = devtools_residues(run.secrets);
    if (const Json* cookies = json::member(reply.value(), "cookies"); cookies && cookies->is_array())
        for (const auto& cookie : *cookies) out.push_back(cookie_for_script(cookie, run.secrets, residues));
    co_return out;
}

}  // namespace mendrel::runner::dispatch
