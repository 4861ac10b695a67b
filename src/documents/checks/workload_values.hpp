#pragma once
// The forms Workload documents judge their texts by: DNS labels and names,
// resource quantities, short durations, configuration object keys, relative
// paths, downward-API fields, container resources, reserved annotation keys
// and environment variable names. Each test answers true when the text has
// the form; the caller turns a false answer into its own issue.

#include <cstddef>
#include <string_view>

namespace mendrel::documents {

// 1 to `max_len` bytes of a-z, 0-9 and "-", neither first nor last a "-".
bool is_dns_label(std::string_view text, size_t max_len);
// At most 253 bytes; every piece between dots a DNS label of at most 63.
bool is_dns_name(std::string_view text);
// A non-negative decimal number with an optional suffix m, k, M, G, T, Ki,
// Mi, Gi or Ti ("500m", "1Gi", "2e3").
bool is_quantity(std::string_view text);
// Groups of digits each followed by h, m, s or ms ("30s", "1m30s").
bool is_short_duration(std::string_view text);
// 1 to 253 bytes of letters, digits, "-", "." and "_", neither "." nor "..".
bool is_object_key(std::string_view text);
// Not empty, not absolute, no empty piece and no ".." piece.
bool is_relative_path(std::string_view text);
// A field a pod can read about itself through the downward API.
bool is_pod_field(std::string_view text);
// The pod metadata fields a projected volume can hold.
bool is_projected_pod_field(std::string_view text);
// limits or requests of cpu, memory or ephemeral-storage.
bool is_container_resource(std::string_view text);
// Annotation keys through which a Workload would overrule its connector or
// its pods' security profile.
bool is_reserved_annotation(std::string_view text);
// Not empty, a letter or "_" first, then letters, digits and "_".
bool is_env_name(std::string_view text);
// Holds a character with the Unicode White_Space property.
bool has_whitespace(std::string_view text);

}  // namespace mendrel::documents
