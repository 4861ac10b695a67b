/*
 * Checks a Fabric in four passes, over gateways, stages, routes and mirrors, after a first test
 * that there are routes at all. The stages map is what ties them together: a stage named anywhere
 * else is looked up there by its exact key. The passes only read the fabric and append issues
 * through one helper, so a bad reference is reported and the checks go on. Issues therefore come
 * out grouped by pass.
 */
#include "documents/checks/fabric_checks.hpp"

#include <functional>
#include <set>

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/types.hpp"
#include "documents/checks/text_rules.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

void check_fabric(const std::string& path, const kinds::Fabric& fabric, DocumentIssues& issues) {
    // The helper fills in the path and takes message and field by value, so that they can be moved
    // into the issue. Passing nullopt gives an issue without a field; the message then has to name
    // the gateway, stage, route or mirror itself.
    auto add = [&](std::string_view code, std::string message, std::optional<std::string> field) {
        push_issue(issues, std::string(code), std::move(message), path, std::move(field));
    };
    auto names_stage = [&](const std::string& text) { return fabric.stages.contains(text); };

    if (fabric.routes.empty()) add("fabric.routes", "fabric needs at least one route", "spec.routes");

    for (const auto& [name, gateway] : fabric.gateways) {
        std::string g = quote_text(name);
        if (is_blank(gateway.url))
            add("fabric.gateway", fmt::format("gateway {} needs a non-empty url", g),
                fmt::format("spec.gateways.{}.url", name));
        if (!names_stage(gateway.target_stage))
            add("fabric.gateway", fmt::format("gateway {}: unknown targetStage {}", g, quote_text(gateway.target_stage)),
                fmt::format("spec.gateways.{}.targetStage", name));
        if (gateway.from_stage) {
            // An unknown fromStage is reported as unknown only; the comparison with targetStage is
            // made for a stage that exists. Leaving fromStage out is allowed.
            if (!names_stage(*gateway.from_stage))
                add("fabric.gateway",
                    fmt::format("gateway {}: unknown fromStage {}", g, quote_text(*gateway.from_stage)),
                    fmt::format("spec.gateways.{}.fromStage", name));
            else if (*gateway.from_stage == gateway.target_stage)
                add("fabric.gateway",
                    fmt::format("gateway {}: fromStage and targetStage cannot be the same ({})", g,
                                quote_text(*gateway.from_stage)),
                    std::nullopt);
        }
        // A port that is left out passes; one written as 0 is reported.
        if (gateway.target_port && *gateway.target_port == 0)
            add("fabric.gateway", fmt::format("gateway {}: targetPort must be 1..=65535", g), std::nullopt);
        if (gateway.tls_ca_secret && !is_identifier(gateway.tls_ca_secret->secret_ref))
            add("fabric.gateway",
                fmt::format("gateway {}: invalid tlsCaSecret {}", g, quote_text(gateway.tls_ca_secret->secret_ref)),
                std::nullopt);
    }

    for (const auto& [name, stage] : fabric.stages) {
        std::string s = quote_text(name);
        if (is_blank(stage.version))
            add("fabric.stage_version", fmt::format("stage {} needs an agent version", s),
                fmt::format("spec.stages.{}.version", name));
        // One of the three is enough, and an empty connectors list counts as not given.
        if (stage.connectors.empty() && !stage.connector_selector && !stage.host_selector)
            add("fabric.stage_target", fmt::format("stage {} needs connectors, connectorSelector, or hostSelector", s),
                fmt::format("spec.stages.{}", name));
        // The end needs no zero test of its own, since it must be at least the start and the start
        // at least 1. A range of 9000 to 9000 passes; 9001 to 9000 and 0 to 10 don't.
        if (stage.port_range && ((*stage.port_range)[0] == 0 || (*stage.port_range)[0] > (*stage.port_range)[1]))
            add("fabric.port_range", fmt::format("stage {}: portRange must have 1 <= start <= end", s), std::nullopt);
        if (stage.forward_to && !names_stage(*stage.forward_to))
            add("fabric.forward_to", fmt::format("stage {}: unknown forwardTo stage {}", s, quote_text(*stage.forward_to)),
                fmt::format("spec.stages.{}.forwardTo", name));
    }

    // The set holds references to the names, not copies, so it relies on fabric.routes staying
    // unchanged while the loop runs. std::less<const std::string> makes it compare the strings
    // themselves, as reference_wrapper converts to the string.
    std::set<std::reference_wrapper<const std::string>, std::less<const std::string>> route_names;
    for (size_t i = 0; i < fabric.routes.size(); ++i) {
        const auto& route = fabric.routes[i];
        // The index goes into the label, while the duplicate test below reads the written name.
        std::string d = quote_text(route.effective_name(i));
        // Routes without a name are left out of the duplicate test, so several may be unnamed.
        // insert returns false in second when the name is already there, so of three equal names
        // the second and third are reported.
        if (!route.name.empty() && !route_names.insert(std::cref(route.name)).second)
            add("fabric.route_duplicate", fmt::format("duplicate route name {}", quote_text(route.name)), std::nullopt);
        if (route.from_stage && !names_stage(*route.from_stage))
            add("fabric.stage", fmt::format("route {}: unknown fromStage {}", d, quote_text(*route.from_stage)),
                std::nullopt);
        if (route.continue_ && !route.from_stage)
            add("fabric.route_continue", fmt::format("route {}: continue = true requires fromStage", d), std::nullopt);
        const auto& target = route.target;
        // Counts the targets that are set: destination and stage together give 2, an empty target
        // gives 0, and both are refused.
        int set = int(target.destination.has_value()) + int(target.stage.has_value()) + int(target.action.has_value());
        if (set != 1)
            add("fabric.target",
                fmt::format("route {}: target must set exactly one of destination, stage, or action", d), std::nullopt);
        // This and the action test run whatever the count was, so a target with a destination and
        // an unknown stage gets two issues.
        if (target.stage && !names_stage(*target.stage))
            add("fabric.target", fmt::format("route {}: unknown target stage {}", d, quote_text(*target.stage)),
                std::nullopt);
        if (target.action && *target.action != "discard")
            add("fabric.target",
                fmt::format("route {}: unsupported action {} (expected \"discard\")", d, quote_text(*target.action)),
                std::nullopt);
    }

    for (const auto& mirror : fabric.mirrors) {
        std::string m = quote_text(mirror.name);
        if (!names_stage(mirror.stage))
            add("fabric.mirror", fmt::format("mirror {}: unknown stage {}", m, quote_text(mirror.stage)), std::nullopt);
        // The ttl only has to parse as a duration; its length isn't limited here.
        if (!parses_as_duration(mirror.ttl))
            add("fabric.mirror", fmt::format("mirror {}: invalid ttl {}", m, quote_text(mirror.ttl)), std::nullopt);
        // Both ends are allowed: 1 and 1000000 pass, 0 and 1000001 don't.
        if (mirror.max_samples == 0 || mirror.max_samples > 1000000)
            add("fabric.mirror", fmt::format("mirror {}: maxSamples must be 1..=1000000", m), std::nullopt);
    }
}

void check_fabric_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* fabric = typed_body<kinds::Fabric>(document)) check_fabric(path, *fabric, issues);
}

}  // namespace mendrel::documents
