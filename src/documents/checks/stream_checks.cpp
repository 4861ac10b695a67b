#include "documents/checks/stream_checks.hpp"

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

void check_data_stream(const std::string& path, const kinds::DataStream& stream, DocumentIssues& issues) {
    auto add = [&](std::string_view code, std::string message, std::optional<std::string> field) {
        push_issue(issues, std::string(code), std::move(message), path, std::move(field));
    };
    if (stream.metric_policy && stream.signal != kinds::SignalKind::metrics)
        add("stream.metric_policy", "metricPolicy is only valid for metrics streams", "spec.metricPolicy");
    if (stream.log_contract && stream.signal != kinds::SignalKind::logs)
        add("stream.log_contract", "logContract is only valid for logs streams", "spec.logContract");

    std::set<std::reference_wrapper<const std::string>, std::less<const std::string>> names;
    for (const auto& producer : stream.producers) {
        std::string p = quote_text(producer.name);
        if (is_blank(producer.name))
            add("stream.producer", "producer name must not be empty", "spec.producers");
        else if (!names.insert(std::cref(producer.name)).second)
            add("stream.producer_duplicate", fmt::format("duplicate producer name {}", p), "spec.producers");
        if (producer.kind == kinds::ProducerKind::fleet && !producer.selector)
            add("stream.producer_selector", fmt::format("fleet producer {} requires a selector", p), "spec.producers");
        if (producer.ingress) {
            if (producer.ingress->port && *producer.ingress->port == 0)
                add("stream.port", fmt::format("producer {}: custom port must be 1..=65535", p), std::nullopt);
            if (producer.ingress->auth && !is_identifier(producer.ingress->auth->password.secret_ref))
                add("stream.secret",
                    fmt::format("producer {}: invalid password secretRef {}", p,
                                quote_text(producer.ingress->auth->password.secret_ref)),
                    std::nullopt);
        }
        if (producer.delivery) {
            const auto& delivery = *producer.delivery;
            if (delivery.timeout && !parses_as_duration(*delivery.timeout))
                add("stream.delivery",
                    fmt::format("producer {}: invalid delivery.timeout {}", p, quote_text(*delivery.timeout)),
                    std::nullopt);
            if (delivery.tls_ca_secret && !is_identifier(delivery.tls_ca_secret->secret_ref))
                add("stream.secret",
                    fmt::format("producer {}: invalid tlsCaSecret {}", p, quote_text(delivery.tls_ca_secret->secret_ref)),
                    std::nullopt);
            if (delivery.api_key_secret && !is_identifier(delivery.api_key_secret->secret_ref))
                add("stream.secret",
                    fmt::format("producer {}: invalid apiKeySecret {}", p,
                                quote_text(delivery.api_key_secret->secret_ref)),
                    std::nullopt);
        }
    }
}

void check_destination(const std::string& path, const kinds::Destination& destination, DocumentIssues& issues) {
    auto add = [&](std::string_view code, std::string message, std::optional<std::string> field) {
        push_issue(issues, std::string(code), std::move(message), path, std::move(field));
    };
    bool connected_cloud =
        destination.kind == kinds::DestinationKind::grafana_cloud && destination.connection.has_value();
    if (destination.rings.empty() && !connected_cloud)
        add("destination.rings", "destination needs at least one ingest ring (or connection on grafana-cloud)",
            "spec.rings");
    for (const auto& [name, ring] : destination.rings) {
        std::string k = quote_text(name);
        if (ring.endpoints.empty())
            add("destination.endpoints", fmt::format("ring {} needs at least one endpoint", k),
                fmt::format("spec.rings.{}.endpoints", name));
        if (ring.auth && ring.auth->password && !is_identifier(ring.auth->password->secret_ref))
            add("destination.secret",
                fmt::format("ring {}: invalid password secretRef {}", k, quote_text(ring.auth->password->secret_ref)),
                std::nullopt);
        if (ring.auth && ring.auth->token && !is_identifier(ring.auth->token->secret_ref))
            add("destination.secret",
                fmt::format("ring {}: invalid token secretRef {}", k, quote_text(ring.auth->token->secret_ref)),
                std::nullopt);
    }
    for (const auto& [name, tier] : destination.retentions)
        if (is_blank(tier.duration))
            add("destination.retention", fmt::format("retention tier {} needs a duration", quote_text(name)),
                fmt::format("spec.retentions.{}", name));
}

void check_destination_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* destination = typed_body<kinds::Destination>(document))
        check_destination(path, *destination, issues);
}

void check_data_stream_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* stream = typed_body<kinds::DataStream>(document)) check_data_stream(path, *stream, issues);
}

}  // namespace mendrel::documents
