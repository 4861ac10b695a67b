#include "agent/build_commit.hpp"

namespace mendrel::agent {

std::string_view build_commit() { return MENDREL_COMMIT; }

}  // namespace mendrel::agent
