/*
 * Ties the Workload record and the tables inside it to the keys of a workload document.
 * Workload::desc() is the outermost table; its entries nest ports, volumes, environment variables
 * and the rest, which bring their own descriptors. A missing required key is an error, a missing
 * optional one stays unset, and one marked def keeps the record's initial value. The write rules
 * then decide what comes back out: some defaults are spelled out, while empty maps and lists
 * marked Write::if_any are dropped. Keys that a table does not list are refused at each level.
 */
#include "documents/kinds/workload.hpp"

namespace mendrel::documents::kinds {

using namespace json;
using namespace json::presence;

// Neither key is required, so an empty table reads as a route with both members unset.
const RecordDesc<WorkloadRoute>& WorkloadRoute::desc() {
    // Built on the first call and shared by later ones. The language makes this initialisation
    // happen once even with concurrent callers, and the object outlives them, so the returned
    // reference can be kept.
    static const RecordDesc<WorkloadRoute> d{
        "WorkloadRoute",
        {
            field<&WorkloadRoute::name, Opt<Str>>("name", opt, Write::if_set),
            field<&WorkloadRoute::host, Opt<Str>>("host", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// The port is a 16-bit number, so 65535 is the largest value it can hold. Routes belong to a
// single port, and a port without them is written without the key.
const RecordDesc<WorkloadPort>& WorkloadPort::desc() {
    static const RecordDesc<WorkloadPort> d{
        "WorkloadPort",
        {
            field<&WorkloadPort::name, Str>("name", req, Write::always),
            field<&WorkloadPort::port, U16>("port", req, Write::always),
            field<&WorkloadPort::protocol, Opt<Str>>("protocol", opt, Write::if_set),
            field<&WorkloadPort::routes, ListOf<Nested<WorkloadRoute>>>("routes", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// Amounts are texts under a resource name, so a Kubernetes quantity such as 500m for cpu is kept
// as written and not turned into a number. Both maps are dropped when empty, so a record with
// neither is written as an empty table.
const RecordDesc<WorkloadResources>& WorkloadResources::desc() {
    static const RecordDesc<WorkloadResources> d{
        "WorkloadResources",
        {
            field<&WorkloadResources::requests, MapOf<Str>>("requests", def, Write::if_any),
            field<&WorkloadResources::limits, MapOf<Str>>("limits", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// size is a text such as 10Gi and is required as soon as the persistence table is present. A
// missing storageClass stays unset, so it is not written back as if the document had chosen one.
const RecordDesc<WorkloadPersistence>& WorkloadPersistence::desc() {
    static const RecordDesc<WorkloadPersistence> d{
        "WorkloadPersistence",
        {
            field<&WorkloadPersistence::size, Str>("size", req, Write::always),
            field<&WorkloadPersistence::storage_class, Opt<Str>>("storageClass", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Both keys are optional because an empty table is meaningful: emptyDir with nothing in it still
// selects this kind of volume. The optional around this record in WorkloadVolume keeps that case
// apart from a volume with no emptyDir key.
const RecordDesc<WorkloadEmptyDir>& WorkloadEmptyDir::desc() {
    static const RecordDesc<WorkloadEmptyDir> d{
        "WorkloadEmptyDir",
        {
            field<&WorkloadEmptyDir::size_limit, Opt<Str>>("sizeLimit", opt, Write::if_set),
            field<&WorkloadEmptyDir::medium, Opt<Str>>("medium", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Both sides of the pair are required. A key such as app.conf with no path is refused, and the
// path does not fall back to the key's name.
const RecordDesc<WorkloadKeyPath>& WorkloadKeyPath::desc() {
    static const RecordDesc<WorkloadKeyPath> d{
        "WorkloadKeyPath",
        {
            field<&WorkloadKeyPath::key, Str>("key", req, Write::always),
            field<&WorkloadKeyPath::path, Str>("path", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// The counterpart of WorkloadKeyPath for pod fields: fieldPath, for instance metadata.name, says
// what to expose, and path says at which file.
const RecordDesc<WorkloadFieldPath>& WorkloadFieldPath::desc() {
    static const RecordDesc<WorkloadFieldPath> d{
        "WorkloadFieldPath",
        {
            field<&WorkloadFieldPath::path, Str>("path", req, Write::always),
            field<&WorkloadFieldPath::field_path, Str>("fieldPath", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// Serves both the configMap and the secret entries of a projection, so a change here affects both.
// An empty items list is written without the key; in Kubernetes, leaving items out projects all
// keys of the object. optional keeps an explicit false apart from an absent key.
const RecordDesc<WorkloadProjectedObject>& WorkloadProjectedObject::desc() {
    static const RecordDesc<WorkloadProjectedObject> d{
        "WorkloadProjectedObject",
        {
            field<&WorkloadProjectedObject::name, Str>("name", req, Write::always),
            field<&WorkloadProjectedObject::items, ListOf<Nested<WorkloadKeyPath>>>("items", def, Write::if_any),
            field<&WorkloadProjectedObject::optional, Opt<Bool>>("optional", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Unlike the items of WorkloadProjectedObject, these are required: there is no whole object to
// fall back on, so the fields have to be listed.
const RecordDesc<WorkloadDownwardApi>& WorkloadDownwardApi::desc() {
    static const RecordDesc<WorkloadDownwardApi> d{
        "WorkloadDownwardApi",
        {
            field<&WorkloadDownwardApi::items, ListOf<Nested<WorkloadFieldPath>>>("items", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// Holds one entry of a projected volume's sources. The three kinds are separate optionals, so this
// table does not itself limit an entry to one of them. The last key is spelled downwardAPI, as in
// Kubernetes, and differs in case from the record's name.
const RecordDesc<WorkloadProjection>& WorkloadProjection::desc() {
    static const RecordDesc<WorkloadProjection> d{
        "WorkloadProjection",
        {
            field<&WorkloadProjection::config_map, Opt<Nested<WorkloadProjectedObject>>>("configMap", opt, Write::if_set),
            field<&WorkloadProjection::secret, Opt<Nested<WorkloadProjectedObject>>>("secret", opt, Write::if_set),
            field<&WorkloadProjection::downward_api, Opt<Nested<WorkloadDownwardApi>>>("downwardAPI", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// sources must be given, so an empty projected table is refused, where an empty emptyDir table is
// accepted.
const RecordDesc<WorkloadProjected>& WorkloadProjected::desc() {
    static const RecordDesc<WorkloadProjected> d{
        "WorkloadProjected",
        {
            field<&WorkloadProjected::sources, ListOf<Nested<WorkloadProjection>>>("sources", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// readOnly is written whatever its value, so a volume that left it out comes back with the default
// spelled out. configMap and secret are plain texts here but nested records inside a projection,
// so the two forms cannot be swapped. The source kinds are all optional, and choosing among them
// is not part of this table.
const RecordDesc<WorkloadVolume>& WorkloadVolume::desc() {
    static const RecordDesc<WorkloadVolume> d{
        "WorkloadVolume",
        {
            field<&WorkloadVolume::name, Str>("name", req, Write::always),
            field<&WorkloadVolume::mount_path, Str>("mountPath", req, Write::always),
            field<&WorkloadVolume::read_only, Bool>("readOnly", def, Write::always),
            field<&WorkloadVolume::config_map, Opt<Str>>("configMap", opt, Write::if_set),
            field<&WorkloadVolume::secret, Opt<Str>>("secret", opt, Write::if_set),
            field<&WorkloadVolume::persistent_volume_claim, Opt<Str>>("persistentVolumeClaim", opt, Write::if_set),
            field<&WorkloadVolume::empty_dir, Opt<Nested<WorkloadEmptyDir>>>("emptyDir", opt, Write::if_set),
            field<&WorkloadVolume::projected, Opt<Nested<WorkloadProjected>>>("projected", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// No key is required, which lets short forms through: in Kubernetes, an operator of Exists with no
// key tolerates every taint. The underscore in operator_ avoids the C++ keyword and does not
// appear in the document.
const RecordDesc<Toleration>& Toleration::desc() {
    static const RecordDesc<Toleration> d{
        "Toleration",
        {
            field<&Toleration::key, Opt<Str>>("key", opt, Write::if_set),
            field<&Toleration::operator_, Opt<Str>>("operator", opt, Write::if_set),
            field<&Toleration::value, Opt<Str>>("value", opt, Write::if_set),
            field<&Toleration::effect, Opt<Str>>("effect", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// maxSkew may be left out but is always written, so the default in force shows in the output.
// whenUnsatisfiable stays unset when missing and no choice is filled in here.
const RecordDesc<WorkloadSpread>& WorkloadSpread::desc() {
    static const RecordDesc<WorkloadSpread> d{
        "WorkloadSpread",
        {
            field<&WorkloadSpread::topology_key, Str>("topologyKey", req, Write::always),
            field<&WorkloadSpread::max_skew, U32>("maxSkew", def, Write::always),
            field<&WorkloadSpread::when_unsatisfiable, Opt<Str>>("whenUnsatisfiable", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Used for both config map and secret references in WorkloadEnvSource. Both the object's name and
// the key inside it are required, while optional has three states: unset, true and false.
const RecordDesc<WorkloadKeyRef>& WorkloadKeyRef::desc() {
    static const RecordDesc<WorkloadKeyRef> d{
        "WorkloadKeyRef",
        {
            field<&WorkloadKeyRef::name, Str>("name", req, Write::always),
            field<&WorkloadKeyRef::key, Str>("key", req, Write::always),
            field<&WorkloadKeyRef::optional, Opt<Bool>>("optional", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// A table with a single required key keeps the nesting that Kubernetes uses, valueFrom, then
// fieldRef, then fieldPath.
const RecordDesc<WorkloadFieldRef>& WorkloadFieldRef::desc() {
    static const RecordDesc<WorkloadFieldRef> d{
        "WorkloadFieldRef",
        {
            field<&WorkloadFieldRef::field_path, Str>("fieldPath", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// divisor is kept as text, like the amounts in WorkloadResources, and stays unset when the
// document gives none.
const RecordDesc<WorkloadResourceFieldRef>& WorkloadResourceFieldRef::desc() {
    static const RecordDesc<WorkloadResourceFieldRef> d{
        "WorkloadResourceFieldRef",
        {
            field<&WorkloadResourceFieldRef::resource, Str>("resource", req, Write::always),
            field<&WorkloadResourceFieldRef::divisor, Opt<Str>>("divisor", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Each kind of source has its own optional member, so readers find the one in use by testing which
// is set. An empty table passes these presence rules and leaves all four unset.
const RecordDesc<WorkloadEnvSource>& WorkloadEnvSource::desc() {
    static const RecordDesc<WorkloadEnvSource> d{
        "WorkloadEnvSource",
        {
            field<&WorkloadEnvSource::config_map_key_ref, Opt<Nested<WorkloadKeyRef>>>("configMapKeyRef", opt, Write::if_set),
            field<&WorkloadEnvSource::secret_key_ref, Opt<Nested<WorkloadKeyRef>>>("secretKeyRef", opt, Write::if_set),
            field<&WorkloadEnvSource::field_ref, Opt<Nested<WorkloadFieldRef>>>("fieldRef", opt, Write::if_set),
            field<&WorkloadEnvSource::resource_field_ref, Opt<Nested<WorkloadResourceFieldRef>>>("resourceFieldRef", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// name is the sole required key. value and valueFrom are both optional, so a variable with neither
// still reads, and code that uses the record has to handle that case.
const RecordDesc<WorkloadEnv>& WorkloadEnv::desc() {
    static const RecordDesc<WorkloadEnv> d{
        "WorkloadEnv",
        {
            field<&WorkloadEnv::name, Str>("name", req, Write::always),
            field<&WorkloadEnv::value, Opt<Str>>("value", opt, Write::if_set),
            field<&WorkloadEnv::value_from, Opt<Nested<WorkloadEnvSource>>>("valueFrom", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// port is a text here, while the port in WorkloadPort is a number, so this refers to a port by a
// name such as metrics. interval and scrapeTimeout are also plain texts, and this table does not
// compare the two.
const RecordDesc<WorkloadPodMonitor>& WorkloadPodMonitor::desc() {
    static const RecordDesc<WorkloadPodMonitor> d{
        "WorkloadPodMonitor",
        {
            field<&WorkloadPodMonitor::port, Str>("port", req, Write::always),
            field<&WorkloadPodMonitor::path, Opt<Str>>("path", opt, Write::if_set),
            field<&WorkloadPodMonitor::interval, Opt<Str>>("interval", opt, Write::if_set),
            field<&WorkloadPodMonitor::scrape_timeout, Opt<Str>>("scrapeTimeout", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// connector, agentKind and version are the required keys, and agentKind must be one of the words
// known for AgentKind. replicas is written even at its default, while maxUnavailable appears just
// when set. Lists and maps vanish when empty, but the optional tables resources, persistence and
// podMonitor go by presence: a resources table that was given empty is still written back as an
// empty table.
const RecordDesc<Workload>& Workload::desc() {
    static const RecordDesc<Workload> d{
        "Workload",
        {
            field<&Workload::connector, Str>("connector", req, Write::always),
            field<&Workload::agent_kind, Word<AgentKind>>("agentKind", req, Write::always),
            field<&Workload::version, Str>("version", req, Write::always),
            field<&Workload::image, Opt<Str>>("image", opt, Write::if_set),
            field<&Workload::replicas, U32>("replicas", def, Write::always),
            field<&Workload::labels, MapOf<Str>>("labels", def, Write::if_any),
            field<&Workload::pod_annotations, MapOf<Str>>("podAnnotations", def, Write::if_any),
            field<&Workload::ports, ListOf<Nested<WorkloadPort>>>("ports", def, Write::if_any),
            field<&Workload::resources, Opt<Nested<WorkloadResources>>>("resources", opt, Write::if_set),
            field<&Workload::persistence, Opt<Nested<WorkloadPersistence>>>("persistence", opt, Write::if_set),
            field<&Workload::volumes, ListOf<Nested<WorkloadVolume>>>("volumes", def, Write::if_any),
            field<&Workload::max_unavailable, Opt<U32>>("maxUnavailable", opt, Write::if_set),
            field<&Workload::node_selector, MapOf<Str>>("nodeSelector", def, Write::if_any),
            field<&Workload::tolerations, ListOf<Nested<Toleration>>>("tolerations", def, Write::if_any),
            field<&Workload::priority_class_name, Opt<Str>>("priorityClassName", opt, Write::if_set),
            field<&Workload::topology_spread, ListOf<Nested<WorkloadSpread>>>("topologySpread", def, Write::if_any),
            field<&Workload::env, ListOf<Nested<WorkloadEnv>>>("env", def, Write::if_any),
            field<&Workload::pod_monitor, Opt<Nested<WorkloadPodMonitor>>>("podMonitor", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

}  // namespace mendrel::documents::kinds
