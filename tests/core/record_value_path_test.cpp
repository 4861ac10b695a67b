// The value path of the record reader: field paths, second spellings, the
// array form's position rule, value rules of documents, and writers.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"

using namespace mendrel::json;

namespace {

enum class Shade { light, dark_blue };

}  // namespace

template <>
struct mendrel::json::Words<Shade> {
    static const std::vector<std::string_view>& list() {
        static const std::vector<std::string_view> w = {"light", "dark-blue"};
        return w;
    }
};

namespace {

struct Tls {
    std::optional<std::string> ca_file;
    bool verify = true;
    static const RecordDesc<Tls>& desc() {
        static const RecordDesc<Tls> d{"Tls",
                                       {
                                           field<&Tls::ca_file, Opt<Str>>("caFile", Presence::optional),
                                           field<&Tls::verify, Bool>("verify", Presence::defaulted),
                                       },
                                       Unknown::refuse};
        return d;
    }
    friend bool operator==(const Tls&, const Tls&) = default;
};

struct Ring {
    std::optional<std::string> label;
    std::string name;
    std::vector<std::string> criticality;
    std::map<std::string, uint32_t> counts;
    std::optional<Tls> tls;
    Shade shade = Shade::light;
    std::string version = "1.0";
    uint32_t replicas = 2;
    static const RecordDesc<Ring>& desc() {
        static const RecordDesc<Ring> d{
            "Ring",
            {
                field<&Ring::label, Opt<Str>>("label", Presence::optional),
                field<&Ring::name, Str>("name", Presence::required),
                field_alt<&Ring::criticality, ListOf<Str>>("criticality", "tiers", Presence::defaulted,
                                                             Write::if_any),
                field<&Ring::counts, MapOf<U32>>("counts", Presence::defaulted),
                field<&Ring::tls, Opt<Nested<Tls>>>("tls", Presence::optional),
                field<&Ring::shade, Word<Shade>>("shade", Presence::defaulted),
                field<&Ring::version, Str>("version", Presence::defaulted),
                field<&Ring::replicas, U32>("replicas", Presence::defaulted, Write::always),
            },
            Unknown::refuse};
        return d;
    }
    friend bool operator==(const Ring&, const Ring&) = default;
};

struct Empty {
    static const RecordDesc<Empty>& desc() {
        static const RecordDesc<Empty> d{"Empty", {}, Unknown::refuse};
        return d;
    }
};

struct Failure {
    std::string path;
    std::string message;
};

template <class R>
Failure fail(std::string_view json_text) {
    try {
        read_with_path<R>(parse(json_text));
    } catch (const PathError& e) {
        return {e.path().text(), e.message()};
    }
    return {"ok", "ok"};
}

}  // namespace

