#include "agent/entries.hpp"
#include "desktop/worker/worker_main.hpp"

namespace mendrel::agent {

int run_desktop_worker(bool paired) { return desktop::desktop_worker_main(paired); }

}  // namespace mendrel::agent
