#include "runner/operations/run_context/run_secrets.hpp"

#include <variant>

#include "core/base64.hpp"
#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/secrets_forms.hpp"

namespace mendrel::runner {

Secrets test_secrets(const PreparedTest& test) {
    Secrets::Forms basic;
    if (const auto* browser = std::get_if<documents::Browser>(&test.target); browser && browser->http_auth) {
        const auto password = test.secrets.known.find(browser->http_auth->password);
        if (password != test.secrets.known.end() && !password->second.empty())
            basic.emplace(password->first, encode_base64(browser->http_auth->user + ":" + password->second));
    }
    Secrets secrets(test.secrets.known, basic);
    // What the DevTools make of a cookie's bytes is read with a table of
    // more forms, made here with the run's own, once, rather than at a
    // cookie read on a runtime thread.
    if (std::holds_alternative<documents::Browser>(test.target)) devtools_residues(secrets);
    return secrets;
}

std::vector<std::string> short_secret_names(const PreparedTest& test) {
    std::vector<std::string> names;
    for (const auto& [name, value] : test.secrets.known)
        if (secret_is_short(value)) names.push_back(name);
    return names;
}

}  // namespace mendrel::runner
