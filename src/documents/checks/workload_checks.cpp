/*
 * Checks one Workload by running a fixed series of steps over it, each appending issues under its
 * own code and going on to the next. check_workload builds a WorkloadCheck for the call, and its
 * methods share the document, the issue list and two results passed between steps. The verdict on
 * the document's name goes from document_values to ports, and the accepted port names go from
 * ports to pod_monitor, so those steps must keep their order. Faults inside an environment entry
 * or a volume's source are worked out by free functions that return the first fault as text, which
 * the calling method wraps in an issue.
 */
#include "documents/checks/workload_checks.hpp"

#include <array>
#include <set>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/checks/param_checks.hpp"
#include "documents/checks/workload_values.hpp"
#include "documents/labels.hpp"
#include "documents/semver.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

namespace {

// Written without a trailing slash, because is_allowed_mount_path looks for the "/" at the
// position just past each entry. The list is also spelled out in the mountPath message, so an
// addition here changes the rule and its text together.
constexpr std::array<std::string_view, 4> kReservedMountPaths = {"/etc/vector", "/var/lib/vector",
                                                                  "/var/run/secrets", "/tmp"};
// Compared by exact, case-sensitive equality in volumes().
constexpr std::array<std::string_view, 4> kReservedVolumeNames = {"tmp", "data", "identity", "bootstrap"};

// Carries the path and the list every issue needs, so the rules pass only code, message and field.
// Both are held by reference and must outlive the checker.
struct Checker {
    const std::string& path;
    DocumentIssues& issues;

