#pragma once

#include "conversion/literal_rule.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The literal rules of a stage, applied in one left-to-right pass over the text's bytes: at each position
// the longest source that matches wins, its replacement is emitted and never scanned again, and the pass
// goes on after the matched source; where nothing matches one byte is copied.
class LiteralRuleMatcher {
public:
    LiteralRuleMatcher() = default;
    // `rules` must have distinct sources; they are kept sorted longest source first, equal lengths by bytes.
    explicit LiteralRuleMatcher(std::vector<LiteralRule> rules);

    // The rules in matching order.
    const std::vector<LiteralRule>& rules() const { return rules_; }
    std::size_t size() const { return rules_.size(); }

    std::string apply(std::string_view text) const;

private:
    struct Node {
        std::vector<std::pair<unsigned char, std::uint32_t>> children;
        std::int32_t rule = -1;
    };
    std::uint32_t child(std::uint32_t node, unsigned char byte) const;

    std::vector<LiteralRule> rules_;
    std::vector<Node> nodes_;
    std::array<std::uint32_t, 256> rootChildren_{}; // 0: none
};

} // namespace quillora
