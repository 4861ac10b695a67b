#pragma once
// Label selectors of spec documents: `matchLabels` and `matchExpressions`,
// read from the value tree with exact messages and written back.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.hpp"
#include "core/json.hpp"

namespace mendrel {

enum class SelectorOp { In, NotIn, Exists, DoesNotExist, Glob, NotGlob, Gt, Lt };

std::string_view selector_op_word(SelectorOp op);

struct SelectorOperator {
    SelectorOp op = SelectorOp::Exists;
    std::vector<std::string> values;  // In, NotIn; the one integer text of Gt, Lt
    std::vector<GlobPattern> globs;   // Glob, NotGlob
    friend bool operator==(const SelectorOperator&, const SelectorOperator&) = default;
};

struct LabelExpression {
    std::string key;
    SelectorOperator op;
    friend bool operator==(const LabelExpression&, const LabelExpression&) = default;
};

struct LabelSelector {
    std::map<std::string, std::string> match_labels;
    std::vector<LabelExpression> match_expressions;

    // Throws mendrel::Error with the exact message.
    static LabelSelector from_value(const json::Json& value);
    json::Json to_value() const;
    friend bool operator==(const LabelSelector&, const LabelSelector&) = default;
};

// 1 to 128 bytes of [a-z0-9./_-], starting and ending with a letter or digit.
bool is_label_key(std::string_view key);

}  // namespace mendrel
