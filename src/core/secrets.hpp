#pragma once
// A run's secret values and their masking.
//
// Built once per run and shared by everything that masks: the patterns
// (each value and its URL-encoded forms, repeats dropped, longest first) are
// made when the value is built, never per masked text. Copies share one
// immutable table.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel {

class Secrets {
public:
    using Table = std::map<std::string, std::string>;

    // No secrets: masking leaves every text as it is.
    Secrets() = default;
    // The values by name and the `extra` ones whose names `values` does not
    // hold (a name in both keeps its value from `values`).
    explicit Secrets(Table values, const Table& extra = {});

    const Table& values() const;
    // No secret at all, not even one with an empty value.
    bool empty() const { return !data_ || data_->values.empty(); }
    // Nothing to mask: no secret has a non-empty value.
    bool masks_nothing() const { return !data_ || data_->patterns.empty(); }

private:
    friend std::string redact_text(const Secrets& secrets, std::string_view text);

    struct Pattern {
        std::string text;
        std::string mask;  // "<secret:NAME>"
    };
    struct Data {
        Table values;
        std::vector<Pattern> patterns;
    };
    std::shared_ptr<const Data> data_;
};

// Every secret value in `text`, and its URL-encoded forms (form encoding,
// and the same with "%20" for "+"), replaced by "<secret:NAME>", longer
// patterns first so that a value containing another is masked whole.
std::string redact_text(const Secrets& secrets, std::string_view text);

}  // namespace mendrel
