#pragma once
// The script host: a process of the agent's own executable (the hidden
// command "__script-host") that runs one test script and ends. Its memory is
// bounded by the system (an address-space limit set once it is ready), so
// nothing a script does can grow the agent; the agent stops it through a
// shared flag, and ends the process when a native call does not yield.

namespace mendrel::runner::host {

// The process entry of a host: expects the socket and the flags page at
// their descriptors. Returns the exit status.
int script_host_main();

}  // namespace mendrel::runner::host
