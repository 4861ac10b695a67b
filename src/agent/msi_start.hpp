#pragma once
// The installer's upgrade hook: start the installed service when it is not
// running.

namespace mendrel::agent {

// Success when the service "mendrel-agent" does not exist, is running, or
// its start was accepted; throws mendrel::Error otherwise (access denied
// included: a service we may not see is not a service that is absent).
void start_service_if_installed();

}  // namespace mendrel::agent
