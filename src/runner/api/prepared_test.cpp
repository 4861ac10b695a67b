#include "runner/api/prepared_test.hpp"

#include <chrono>
#include <utility>

namespace mendrel::runner {

Clock::duration test_timeout(const Duration& read) {
    return std::chrono::duration_cast<Clock::duration>(read.to_chrono());
}

json::Json params_object(std::map<std::string, json::Json> params) {
    json::Json object = json::Json::object();
    for (auto& [name, value] : params) object[name] = std::move(value);
    return object;
}

}  // namespace mendrel::runner
