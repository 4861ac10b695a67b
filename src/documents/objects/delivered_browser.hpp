/*
 * Holds plain value records that own their data, each paired with a static table that maps it to
 * JSON and with memberwise equality. Browser contains the other records directly, in optionals or
 * a vector, so copying or comparing a Browser covers them too.
 */
#pragma once
// A delivered browser test's settings. A test document's viewport and
// geolocation are these records too (documents/kinds/suite_documents.hpp).

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace mendrel::documents {

struct Viewport {
    // Zero is only the state before reading; the table requires both sizes.
    uint32_t width = 0;
    uint32_t height = 0;
    // Empty means the input gave no factor, which is not the same as a factor of 1.
    std::optional<double> device_scale_factor;
    bool mobile = false;

    static const json::RecordDesc<Viewport>& desc();
    // A new member joins this comparison by itself but must be added to the desc() table by hand.
    friend bool operator==(const Viewport&, const Viewport&) = default;
};

struct Cookie {
    std::string name;
    std::string value;
    std::optional<std::string> domain;
    std::string path;
    bool secure = false;
    bool http_only = false;
    // Kept as the delivered text, not turned into an enum.
    std::string same_site;

    static const json::RecordDesc<Cookie>& desc();
    friend bool operator==(const Cookie&, const Cookie&) = default;
};

struct HttpAuth {
    std::string user;
    std::string password;
    std::vector<std::string> hosts;

    static const json::RecordDesc<HttpAuth>& desc();
    friend bool operator==(const HttpAuth&, const HttpAuth&) = default;
};

struct Geolocation {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> accuracy;

    static const json::RecordDesc<Geolocation>& desc();
    // Doubles compare by value, so a record holding a NaN would not equal even itself.
    friend bool operator==(const Geolocation&, const Geolocation&) = default;
};

// `start_url` is the only member the table requires.
struct Browser {
    std::string start_url;
    std::vector<std::string> allow_hosts;
    std::optional<Viewport> viewport;
    std::optional<std::string> locale;
    std::optional<std::string> timezone;
    std::optional<std::string> color_scheme;
    std::vector<std::string> permissions;
    std::optional<Geolocation> geolocation;
    std::vector<Cookie> cookies;
    std::optional<HttpAuth> http_auth;

    static const json::RecordDesc<Browser>& desc();
    friend bool operator==(const Browser&, const Browser&) = default;
};

Browser browser_from_value(json::Json&& value);
Viewport viewport_from_value(json::Json&& value);

}  // namespace mendrel::documents
