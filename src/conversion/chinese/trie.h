#pragma once

#include "conversion/chinese/dict_entry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::chinese {

struct DictGroup;

// A dictionary as a trie over Unicode scalars, applied by longest match.
//
// Nodes live in one array; the root's children are found through a paged table indexed by code point and
// every other edge through one open-addressing hash table of node numbers (a node records its parent and
// unit), so a conversion touches little memory per character and adding a word never moves existing nodes.
// Bytes that are not valid UTF-8 take part as units of their own, so they pass through a conversion
// unchanged.
class Trie {
public:
    Trie();

    // Sets the target of `source`, replacing an earlier one: a later entry wins.
    void addWord(std::string_view source, std::string_view target);
    void loadDict(std::string_view dictionaryText);
    void loadEntries(const std::vector<DictEntry>& entries);
    void loadDictGroup(const DictGroup& group);
    // Sizes the tables for about `dictionaryBytes` of dictionary text, so loading it does not regrow them.
    void reserveForDictionaryText(std::size_t dictionaryBytes);
    // Gives back what that estimate reserved beyond the words loaded (about a third of the tables): a finished
    // trie is kept for the life of the process. Adding words afterwards still works, growing as it goes.
    void shrinkToFit();

    // Replaces, left to right, the longest source that starts at each position; text without a match and the
    // replacements themselves are never looked at again.
    std::string convert(std::string_view text) const;
    void convertAppending(std::string_view text, std::string& output) const;

private:
    struct Node {
        std::uint32_t valueOffset;
        std::uint32_t valueLength;
        std::uint32_t parent;
        std::uint32_t unit; // the unit of the edge from the parent, plus kHasChildren
    };

    std::uint32_t rootChild(char32_t unit) const;
    std::uint32_t child(std::uint32_t node, char32_t unit) const;
    std::uint32_t addChild(std::uint32_t node, char32_t unit);
    void rehashEdges(int bits);

    std::vector<Node> nodes_;
    std::string values_;
    std::vector<std::uint32_t> rootPageIndex_; // page of the root table per 256 code points, or kNoPage
    std::vector<std::uint32_t> rootPages_;     // child node per code point; 0 means none (0 is the root)
    std::vector<std::uint32_t> edges_;         // child node per slot, hashed by (parent, unit); 0 marks a free slot
    std::size_t edgeCount_ = 0;
    int edgeBits_ = 0;
};

} // namespace quillora::chinese
