#pragma once
// The secrets of a run as masking needs them.

#include <string>
#include <vector>

#include "runner/mask/secrets.hpp"
#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

// The test's known secrets, ready for masking, with the HTTP Basic form of
// its httpAuth credentials as one more form of the password (the browser
// sends base64 of "user:password"); for a browser's test, with the table
// of what the DevTools make of its cookies' bytes made too
// (devtools_residues). It takes a while for many long values: callers on a
// runtime thread make it off it.
Secrets test_secrets(const PreparedTest& test);

// The names of the test's secrets whose values are so short that masking
// them masks ordinary text too, in name order.
std::vector<std::string> short_secret_names(const PreparedTest& test);

}  // namespace mendrel::runner