    void add(std::string_view code, std::string message, std::string_view field) {
        push_issue(issues, std::string(code), std::move(message), path, std::string(field));
    }
};

bool is_connector(std::string_view connector) {
    size_t slash = connector.find('/');
    // The split is at the first slash: "prod.eu/logs" gives the DNS name "prod.eu" and the label
    // "logs". With "a/b/c" the second part is "b/c", which is no DNS label, so a further slash is
    // refused too.
    if (slash == std::string_view::npos) return false;
    return is_dns_name(connector.substr(0, slash)) && is_dns_label(connector.substr(slash + 1), 63);
}

bool is_vector_version(std::string_view version) {
    // Both tests must hold: the text has to parse and must contain no white space.
    return parse_version_lenient(version).has_value() && !has_whitespace(version);
}

// The text of rule 19's finding for one environment entry, or nothing.
std::optional<std::string> env_source_fault(const kinds::WorkloadEnv& env) {
    // The order of these three returns matters: past the third, value_from is known to be set and
    // value to be empty, so the dereference below is valid.
    if (!env.value && !env.value_from) return "names value or valueFrom";
    if (env.value && env.value_from) return "names value or valueFrom, not both";
    if (!env.value_from) return std::nullopt;
    const auto& from = *env.value_from;
    // Counting the set members catches none and several with one comparison. The branches below
    // rely on a count of exactly one.
    int sources = int(from.config_map_key_ref.has_value()) + int(from.secret_key_ref.has_value()) +
                  int(from.field_ref.has_value()) + int(from.resource_field_ref.has_value());
    if (sources != 1)
        return std::string(
            "valueFrom names exactly one of configMapKeyRef, secretKeyRef, fieldRef, resourceFieldRef");
    // Both kinds of key reference follow the same rule, so one name stands for whichever is set.
    // If neither is, this refers to the empty secret reference and the test below skips it.
    const auto& key_ref = from.config_map_key_ref ? from.config_map_key_ref : from.secret_key_ref;
    if (key_ref) {
        if (!is_dns_name(key_ref->name) || !is_object_key(key_ref->key))
            return fmt::format("{}/{} is not an object name and key", quote_text(key_ref->name),
                               quote_text(key_ref->key));
        return std::nullopt;
    }
    if (from.field_ref) {
        if (!is_pod_field(from.field_ref->field_path))
            return fmt::format("fieldRef {} is not a pod field of the downward API",
                               quote_text(from.field_ref->field_path));
        return std::nullopt;
    }
    // One source is set and the other three have been ruled out, so this must be the resource
    // reference. A divisor may be left out, but one that is given must be a quantity.
    const auto& resource = *from.resource_field_ref;
    if (!is_container_resource(resource.resource) || (resource.divisor && !is_quantity(*resource.divisor)))
        return fmt::format(
            "resourceFieldRef {}: limits or requests of cpu, memory, ephemeral-storage, a quantity as divisor",
            quote_text(resource.resource));
    return std::nullopt;
}

// The text of rule 28's finding for one volume, or nothing.
std::optional<std::string> volume_source_fault(const kinds::WorkloadVolume& volume) {
    // These tests do not depend on the number of sources, which volumes() counts itself. A volume
    // with both emptyDir and projected therefore has both looked at, and an emptyDir fault is
    // returned first.
    if (volume.empty_dir) {
        const auto& dir = *volume.empty_dir;
        if (dir.size_limit && !is_quantity(*dir.size_limit)) return "emptyDir sizeLimit is not a quantity";
        if (dir.medium && *dir.medium != "Memory") return "emptyDir medium is Memory or left out";
    }
    if (!volume.projected) return std::nullopt;
    const auto& sources = volume.projected->sources;
    if (sources.empty()) return "projected has no sources";
    for (const auto& source : sources) {
        int count = int(source.config_map.has_value()) + int(source.secret.has_value()) +
                    int(source.downward_api.has_value());
        // Makes the two branches below exclusive: either a named object or the downward API is
        // examined for each source.
        if (count != 1) return "a projected source names exactly one of configMap, secret, downwardAPI";
        const auto& object = source.config_map ? source.config_map : source.secret;
        if (object) {
            // Starts from the verdict on the name, so an object without items is still judged by
            // it. An empty item list is accepted here.
            bool bad = !is_dns_name(object->name);
            for (const auto& item : object->items)
                if (bad || !is_object_key(item.key) || !is_relative_path(item.path)) {
                    bad = true;
                    break;
                }
            if (bad)
                return fmt::format("projected {}: an object name, keys and relative paths without ..",
                                   quote_text(object->name));
        }
        if (source.downward_api) {
            const auto& items = source.downward_api->items;
            // Unlike the named objects above, a downwardAPI source must list at least one item.
            bool bad = items.empty();
            for (const auto& item : items)
                if (!is_relative_path(item.path) || !is_projected_pod_field(item.field_path)) {
                    bad = true;
                    break;
                }
            if (bad)
                return std::string(
                    "projected downwardAPI: relative paths and metadata fields (name, namespace, uid, labels, "
                    "annotations)");
        }
    }
    return std::nullopt;
}

bool is_allowed_mount_path(std::string_view mount) {
    // Any ".." is refused wherever it stands, even inside a longer name such as "/a..b", so the
    // prefix tests below need not resolve parent folders.
    if (mount.empty() || mount.front() != '/' || contains_text(mount, "..")) return false;
    // The root, and any folder that holds a reserved path, would hide it.
    std::string_view folder = mount;
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    // Only slashes were given, which means the root.
    if (folder.empty()) return false;
    // Three relations are refused: the same path, a path below a reserved one, and a folder above
    // it. "/tmp/x" has "/" just past "/tmp" and is refused, while "/tmpfiles" has "f" there and
    // passes. "/var/" is trimmed to "/var", and "/var/lib/vector" goes on with "/" at that
    // position, so it is refused as a parent.
    for (auto reserved : kReservedMountPaths) {
        if (mount == reserved) return false;
        if (mount.size() > reserved.size() && mount.starts_with(reserved) && mount[reserved.size()] == '/')
            return false;
        if (reserved.size() > folder.size() && reserved.starts_with(folder) && reserved[folder.size()] == '/')
            return false;
    }
    return true;
}

// The checks of one Workload, in the order their issues are listed.
struct WorkloadCheck {
    // Must stay the first three members in this order, since check_workload initialises them by
    // position and leaves the rest to their defaults.
    Checker c;
    const std::string& name;
    const kinds::Workload& w;
    // Set by document_values(), read by the route names.
    bool name_ok = true;
    // Filled by ports(), read by pod_monitor().
    std::set<std::string> port_names;

