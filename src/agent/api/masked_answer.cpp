#include "agent/api/masked_answer.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/json_member.hpp"
#include "core/record.hpp"
#include "runner/api/explore.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

using json::Json;

namespace {

// The text view of a snapshot document: where it was, then what it showed.
std::string snapshot_text_view(const Json& doc) {
    const std::string* title = json::string_member(doc, "title");
    std::string out = fmt::format("page: {} {}\n", json::text_member(doc, "url"), json::write(Json(title ? *title : "")));
    out += runner::render_pages_list(doc);
    const Json* tree = doc.is_object() && doc.contains("tree") ? &doc.at("tree") : nullptr;
    out += runner::print_ui_tree(tree ? *tree : Json(nullptr));
    return out;
}

// Every evidence item as {part, step, kind, media_type, data (Base64)} and,
// for a snapshot that reads as JSON, its text view. The items' bytes were
// masked before they were added (EvidenceBytes), and the part names with
// the result.
Json evidence_entries(const std::vector<runner::Evidence>& evidence) {
    Json out = Json::array();
    for (const auto& item : evidence) {
        Json entry = Json::object();
        entry["part"] = item.part;
        entry["step"] = item.step;
        entry["kind"] = std::string(json::word_of(item.kind));
        entry["media_type"] = item.media_type;
        entry["data"] = encode_base64(item.bytes);
        if (item.kind == runner::EvidenceKind::Snapshot) {
            Json doc = Json::parse(item.bytes, nullptr, false);
            if (!doc.is_discarded()) entry["text"] = snapshot_text_view(doc);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

MaskedAnswer MaskedAnswer::error(MaskedText message) { return MaskedAnswer(runner::explore_error_answer(message.view())); }

MaskedAnswer MaskedAnswer::error(OwnText message) { return MaskedAnswer(runner::explore_error_answer(message.str())); }

MaskedAnswer MaskedAnswer::empty() { return MaskedAnswer(Json::object()); }

MaskedAnswer MaskedAnswer::of_state(runner::ExploreAnswer answer) { return MaskedAnswer(std::move(answer).to_value()); }

MaskedAnswer MaskedAnswer::of_trial(const runner::MaskedResult& result) {
    Json value = runner::run_result_value(result);
    value["evidence"] = evidence_entries(result->evidence);
    return MaskedAnswer(std::move(value));
}

MaskedAnswer MaskedAnswer::of_manual_run(const runner::MaskedResult& result) {
    const runner::RunResult& r = *result;
    Json a = Json::object();
    a["run_id"] = r.run_id.text();
    a["result"] = std::string(runner::outcome_word(r.result));
    a["message"] = r.message ? Json(*r.message) : Json(nullptr);
    a["duration_ms"] = r.duration_ms;
    return MaskedAnswer(std::move(a));
}

}  // namespace mendrel::agent