TEST(RecordValuePath, FailuresCarryThePathOfTheFailingValue) {
    struct Case {
        std::string json;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {R"("x")", ".", R"(invalid type: string "x", expected struct Ring)"},
        {R"({})", ".", "missing field `name`"},
        {R"({"zeta":1,"alpha":2})", "alpha",
         "unknown field `alpha`, expected one of `label`, `name`, `criticality`, `tiers`, `counts`, `tls`, "
         "`shade`, `version`, `replicas`"},
        {R"({"name":"a","criticality":[],"tiers":[]})", ".", "duplicate field `criticality`"},
        {R"({"name":"a","tiers":["x",5]})", "tiers[1]", "invalid type: integer `5`, expected a string"},
        {R"({"name":"a","counts":{"blue":-1}})", "counts.blue", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","counts":{"blue":2.5}})", "counts.blue",
         "invalid type: floating point `2.5`, expected u32"},
        {R"({"name":"a","counts":{"blue":1e16}})", "counts.blue",
         "invalid type: floating point `10000000000000000.0`, expected u32"},
        {R"({"name":"a","tls":{"cafile":"x"}})", "tls.cafile",
         "unknown field `cafile`, expected `caFile` or `verify`"},
        {R"({"name":"a","tls":"x"})", "tls", R"(invalid type: string "x", expected struct Tls)"},
        {R"({"name":"a","shade":"Light"})", "shade",
         "unknown variant `Light`, expected `light` or `dark-blue`"},
        {R"({"name":"a","shade":{"light":true}})", "shade.light", "invalid type: boolean `true`, expected unit"},
        {R"({"name":"a","shade":{}})", "shade", "invalid value: map, expected map with a single key"},
        {R"({"name":"a","shade":3})", "shade", "invalid type: integer `3`, expected string or map"},
        {R"({"name":"a","version":null})", "version", "invalid type: null, expected a string"},
        {R"([])", ".", "invalid length 1, expected struct Ring with 8 elements"},
        {R"([null])", ".", "invalid length 1, expected struct Ring with 8 elements"},
        {R"([null, 5])", "[1]", "invalid type: integer `5`, expected a string"},
        {R"([null,"a",[],{},null,"light","1",3,4])", ".", "invalid length 9, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto f = fail<Nested<Ring>>(c.json);
        EXPECT_EQ(f.path, c.path) << c.json;
        EXPECT_EQ(f.message, c.message) << c.json;
    }
}

TEST(RecordValuePath, PathTextsAndRecordsWithoutFields) {
    FieldPath p{{PathSegment::key("routes"), PathSegment::at(0), PathSegment::key("target")}};
    EXPECT_EQ(p.text(), "routes[0].target");
    EXPECT_EQ(FieldPath{{PathSegment::at(2)}}.text(), "[2]");
    EXPECT_EQ((FieldPath{{PathSegment::key("a.b"), PathSegment::unknown(), PathSegment::variant("w")}}.text()),
              "a.b.?.w");
    EXPECT_EQ(FieldPath{}.text(), ".");

    auto f = fail<Nested<Empty>>(R"({"x":1})");
    EXPECT_EQ(f.message, "unknown field `x`, there are no fields");
    EXPECT_EQ(f.path, "x");
    EXPECT_EQ(unknown_variant("w", {}).message(), "unknown variant `w`, there are no variants");
    EXPECT_EQ(Nested<Tls>::from(parse("[]")), Tls{});
}

TEST(RecordValuePath, SecondSpellingAndDefaultsRead) {
    auto r = read_with_path<Nested<Ring>>(parse(R"({"name":"a","tiers":["hot"],"tls":{}})"));
    EXPECT_EQ(r.criticality, std::vector<std::string>{"hot"});
    ASSERT_TRUE(r.tls);
    EXPECT_TRUE(r.tls->verify);
    EXPECT_EQ(r.version, "1.0");
    EXPECT_EQ(r.replicas, 2u);
    auto s = read_with_path<Nested<Ring>>(parse(R"([null,"b",["x"]])"));
    EXPECT_EQ(s.name, "b");
    EXPECT_EQ(s.criticality, std::vector<std::string>{"x"});
}

TEST(RecordWriters, FieldsAreLeftOutByTheirRule) {
    Ring r;
    r.name = "a";
    EXPECT_EQ(record_to_value(r, Ring::desc()), parse(R"({"name":"a","replicas":2})"));

    r.criticality = {"hot"};
    r.tls = Tls{};
    r.shade = Shade::dark_blue;
    r.version = "1.1";
    r.replicas = 0;
    r.counts = {{"b", 1}, {"a", 0}};
    EXPECT_EQ(record_to_value(r, Ring::desc()),
              parse(R"({"name":"a","criticality":["hot"],"tls":{},"shade":"dark-blue","version":"1.1",)"
                    R"("replicas":0,"counts":{"a":0,"b":1}})"));
    r.tls->verify = false;
    EXPECT_EQ(Nested<Tls>::to_value(*r.tls), parse(R"({"verify":false})"));

    // What is written reads back as the same record.
    EXPECT_EQ(read_with_path<Nested<Ring>>(record_to_value(r, Ring::desc())), r);
    EXPECT_TRUE(F64::to_value(std::nan("")).is_null());
}

TEST(RecordValueRules, PortPair) {
    EXPECT_EQ(read_with_path<PortPair>(parse("[9000,9100]")), (std::array<uint16_t, 2>{9000, 9100}));
    EXPECT_EQ(PortPair::to_value({1, 2}), parse("[1,2]"));
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", "invalid length 1, expected an array of length 2"},
        {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
        {"{}", "invalid type: map, expected an array of length 2"},
    };
    for (const auto& [json, message] : cases) {
        auto f = fail<PortPair>(json);
        EXPECT_EQ(f.path, ".");
        EXPECT_EQ(f.message, message) << json;
    }
    auto f = fail<PortPair>("[70000,1]");
    EXPECT_EQ(f.path, "[0]");
    EXPECT_EQ(f.message, "invalid value: integer `70000`, expected u16");
}

namespace {
struct Colour {
    std::string name;
    static Colour from_value(const Json& v) {
        if (!v.is_string()) throw mendrel::Error("colour must be a text");
        return {v.get<std::string>()};
    }
    Json to_value() const { return name; }
};
struct Secretive {
    std::string name;
    static const RecordDesc<Secretive>& desc() {
        static const RecordDesc<Secretive> d{"Secretive", {field<&Secretive::name, Str>("name", Presence::required)},
                                             Unknown::refuse};
        return d;
    }
};
}  // namespace

TEST(RecordValueRules, ConvertedAndMaskedValues) {
    auto f = fail<Converted<Colour>>("5");
    EXPECT_EQ(f.message, "colour must be a text");
    EXPECT_EQ(f.path, ".");

    // A secret written where its name belongs never reaches the message.
    const std::pair<std::string, std::string> masked[] = {
        {R"("hunter2")", "invalid type: string, expected struct Secretive"},
        {R"({"name":12345})", "invalid type: integer, expected a string"},
        {R"({"name":1.5})", "invalid type: floating point, expected a string"},
        {R"([true])", "invalid type: boolean, expected a string"},
    };
    for (const auto& [json, message] : masked) {
        auto m = fail<Masked<Nested<Secretive>>>(json);
        EXPECT_EQ(m.message, message) << json;
        EXPECT_EQ(m.message.find("hunter2"), std::string::npos);
    }
    // The style ends with the read.
    EXPECT_EQ(fail<Str>("5").message, "invalid type: integer `5`, expected a string");
}

TEST(RecordValueRules, WireValuePathKeepsItsFloatText) {
    try {
        U32::from(parse("1e16"));
        FAIL();
    } catch (const ReadError& e) {
        EXPECT_EQ(e.message(), "invalid type: floating point `1e16`, expected u32");
    }
}
