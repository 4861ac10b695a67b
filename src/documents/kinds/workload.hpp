/*
 * Plain value records that nest into Workload, the root, from small leaf types upward. A record is
 * declared before the one that holds it, because std::optional and the defaulted comparisons need
 * complete types. Every record offers a static desc(), the json::RecordDesc of its own type, and a
 * memberwise operator== that takes in a new field by itself. An absent value is a std::optional
 * without content, so it stays distinct from an empty text, a zero or a false.
 */
#pragma once
// The records of Workload documents: a containerised collector deployment
// with its ports, storage, scheduling, environment and pod monitor.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "documents/kinds/enums.hpp"
#include "documents/kinds/frame.hpp"

namespace mendrel::documents::kinds {

struct WorkloadRoute {
    std::optional<std::string> name;
    std::optional<std::string> host;
    static const json::RecordDesc<WorkloadRoute>& desc();
    friend bool operator==(const WorkloadRoute&, const WorkloadRoute&) = default;
};

struct WorkloadPort {
    std::string name;
    // Holds 0 until a port is set; uint16_t ends at 65535, the highest TCP or UDP port.
    uint16_t port = 0;
    std::optional<std::string> protocol;
    std::vector<WorkloadRoute> routes;
    static const json::RecordDesc<WorkloadPort>& desc();
    friend bool operator==(const WorkloadPort&, const WorkloadPort&) = default;
};

struct WorkloadResources {
    // Amounts stay text and compare as text: Kubernetes reads 500m and 0.5 CPU as the same amount,
    // yet two records holding them are unequal.
    std::map<std::string, std::string> requests;
    std::map<std::string, std::string> limits;
    static const json::RecordDesc<WorkloadResources>& desc();
    friend bool operator==(const WorkloadResources&, const WorkloadResources&) = default;
};

struct WorkloadPersistence {
    std::string size;
    // Absent and empty mean different things to Kubernetes: a claim without a class can get the
    // cluster's default, while an empty class asks for none, so the two must not be folded
    // together.
    std::optional<std::string> storage_class;
    static const json::RecordDesc<WorkloadPersistence>& desc();
    friend bool operator==(const WorkloadPersistence&, const WorkloadPersistence&) = default;
};

// With both fields absent the record still says something: an engaged WorkloadVolume::empty_dir
// selects this kind of volume without further settings.
struct WorkloadEmptyDir {
    std::optional<std::string> size_limit;
    std::optional<std::string> medium;
    static const json::RecordDesc<WorkloadEmptyDir>& desc();
    friend bool operator==(const WorkloadEmptyDir&, const WorkloadEmptyDir&) = default;
};

struct WorkloadKeyPath {
    std::string key;
    std::string path;
    static const json::RecordDesc<WorkloadKeyPath>& desc();
    friend bool operator==(const WorkloadKeyPath&, const WorkloadKeyPath&) = default;
};

struct WorkloadFieldPath {
    std::string path;
    std::string field_path;
    static const json::RecordDesc<WorkloadFieldPath>& desc();
    friend bool operator==(const WorkloadFieldPath&, const WorkloadFieldPath&) = default;
};

struct WorkloadProjectedObject {
    std::string name;
    // In Kubernetes a projection without items exposes all keys, so an empty list does not mean an
    // empty volume.
    std::vector<WorkloadKeyPath> items;
    // Three states: absent, false and true; absent and false compare unequal.
    std::optional<bool> optional;
    static const json::RecordDesc<WorkloadProjectedObject>& desc();
    friend bool operator==(const WorkloadProjectedObject&, const WorkloadProjectedObject&) = default;
};

struct WorkloadDownwardApi {
    std::vector<WorkloadFieldPath> items;
    static const json::RecordDesc<WorkloadDownwardApi>& desc();
    friend bool operator==(const WorkloadDownwardApi&, const WorkloadDownwardApi&) = default;
};

// The type lets several sources be set at once, so a set config_map does not imply that secret or
// downward_api is absent.
struct WorkloadProjection {
    std::optional<WorkloadProjectedObject> config_map;
    std::optional<WorkloadProjectedObject> secret;
    std::optional<WorkloadDownwardApi> downward_api;
    static const json::RecordDesc<WorkloadProjection>& desc();
    friend bool operator==(const WorkloadProjection&, const WorkloadProjection&) = default;
};

struct WorkloadProjected {
    std::vector<WorkloadProjection> sources;
    static const json::RecordDesc<WorkloadProjected>& desc();
    friend bool operator==(const WorkloadProjected&, const WorkloadProjected&) = default;
};

struct WorkloadVolume {
    std::string name;
    std::string mount_path;
    // Read-only unless set to false, and a plain bool, so an unstated value can't be told from a
    // stated true afterwards.
    bool read_only = true;
    // A bare string; per-key items and the optional flag exist only in the records under
    // projected.
    std::optional<std::string> config_map;
    std::optional<std::string> secret;
    std::optional<std::string> persistent_volume_claim;
    std::optional<WorkloadEmptyDir> empty_dir;
    std::optional<WorkloadProjected> projected;
    static const json::RecordDesc<WorkloadVolume>& desc();
    friend bool operator==(const WorkloadVolume&, const WorkloadVolume&) = default;
};

struct Toleration {
    std::optional<std::string> key;
    // The trailing underscore is needed because operator is a C++ keyword.
    std::optional<std::string> operator_;
    std::optional<std::string> value;
    std::optional<std::string> effect;
    static const json::RecordDesc<Toleration>& desc();
    friend bool operator==(const Toleration&, const Toleration&) = default;
};

struct WorkloadSpread {
    std::string topology_key;
    // Largest difference in matching pods between topology domains: with 1, counts of 3 and 2 fit,
    // 3 and 1 do not.
    uint32_t max_skew = 1;
    std::optional<std::string> when_unsatisfiable;
    static const json::RecordDesc<WorkloadSpread>& desc();
    friend bool operator==(const WorkloadSpread&, const WorkloadSpread&) = default;
};

struct WorkloadKeyRef {
    std::string name;
    std::string key;
    std::optional<bool> optional;
    static const json::RecordDesc<WorkloadKeyRef>& desc();
    friend bool operator==(const WorkloadKeyRef&, const WorkloadKeyRef&) = default;
};

struct WorkloadFieldRef {
    std::string field_path;
    static const json::RecordDesc<WorkloadFieldRef>& desc();
    friend bool operator==(const WorkloadFieldRef&, const WorkloadFieldRef&) = default;
};

struct WorkloadResourceFieldRef {
    std::string resource;
    std::optional<std::string> divisor;
    static const json::RecordDesc<WorkloadResourceFieldRef>& desc();
    friend bool operator==(const WorkloadResourceFieldRef&, const WorkloadResourceFieldRef&) = default;
};

struct WorkloadEnvSource {
    std::optional<WorkloadKeyRef> config_map_key_ref;
    std::optional<WorkloadKeyRef> secret_key_ref;
    std::optional<WorkloadFieldRef> field_ref;
    std::optional<WorkloadResourceFieldRef> resource_field_ref;
    static const json::RecordDesc<WorkloadEnvSource>& desc();
    friend bool operator==(const WorkloadEnvSource&, const WorkloadEnvSource&) = default;
};

struct WorkloadEnv {
    std::string name;
    std::optional<std::string> value;
    std::optional<WorkloadEnvSource> value_from;
    static const json::RecordDesc<WorkloadEnv>& desc();
    friend bool operator==(const WorkloadEnv&, const WorkloadEnv&) = default;
};

struct WorkloadPodMonitor {
    // Text, where WorkloadPort::port is a number.
    std::string port;
    std::optional<std::string> path;
    std::optional<std::string> interval;
    std::optional<std::string> scrape_timeout;
    static const json::RecordDesc<WorkloadPodMonitor>& desc();
    friend bool operator==(const WorkloadPodMonitor&, const WorkloadPodMonitor&) = default;
};

struct Workload {
    std::string connector;
    AgentKind agent_kind = AgentKind::telegraf;
    std::string version;
    std::optional<std::string> image;
    uint32_t replicas = 1;
    std::map<std::string, std::string> labels;
    std::map<std::string, std::string> pod_annotations;
    // Lists compare by position and maps by content: swapping two ports makes two workloads
    // unequal, while labels inserted in another order do not.
    std::vector<WorkloadPort> ports;
    std::optional<WorkloadResources> resources;
    std::optional<WorkloadPersistence> persistence;
    std::vector<WorkloadVolume> volumes;
    std::optional<uint32_t> max_unavailable;
    std::map<std::string, std::string> node_selector;
    std::vector<Toleration> tolerations;
    std::optional<std::string> priority_class_name;
    std::vector<WorkloadSpread> topology_spread;
    std::vector<WorkloadEnv> env;
    std::optional<WorkloadPodMonitor> pod_monitor;
    static const json::RecordDesc<Workload>& desc();
    friend bool operator==(const Workload&, const Workload&) = default;
};

}  // namespace mendrel::documents::kinds
