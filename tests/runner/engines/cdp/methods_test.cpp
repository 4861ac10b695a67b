// The DevTools table's domains: told from a method's name on the wire, the
// same for an entry and for an event as the browser wrote it.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "runner/engines/cdp/methods.hpp"
#include "runner/support/unknown_method.hpp"

namespace mendrel::runner {
namespace {

static_assert(Cdp::accessibility_get_partial_ax_tree.domain() == CdpDomain::accessibility);
static_assert(Cdp::dom_snapshot_capture_snapshot.domain() == CdpDomain::dom_snapshot);
static_assert(Cdp::system_info_get_process_info.domain() == CdpDomain::system_info);

TEST(CdpMethods, TheDomainIsTheNameBeforeTheDot) {
    struct Case {
        std::string_view wire;
        std::optional<CdpDomain> domain;
    };
    const Case cases[] = {
        {"Network.requestWillBeSent", CdpDomain::network},
        {"Network.webSocketFrameReceived", CdpDomain::network},  // not in the table: the domain still is
        {"Runtime.consoleAPICalled", CdpDomain::runtime},
        {"Log.entryAdded", CdpDomain::log},
        {"DOM.describeNode", CdpDomain::dom},
        {"DOMSnapshot.captureSnapshot", CdpDomain::dom_snapshot},
        {"Page.frameNavigated", CdpDomain::page},
        {"Target.attachedToTarget", CdpDomain::target},
        {"Networks.enable", std::nullopt},   // another name that starts the same
        {"network.enable", std::nullopt},    // case counts
        {"Net.enable", std::nullopt},
        {"Network", std::nullopt},           // no dot
        {".enable", std::nullopt},
        {"", std::nullopt},
        {std::string_view("\0mark", 5), std::nullopt},  // the pump's own events
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wire));
        EXPECT_EQ(cdp_domain_of(c.wire), c.domain);
    }
}

TEST(CdpMethods, AnEntrysDomainIsItsNames) {
    for (CdpMethod m : {Cdp::network_enable, Cdp::runtime_evaluate, Cdp::log_enable, Cdp::browser_close,
                        Cdp::fetch_request_paused, Cdp::emulation_set_locale_override}) {
        SCOPED_TRACE(std::string(m.name()));
        ASSERT_TRUE(m.domain().has_value());
        EXPECT_EQ(m.domain(), cdp_domain_of(m.name()));
    }
    EXPECT_EQ(UnknownCdpMethod::named("No.suchMethod").domain(), std::nullopt);
    EXPECT_EQ(UnknownCdpMethod::named("Accessibility.noSuchMethod").domain(), CdpDomain::accessibility);
}

}  // namespace
}  // namespace mendrel::runner
