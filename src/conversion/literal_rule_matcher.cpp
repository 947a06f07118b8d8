/*
 * Builds a byte trie over the literal rules' sources and uses it to rewrite text in one greedy
 * left-to-right pass. The constructor sorts the rules, then inserts each source as a path of nodes
 * whose last node stores that rule's index into the sorted vector. Node 0 is the root: its
 * children sit in a 256-entry table, while deeper nodes keep short edge lists. apply walks the
 * trie from each position through child and remembers the deepest node that ends a rule.
 */
#include "conversion/literal_rule_matcher.h"

#include <algorithm>

namespace quillora {

LiteralRuleMatcher::LiteralRuleMatcher(std::vector<LiteralRule> rules) : rules_(std::move(rules)) {
    // Sorting must come before insertion because each node stores an index into rules_, so the
    // order has to be final; with distinct sources no two rules end on the same node.
    std::sort(rules_.begin(), rules_.end(), [](const LiteralRule& a, const LiteralRule& b) {
        if (a.source.size() != b.source.size())
            return a.source.size() > b.source.size();
        return a.source < b.source;
    });
    // Node 0 is the root; since no child is ever given index 0, child returns 0 to mean that no
    // edge exists.
    nodes_.emplace_back();
    for (std::size_t index = 0; index < rules_.size(); ++index) {
        const std::string& source = rules_[index].source;
        // An empty source would mark the root, which apply never checks, so it is skipped and can
        // never match.
        if (source.empty())
            continue;
        std::uint32_t node = 0;
        for (const char c : source) {
            const auto byte = static_cast<unsigned char>(c);
            std::uint32_t next = child(node, byte);
            if (next == 0) {
                next = static_cast<std::uint32_t>(nodes_.size());
                nodes_.emplace_back();
                if (node == 0) {
                    rootChildren_[byte] = next;
                } else {
                    nodes_[node].children.emplace_back(byte, next);
                }
            }
            node = next;
        }
        // Example: rules "a" and "ab" sort to "ab" (index 0) then "a" (index 1), giving root -a->
        // 1 -b-> 2 with node 1 holding 1 and node 2 holding 0.
        nodes_[node].rule = static_cast<std::int32_t>(index);
    }
}

std::uint32_t LiteralRuleMatcher::child(std::uint32_t node, unsigned char byte) const {
    if (node == 0)
        return rootChildren_[byte];
    for (const auto& [edge, next] : nodes_[node].children) {
        if (edge == byte)
            return next;
    }
    return 0;
}

std::string LiteralRuleMatcher::apply(std::string_view text) const {
    if (rules_.empty())
        return std::string(text);
    std::string output;
    output.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::int32_t matched = -1;
        std::size_t matchedEnd = pos;
        std::uint32_t node = 0;
        // Walks as far as the trie allows and keeps the last node that ends a rule: on "abx" with
        // rules "a" and "ab" it stops at x and keeps "ab"; on "ac" it keeps "a".
        for (std::size_t end = pos; end < text.size();) {
            node = child(node, static_cast<unsigned char>(text[end]));
            if (node == 0)
                break;
            ++end;
            if (nodes_[node].rule >= 0) {
                matched = nodes_[node].rule;
                matchedEnd = end;
            }
        }
        // No source starts here, so a single byte is copied; a multibyte UTF-8 character is
        // therefore copied over several iterations.
        if (matched < 0) {
            output.push_back(text[pos]);
            ++pos;
            continue;
        }
        output.append(rules_[static_cast<std::size_t>(matched)].replacement);
        pos = matchedEnd;
    }
    return output;
}

} // namespace quillora
