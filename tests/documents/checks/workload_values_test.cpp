// The value forms of Workload documents, each with texts that pass and
// texts that fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/workload_values.hpp"

using namespace mendrel::documents;

namespace {

// F may be a plain function or a lambda that fixes further arguments. The text is printed in
// quotes so that an empty or blank one can be seen.
template <class F>
void expect_forms(F test, const std::vector<std::string>& pass, const std::vector<std::string>& fail) {
    for (const auto& t : pass) EXPECT_TRUE(test(t)) << "should pass: \"" << t << "\"";
    for (const auto& t : fail) EXPECT_FALSE(test(t)) << "should fail: \"" << t << "\"";
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(WorkloadValues, DnsLabelsAndNames) {
    expect_forms([](const std::string& t) { return is_dns_label(t, 15); }, {"a", "a-1", "0", repeat('a', 15)},
                 {"", "metrics-exporter-1", "A", "a_b", "-a", "a-", "\xC3\xA9", repeat('a', 16)});
    // Four labels of 62 letters and three dots make 251 characters and pass. Four of 63 make 255
    // and fail although p63 passes alone, so the whole name has a limit besides the label's.
    std::string p63 = repeat('a', 63), p62 = repeat('b', 62);
    expect_forms(is_dns_name, {"a", "prod.eu-1", p62 + "." + p62 + "." + p62 + "." + p62, p63},
                 {"", "a..b", ".a", "a.", p63 + "." + p63 + "." + p63 + "." + p63, repeat('a', 64), "A.b"});
}

TEST(WorkloadValues, Quantities) {
    // A minus sign passes before zero: "-0.0" is accepted, "-0.1" refused. An exponent and a
    // suffix may stand together, as in "1E+3k".
    expect_forms(is_quantity, {"1", "0.5", ".5", "5.", "+4", "500m", "1Gi", "2e3", "1e3Mi", "-0", "-0.0", "1E+3k"},
                 {"", "Gi", "1K", "1KB", "1Pi", "1e", "-1", "1 Gi", "1.5.2", ".", "+", "1e+", "-0.1"});
}

TEST(WorkloadValues, ShortDurations) {
    // "1m5" fails for its last number without a unit, "5mss" for the letter left over after "5ms".
    expect_forms(is_short_duration, {"30s", "1m", "1h", "500ms", "1m30s", "0s", "1h30m15s500ms"},
                 {"", "30", "s", "1.5s", "1d", "30 s", "1M", "+30s", "1m5", "5mss"});
}

TEST(WorkloadValues, KeysAndPaths) {
    expect_forms(is_object_key, {"app.conf", "A_b-1", "..a", repeat('k', 253)},
                 {".", "..", "a/b", "a b", repeat('k', 254), ""});
    // ".." is refused as a whole path part, not as text inside one, so "a..b" passes.
    expect_forms(is_relative_path, {"a", "a/b.txt", "./a", "a..b", "a b/\xC3\xA9"},
                 {"", "/a", "a/", "a//b", "../a", "a/../b", ".."});
}

TEST(WorkloadValues, PodFieldsAndResources) {
    expect_forms(is_pod_field,
                 {"metadata.labels['app']", "metadata.annotations['a]b']", "status.podIPs", "spec.nodeName",
                  "metadata.labels['a b']"},
                 {"metadata.labels", "metadata.labels['']", "metadata.labels['it's']", "metadata.labels[app]",
                  "spec.containers", "metadata.labels['x'"});
    // This is no mere subset of the pod fields: "metadata.labels" without a key passes here and
    // fails above.
    expect_forms(is_projected_pod_field,
                 {"metadata.labels", "metadata.annotations", "metadata.uid", "metadata.annotations['x']"},
                 {"status.podIP", "spec.nodeName", "metadata.labels['']"});
    expect_forms(is_container_resource, {"requests.ephemeral-storage", "limits.cpu", "requests.memory"},
                 {"limits.gpu", "cpu", "Limits.cpu"});
}

TEST(WorkloadValues, ReservedAnnotationsEnvNamesAndWhitespace) {
    expect_forms(is_reserved_annotation,
                 {"seccomp.security.alpha.kubernetes.io/pod", "container.apparmor.security.beta.kubernetes.io/vector",
                  "container.seccomp.security.alpha.kubernetes.io/x", "openshift.io/required-scc", "mendrel.io/name"},
                 {"openshift.io/required-scc-x", "openshift.io/scc", "example.com/name"});
    expect_forms(is_env_name, {"_A1", "HOME", "_"}, {"1A", "A-B", "", "\xC3\x89"});
    // The literals are split because a following b would be read as one more hex digit of the
    // escape. U+00A0 and U+3000 count as whitespace, U+200B does not.
    expect_forms(has_whitespace, {"a\xC2\xA0" "b", "\xE3\x80\x80", "a b", "\t"}, {"a\xE2\x80\x8B" "b", "", "ab"});
}
