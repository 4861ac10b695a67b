/*
 * Takes a script from its main phase into cleanup and works out which failure the main phase ended
 * with. A failure recorded in the run control wins over the one read from the request's notice.
 */
#include "runner/script/cleanup_handover.hpp"

namespace mendrel::runner {

std::optional<RunFailure> notice_failure(const ScriptRequest& request) {
    if (request.args.empty() || !request.args[0].is_object()) return std::nullopt;
    const auto& notice = request.args[0];
    auto message = notice.find("message");
    if (message == notice.end() || !message->is_string()) return std::nullopt;
    // A line that is negative, fractional or too large is dropped, but the message still makes a
    // failure.
    std::optional<uint32_t> line;
    if (auto l = notice.find("line"); l != notice.end() && l->is_number_integer()) {
        if (l->is_number_unsigned() && l->get<uint64_t>() <= UINT32_MAX) line = uint32_t(l->get<uint64_t>());
        if (!l->is_number_unsigned() && l->get<int64_t>() >= 0 && l->get<int64_t>() <= int64_t(UINT32_MAX))
            line = uint32_t(l->get<int64_t>());
    }
    return RunFailure{message->get<std::string>(), line, false, RunOutcome::Error};
}

std::optional<RunFailure> hand_over_to_cleanup(RunControl& control, ScriptRequest& request,
                                               Clock::duration cleanup_budget) {
    auto failure = control.take_failure();
    if (!failure) failure = notice_failure(request);
    // Must follow take_failure and precede the reply, so that cleanup starts under its own budget.
    control.start_phase(cleanup_budget);
    request.reply.send(ScriptReply::ok(nullptr));
    return failure;
}

}  // namespace mendrel::runner
