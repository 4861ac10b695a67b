#pragma once
// The calls the agent makes to the agent listener. Each returns its answer
// record or the ClientError of the call; none retries. Each goes through
// the calling loop's sender, which paces the loop's rounds.

#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"
#include "agent/api/listener_answers.hpp"
#include "agent/api/reports.hpp"
#include "agent/api/sender.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

template <class T>
using CallResult = std::variant<T, ClientError>;
// A call whose answer carries nothing but its status.
struct Done {};

// POST enroll, with the enrollment token or the pairing code as bearer.
boost::asio::awaitable<CallResult<EnrollResponse>> post_enroll(ServerSender& sender, ApiClient api, std::string bearer, HostFacts facts);
boost::asio::awaitable<CallResult<CheckinResponse>> post_checkin(ServerSender& sender, ApiClient api, std::string token,
                                                                 StatusReport report);
boost::asio::awaitable<CallResult<MendrelAgentConfig>> get_config(ServerSender& sender, ApiClient api, std::string token);
boost::asio::awaitable<CallResult<CasePoll>> poll_cases(ServerSender& sender, ApiClient api, std::string token, CasePollRequest request);
// The request poll_cases sends: a loop that took work from the answer lifts
// the pause of the same poll with it (ServerSender::lift).
ApiRequest case_poll_request(std::string token, const CasePollRequest& request);
// The results and their evidence as one multipart body; the evidence bytes
// are sent from where they lie, so the results must outlive the call.
boost::asio::awaitable<CallResult<ResultsResponse>> post_results(ServerSender& sender, ApiClient api, std::string token,
                                                                 std::vector<const runner::MaskedResult*> results);
boost::asio::awaitable<CallResult<ExplorePoll>> poll_explore(ServerSender& sender, ApiClient api, std::string token,
                                                             ExplorePollBody request);
boost::asio::awaitable<CallResult<Done>> post_explore_answer(ServerSender& sender, ApiClient api, std::string token, ExploreAnswerBody reply);
boost::asio::awaitable<CallResult<Done>> post_unpair(ServerSender& sender, ApiClient api, std::string token);

using runner::LivePostOutcome;
// Never an error: the outcome says whether to go on posting.
boost::asio::awaitable<LivePostOutcome> post_live_frame(ServerSender& sender, ApiClient api, std::string token, Uuid view,
                                                        LiveFrame frame);

// The `results` part: the results' JSON texts as one array.
std::string write_results_array(const std::vector<const runner::MaskedResult*>& results);

}  // namespace mendrel::agent