    void document_values();
    void labels();
    void ports();
    void topology_spread();
    void environment();
    void pod_monitor();
    void resources();
    void persistence();
    void volumes();
    void tolerations();
};

void WorkloadCheck::document_values() {
    // Kept for ports(), which builds route names from this name and would otherwise report the
    // same mistake again for each route.
    name_ok = is_dns_label(name, 52);
    if (!name_ok) c.add("workload.name", "a Workload's name is a DNS label of at most 52 characters", "metadata.name");
    if (!is_connector(w.connector))
        c.add("workload.connector", fmt::format("connector {} is not <cluster>/<namespace>", quote_text(w.connector)),
              "spec.connector");
    if (w.agent_kind != kinds::AgentKind::vector) c.add("workload.agent_kind", "Workloads run Vector", "spec.agentKind");
    if (!is_vector_version(w.version))
        c.add("workload.version", fmt::format("version {} is not a Vector version", quote_text(w.version)),
              "spec.version");
    // A missing image passes, but one that is given must not be empty. The characters searched for
    // are the space and the two that introduce a tag or a digest.
    if (w.image && (w.image->empty() || w.image->find_first_of(" :@") != std::string::npos))
        c.add("workload.image", "image is a repository without tag or digest", "spec.image");
    if (w.replicas > 100) c.add("workload.replicas", "replicas is at most 100", "spec.replicas");
}

// Labels and pod annotations.
void WorkloadCheck::labels() {
    for (const auto& [key, value] : w.labels)
        if (key.starts_with("k8s."))
            c.add("workload.labels", fmt::format("label {}: k8s.* labels come from the connector", quote_text(key)),
                  "spec.labels");
    // A second pass over the same labels, so the k8s.* findings are listed ahead of the malformed
    // ones. A label that breaks both rules gets two issues.
    for (const auto& [key, value] : w.labels)
        if (kinds::check_label_key(key) || !is_label_value(value))
            c.add("workload.labels", fmt::format("invalid label {}", quote_text(key)), "spec.labels");
    for (const auto& [key, value] : w.pod_annotations) {
        // The reserved test is reached only for a well-formed key, so an annotation gets at most
        // one issue.
        if (kinds::check_label_key(key))
            c.add("workload.pod_annotations",
                  fmt::format("annotation {} is not a key like example.com/name", quote_text(key)),
                  "spec.podAnnotations");
        else if (is_reserved_annotation(key))
            c.add("workload.pod_annotations",
                  fmt::format("annotation {} is the connector's or changes the pods' security profile",
                              quote_text(key)),
                  "spec.podAnnotations");
    }
}

// Ports and their routes.
void WorkloadCheck::ports() {
    std::set<std::string> route_names;
    for (const auto& port : w.ports) {
        // A name enters port_names only when it is a valid label, because the insertion comes
        // after the form test. A podMonitor that refers to a malformed port name is therefore
        // reported as well.
        if (!is_dns_label(port.name, 15) || !port_names.insert(port.name).second)
            c.add("workload.port",
                  fmt::format("port name {} must be a unique DNS label of at most 15 characters",
                              quote_text(port.name)),
                  "spec.ports");
        if (port.port == 0 || port.port == 8686)
            c.add("workload.port", fmt::format("port {} is not available (8686 is the Vector API's)", port.port),
                  "spec.ports");
        // A missing protocol and "TCP" pass with or without routes; "UDP" passes only when the
        // port has none.
        if (port.protocol && *port.protocol != "TCP" && !(*port.protocol == "UDP" && port.routes.empty()))
            c.add("workload.port", fmt::format("protocol {}: TCP, or UDP without routes", quote_text(*port.protocol)),
                  "spec.ports");
        for (const auto& route : port.routes) {
            // Without a name of its own a route is called after the document and the port. A valid
            // 52-character document name and a 10-character port name give 52 + 1 + 10 = 63, which
            // fits; an 11-character port name gives 64 and is reported. Two unnamed routes on one
            // port derive the same name, so the second is reported as a repeat.
            std::string route_name = route.name ? *route.name : name + "-" + port.name;
            bool form_ok = is_dns_label(route_name, 63);
            // A derived name inherits a bad document name, which has its issue already.
            bool reported_elsewhere = !form_ok && !route.name && !name_ok;
            // When the derived name is well formed despite a bad document name, it is still
            // entered in the set and tested for uniqueness.
            if (!reported_elsewhere && (!form_ok || !route_names.insert(route_name).second))
                c.add("workload.route",
                      fmt::format("route name {} must be a unique DNS label of at most 63 characters",
                                  quote_text(route_name)),
                      "spec.ports");
            if (route.host && !is_dns_name(*route.host))
                c.add("workload.route", fmt::format("route host {} is not a DNS name", quote_text(*route.host)),
                      "spec.ports");
        }
    }
}

void WorkloadCheck::topology_spread() {
    for (const auto& spread : w.topology_spread) {
        // Three rules share one issue, whose message lists them all. The skew range includes both
        // ends, and whenUnsatisfiable may be left out.
        bool ok = !kinds::check_label_key(spread.topology_key) && spread.max_skew >= 1 && spread.max_skew <= 10 &&
                  (!spread.when_unsatisfiable || *spread.when_unsatisfiable == "ScheduleAnyway" ||
                   *spread.when_unsatisfiable == "DoNotSchedule");
        if (!ok)
            c.add("workload.topology_spread",
                  fmt::format("topologySpread {}: a label key, maxSkew 1 to 10, whenUnsatisfiable ScheduleAnyway or "
                              "DoNotSchedule",
                              quote_text(spread.topology_key)),
                  "spec.topologySpread");
    }
}

void WorkloadCheck::environment() {
    std::set<std::string> env_names;
    for (const auto& env : w.env) {
        // The name is entered in the set before the prefixes are looked at, so a second "VECTOR_X"
        // is reported as a repeat and the first as reserved. Each entry gets at most one issue
        // about its name.
        if (!is_env_name(env.name) || !env_names.insert(env.name).second) {
            c.add("workload.env", fmt::format("env name {} must be a unique identifier", quote_text(env.name)),
                  "spec.env");
        } else if (env.name.starts_with("VECTOR_") || env.name.starts_with("MENDREL_") ||
                   env.name.starts_with("LD_")) {
            c.add("workload.env",
                  fmt::format("env name {}: VECTOR_*, MENDREL_* and LD_* are reserved", quote_text(env.name)),
                  "spec.env");
        }
        // Runs whatever the verdict on the name, so one entry can yield a name issue and a source
        // issue.
        if (auto fault = env_source_fault(env))
            c.add("workload.env", fmt::format("env {}: {}", quote_text(env.name), *fault), "spec.env");
    }
}

void WorkloadCheck::pod_monitor() {
    if (w.pod_monitor) {
        const auto& monitor = *w.pod_monitor;
        // Reads what ports() gathered; run before it, this would report every podMonitor port as
        // unknown.
        if (!port_names.contains(monitor.port))
            c.add("workload.pod_monitor",
                  fmt::format("podMonitor port {} is not one of the Workload's ports", quote_text(monitor.port)),
                  "spec.podMonitor.port");
        if (monitor.path && (monitor.path->empty() || monitor.path->front() != '/' || has_whitespace(*monitor.path)))
            c.add("workload.pod_monitor", "podMonitor path is an absolute URL path", "spec.podMonitor.path");
        // Each pair joins the field's spelling in the document to a pointer to its optional value.
        // In the test, *value asks whether the field was given and **value is its text.
        for (auto [field, value] : {std::pair{"interval", &monitor.interval},
                                    std::pair{"scrapeTimeout", &monitor.scrape_timeout}})
            if (*value && !is_short_duration(**value))
                c.add("workload.pod_monitor",
                      fmt::format("podMonitor {} {} is not a duration like 30s or 1m", field, quote_text(**value)),
                      fmt::format("spec.podMonitor.{}", field));
    }
}

void WorkloadCheck::resources() {
    if (w.resources) {
        // Requests and limits follow the same rule and share a field path, so the issue tells the
        // entry by its key and value.
        for (const auto* entries : {&w.resources->requests, &w.resources->limits})
            for (const auto& [key, value] : *entries)
                if ((key != "cpu" && key != "memory" && key != "ephemeral-storage") || !is_quantity(value))
                    c.add("workload.resources",
                          fmt::format("{} = {}: cpu, memory or ephemeral-storage with a quantity", key,
                                      quote_text(value)),
                          "spec.resources");
    }
}

void WorkloadCheck::persistence() {
    if (w.persistence) {
        // The size is required once persistence is given, while storageClass is tested only if
        // present.
        if (!is_quantity(w.persistence->size))
            c.add("workload.persistence", fmt::format("size {} is not a quantity", quote_text(w.persistence->size)),
                  "spec.persistence.size");
        if (w.persistence->storage_class && !is_dns_name(*w.persistence->storage_class))
            c.add("workload.persistence", "storageClass is a DNS name", "spec.persistence.storageClass");
    }
}

void WorkloadCheck::volumes() {
    std::set<std::string> volume_names;
    // Joined once ahead of the loop, as each mountPath message quotes the same list.
    std::string reserved_paths;
    for (auto reserved : kReservedMountPaths) {
        if (!reserved_paths.empty()) reserved_paths += ", ";
        reserved_paths += reserved;
    }
    for (const auto& volume : w.volumes) {
        std::string shown = quote_text(volume.name);
        bool reserved_name = false;
        for (auto r : kReservedVolumeNames) reserved_name |= volume.name == r;
        // The insertion comes last, so malformed and reserved names never enter the set: a volume
        // called "tmp" is refused each time for being reserved.
        if (!is_dns_label(volume.name, 63) || reserved_name || !volume_names.insert(volume.name).second)
            c.add("workload.volume", fmt::format("volume name {} is reserved, repeated or no DNS label", shown),
                  "spec.volumes");
        int sources = int(volume.config_map.has_value()) + int(volume.secret.has_value()) +
                      int(volume.persistent_volume_claim.has_value()) + int(volume.empty_dir.has_value()) +
                      int(volume.projected.has_value());
        if (sources != 1)
            c.add("workload.volume",
                  fmt::format("volume {} names exactly one of configMap, secret, persistentVolumeClaim, emptyDir, "
                              "projected",
                              shown),
                  "spec.volumes");
        // Called even when the source count is wrong, so a volume may get an issue for the count
        // and another for what a source contains.
        if (auto fault = volume_source_fault(volume))
            c.add("workload.volume", fmt::format("volume {}: {}", shown, *fault), "spec.volumes");
        for (const auto* object : {&volume.config_map, &volume.secret, &volume.persistent_volume_claim})
            if (*object && !is_dns_name(**object)) {
                c.add("workload.volume", fmt::format("volume {}: the object is a DNS name", shown), "spec.volumes");
                // Stops at the first bad object, so a volume that wrongly names several gets this
                // issue once.
                break;
            }
        if (!is_allowed_mount_path(volume.mount_path))
            c.add("workload.volume",
                  fmt::format("mountPath {} must be absolute and outside {}", quote_text(volume.mount_path),
                              reserved_paths),
                  "spec.volumes");
    }
}

// Tolerations and priority class.
void WorkloadCheck::tolerations() {
    for (const auto& toleration : w.tolerations) {
        // A missing operator or effect passes. The values are compared case-sensitively, and a
        // toleration with both wrong gets one issue.
        bool op_ok = !toleration.operator_ || *toleration.operator_ == "Equal" || *toleration.operator_ == "Exists";
        bool effect_ok = !toleration.effect || *toleration.effect == "NoSchedule" ||
                         *toleration.effect == "PreferNoSchedule" || *toleration.effect == "NoExecute";
        if (!op_ok || !effect_ok)
            c.add("workload.toleration",
                  "a toleration's operator is Equal or Exists, its effect NoSchedule, PreferNoSchedule or NoExecute",
                  "spec.tolerations");
    }
    if (w.priority_class_name && !is_dns_name(*w.priority_class_name))
        c.add("workload.priority_class", "priorityClassName is a DNS name", "spec.priorityClassName");
}

}  // namespace

void check_workload(const std::string& path, const std::string& name, const kinds::Workload& w, DocumentIssues& issues) {
    // The checker holds references to the arguments and lives for this call only. Starting with a
    // fresh one keeps port names of an earlier Workload out of this one's podMonitor test.
    WorkloadCheck check{Checker{path, issues}, name, w};
    check.document_values();
    check.labels();
    check.ports();
    check.topology_spread();
    check.environment();
    check.pod_monitor();
    check.resources();
    check.persistence();
    check.volumes();
    check.tolerations();
}

void check_workload_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    // The document's name is passed separately because it lies in the metadata, outside the typed
    // body, and the name and route rules need it.
    if (const auto* workload = typed_body<kinds::Workload>(document))
        check_workload(path, document.metadata.name, *workload, issues);
}

}  // namespace mendrel::documents
